/*
 * Tests the collection analytics. It checks the summary figures, grouping by a field, chart
 * payloads, monthly add counts and the bag lists as plain functions on in-memory bags. It then
 * fetches the /analytics page from a test server over a collection filled through insert_bags.
 * Before calling the summary and list functions, the tests run add_duplicate_metadata on the
 * active bags. Page tests read the chart data back from the JSON script element through
 * embedded_analytics, and look for figures and rows in the HTML.
 */
#include <gtest/gtest.h>

#include "base/database.h"
#include "inventory/analytics.h"
#include "inventory/duplicates.h"
#include "store/collections.h"
#include "tests/inventory/collection_support.h"
#include "tests/support/test_server.h"

using namespace quorlin;
using nlohmann::json;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

namespace {

// Builds a personal-collection bag. Quantity is text like the other fields, so tests can pass
// values such as "2.9" or "0" that the analytics must read forgivingly.
Bag bag(std::string id, std::string name, std::string value, std::string quantity = "1") {
    Bag b;
    b.id = std::move(id);
    b.name = std::move(name);
    b.value = std::move(value);
    b.quantity = std::move(quantity);
    b.status = kStatusPersonal;
    return b;
}

// Applies a captureless lambda to a copy, so a bag can be built and adjusted in one expression
// inside an initializer list.
Bag with(Bag b, void (*change)(Bag&)) {
    change(b);
    return b;
}

std::vector<std::string> labels(const std::vector<GroupTotal>& rows) {
    std::vector<std::string> out;
    for (const GroupTotal& row : rows) out.push_back(row.label);
    return out;
}

std::vector<std::string> ids(const std::vector<Bag>& bags) {
    std::vector<std::string> out;
    for (const Bag& b : bags) out.push_back(b.id);
    return out;
}

// The analytics_json embedded in a page, read back.
json embedded_analytics(const std::string& page) {
    // Finds the opening tag of the analytics-data element and parses the text up to the next
    // </script>. A page without the element yields JSON null instead of chart data.
    const std::string open = "<script type=\"application/json\" id=\"analytics-data\">";
    size_t start = page.find(open);
    if (start == std::string::npos) return nullptr;
    start += open.size();
    return json::parse(page.substr(start, page.find("</script>", start) - start));
}

// Opens the active collection once and inserts every bag through insert_bag_with_free_id, passing
// the bag's own id as the wanted one.
void insert_bags(const std::vector<Bag>& bags) {
    SQLite::Database db = open_collection(active_collection());
    for (const Bag& b : bags) insert_bag_with_free_id(db, b, b.id);
}

}  // namespace

TEST(AnalyticsSummary, CountsMoneyAndAverages) {
    struct Case {
        const char* what;
        std::vector<Bag> active;
        std::vector<Bag> sold;
        AnalyticsSummary expected;
    };
    // ten_twice is worth $10 a piece over two pieces and cost $4.50 a piece, so it adds $20 of
    // value and $9 of purchase; no_value adds only a $12 purchase.
    Bag ten_twice = bag("LF-0001", "Stitch", "$10", "2");
    ten_twice.purchase = "$4.50";
    ten_twice.is_grail = true;
    Bag no_value = bag("LF-0002", "Minnie", "", "1");
    no_value.purchase = "12";
    // Third case: value $20, purchase 9 + 12 = $21, profit 20 - 21 written as "$-1.00", and
    // average $20 over the 2 valued pieces; the sold bag's 2 pieces count only as sold_quantity.
    // Fourth case: " $1,250 " times quantity "2.9" read as 2 gives $2,500, the "0" bag still adds
    // one piece for 3 in all, and the two Castle rows make 3 duplicate pieces.
    const Case cases[] = {
        {"an empty collection", {}, {}, {0, 0, 0, "$0.00", "$0.00", "$0.00", "$0.00", 0, 0}},
        {"bags without values",
         {bag("LF-0001", "A", ""), bag("LF-0002", "B", "not sure", "3")},
         {},
         {4, 2, 0, "$0.00", "$0.00", "$0.00", "$0.00", 0, 3}},
        {"the average leaves out bags without a value",
         {ten_twice, no_value},
         {bag("LF-0003", "Sold one", "$99", "2")},
         {3, 2, 2, "$20.00", "$21.00", "$-1.00", "$10.00", 2, 2}},
        {"thousands and a quantity read forgivingly",
         {bag("LF-0001", "Castle", " $1,250 ", "2.9"), bag("LF-0002", "Castle", "$0", "0")},
         {},
         {3, 2, 0, "$2,500.00", "$0.00", "$2,500.00", "$1,250.00", 0, 3}},
    };
    // active is copied because add_duplicate_metadata takes the bags by non-const reference and
    // the cases are const.
    for (const Case& c : cases) {
        std::vector<Bag> active = c.active;
        add_duplicate_metadata(active);
        AnalyticsSummary s = analytics_summary(active, c.sold);
        const AnalyticsSummary& e = c.expected;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.active_quantity, e.active_quantity);
        EXPECT_EQ(s.active_listings, e.active_listings);
        EXPECT_EQ(s.sold_quantity, e.sold_quantity);
        EXPECT_EQ(s.total_value, e.total_value);
        EXPECT_EQ(s.total_purchase, e.total_purchase);
        EXPECT_EQ(s.estimated_profit, e.estimated_profit);
        EXPECT_EQ(s.average_value, e.average_value);
        EXPECT_EQ(s.grail_quantity, e.grail_quantity);
        EXPECT_EQ(s.duplicate_quantity, e.duplicate_quantity);
    }
}

TEST(AggregateByField, GroupsSortsAndLimits) {
    std::vector<Bag> bags = {
        with(bag("LF-0001", "a", "$5", "4"), [](Bag& b) { b.franchise = "Disney"; }),
        with(bag("LF-0002", "b", "$100"), [](Bag& b) { b.franchise = "Marvel"; }),
        with(bag("LF-0003", "c", "$1", "2"), [](Bag& b) { b.franchise = "   "; }),
        with(bag("LF-0004", "d", "$20", "2"), [](Bag& b) { b.franchise = "Star Wars"; }),
        with(bag("LF-0005", "e", "$10", "2"), [](Bag& b) { b.franchise = "Disney"; }),
        with(bag("LF-0006", "f", "$38"), [](Bag& b) { b.franchise = "disney"; }),
    };
    // Disney 6 pieces / $40, Marvel 1 / $100, Unspecified 2 / $2, Star Wars 2 / $40, disney 1 /
    // $38.
    auto by_value = aggregate_by_field(bags, "franchise", GroupOrder::by_value);
    // Marvel's $100 leads. Disney and Star Wars tie at $40 and keep first-seen order. "disney"
    // stays its own group, so labels match case-sensitively, and the blank "   " groups as
    // Unspecified.
    EXPECT_EQ(labels(by_value),
              (std::vector<std::string>{"Marvel", "Disney", "Star Wars", "disney", "Unspecified"}));
    EXPECT_EQ(by_value[1].quantity, 6);
    EXPECT_DOUBLE_EQ(by_value[1].value_raw, 40.0);
    EXPECT_EQ(by_value[1].value, "$40.00");

    // With a limit of 3: Disney at 6 pieces, then Unspecified and Star Wars tied at 2 in
    // first-seen order rather than alphabetical order.
    auto by_quantity = aggregate_by_field(bags, "franchise", GroupOrder::by_quantity, 3);
    EXPECT_EQ(labels(by_quantity),
              (std::vector<std::string>{"Disney", "Unspecified", "Star Wars"}));

    // The brand groups as the bag view shows it: an empty brand is Loungefly's.
    bags[0].brand = "Coach";
    auto brands = aggregate_by_field(bags, "brand", GroupOrder::by_quantity);
    EXPECT_EQ(labels(brands), (std::vector<std::string>{"Loungefly", "Coach"}));
    // Coach takes bag a's 4 pieces, and Loungefly gets the other 1 + 2 + 2 + 2 + 1 = 8.
    EXPECT_EQ(brands[0].quantity, 8);

    // An empty list gives no rows, and a field string that is not a plain field name is expected
    // to throw invalid_argument.
    EXPECT_TRUE(aggregate_by_field(std::vector<Bag>{}, "storage", GroupOrder::by_value).empty());
    EXPECT_THROW(aggregate_by_field(bags, "bag_id; DROP TABLE bags", GroupOrder::by_value),
                 std::invalid_argument);
}

TEST(ChartPayload, RoundsValuesToCentsAndCountsPieces) {
    // Rows are label, quantity, raw value and formatted value. 10/3 becomes 3.33 and 2.996 becomes
    // 3.0, so values round to the nearest cent instead of being cut.
    std::vector<GroupTotal> rows = {{"Coach", 3, 10.0 / 3.0, ""}, {"Loungefly", 1, 2.996, ""}};
    EXPECT_EQ(chart_payload(rows, ChartMetric::value),
              json::parse(R"({"labels": ["Coach", "Loungefly"], "values": [3.33, 3.0]})"));
    EXPECT_EQ(chart_payload(rows, ChartMetric::quantity),
              json::parse(R"({"labels": ["Coach", "Loungefly"], "values": [3, 1]})"));
    EXPECT_EQ(chart_payload({}, ChartMetric::value),
              json::parse(R"({"labels": [], "values": []})"));
}

TEST(MonthlyAddedSummary, CountsMonthsAndPutsUnknownLast) {
    // Only a four-digit year, a dash and a two-digit month at the start give a month, and any day
    // or time after that is dropped. Any other text, including the empty string, is Unknown.
    const std::pair<const char*, const char*> months[] = {
        {"2024-03-15", "2024-03"}, {"2024-03", "2024-03"},         {"2024-3", "Unknown"},
        {"2024-3-15", "Unknown"},  {"03/15/2024", "Unknown"},      {"", "Unknown"},
        {"2023-12-01", "2023-12"}, {"2024-03-15T10:00", "2024-03"}};
    for (auto [date, month] : months) EXPECT_EQ(added_month(date), month) << date;

    std::vector<Bag> bags;
    // Unknown collects "2024-3" (1) and "" (4) for 5, and 2024-03 collects 2 + 1 = 3. Months sort
    // ascending with Unknown after them.
    const std::pair<const char*, const char*> added[] = {
        {"2024-3", "1"}, {"2024-03-15", "2"}, {"2023-12-01", "1"}, {"", "4"}, {"2024-03-01", "1"}};
    for (auto [date, quantity] : added) {
        // Ids come from the current size, LF-0 to LF-4, so each bag gets a distinct id.
        bags.push_back(bag("LF-" + std::to_string(bags.size()), "x", "", quantity));
        bags.back().date_added = date;
    }
    EXPECT_EQ(monthly_added_summary(bags),
              json::parse(R"({"labels": ["2023-12", "2024-03", "Unknown"], "values": [1, 3, 5]})"));
    EXPECT_EQ(monthly_added_summary({}), json::parse(R"({"labels": [], "values": []})"));
}

TEST(AnalyticsBagLists, OrderStablyAndShowOneBagPerDuplicateGroup) {
    std::vector<Bag> active = {
        bag("LF-0001", "Loungefly Stitch Mini Backpack", "$30"),
        bag("LF-0002", "Stitch", "$80"),
        bag("LF-0003", "Castle", "$20", "3"),
        bag("LF-0004", "Ursula", "$60"),
        bag("LF-0005", "Ariel", "$60"),
        bag("LF-0006", "Stitch Bag", "$10"),
    };
    active[3].is_grail = true;
    active[4].is_grail = true;
    active[0].is_grail = true;
    add_duplicate_metadata(active);

    // Total values 30, 80, 60, 60, 60, 10: equal totals keep their list order.
    EXPECT_EQ(ids(top_value_bags(active, 4)),
              (std::vector<std::string>{"LF-0002", "LF-0003", "LF-0004", "LF-0005"}));
    // Grails sort by total value: Ursula and Ariel at $60 in list order, then the $30 backpack.
    EXPECT_EQ(ids(grail_bags(active)), (std::vector<std::string>{"LF-0004", "LF-0005", "LF-0001"}));
    // Stitch x3 (one group of three rows) before Castle x3 on value; one row of each group.
    EXPECT_EQ(ids(duplicate_bags(active)), (std::vector<std::string>{"LF-0002", "LF-0003"}));

    // Thirty grail bags of two pieces each are enough to reach the list caps: 20 grails, 20
    // duplicates and a default of 10 top-value bags.
    std::vector<Bag> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(
            bag("LF-" + std::to_string(100 + i), "Design " + std::to_string(i), "$1", "2"));
        many.back().is_grail = true;
    }
    add_duplicate_metadata(many);
    EXPECT_EQ(grail_bags(many).size(), 20u);
    EXPECT_EQ(duplicate_bags(many).size(), 20u);
    EXPECT_EQ(top_value_bags(many).size(), 10u);
}

// With a fresh home and no bags, the page still loads the chart script, and every chart gets empty
// label and value arrays.
TEST(AnalyticsPage, EmptyCollectionShowsZerosAndEmptyCharts) {
    TestHome home;
    TestServer server;
    auto page = server.get("/analytics");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Collection Analytics"), std::string::npos);
    EXPECT_NE(page->body.find("No active bags yet"), std::string::npos);
    EXPECT_NE(page->body.find("/static/vendor/chart.umd.js"), std::string::npos);
    json charts = embedded_analytics(page->body);
    for (const char* name : {"brand_value", "brand_quantity", "franchise_value", "status",
                             "condition", "monthly_adds"})
        EXPECT_EQ(charts[name], json::parse(R"({"labels": [], "values": []})")) << name;
}

// Five bags cover both brands, blank and filled fields, a sold bag, a show bag and an unreadable
// date, so each chart's expected figures can be traced by hand.
TEST(AnalyticsPage, ChartsListsAndFiguresComeFromTheCollection) {
    TestHome home;
    TestServer server;
    std::vector<Bag> bags;
    // Every bag gets a readable March 2024 date unless its change lambda replaces it.
    auto add = [&](const char* id, const char* name, const char* value, const char* quantity,
                   void (*change)(Bag&)) {
        Bag b = bag(id, name, value, quantity);
        b.date_added = "2024-03-15";
        change(b);
        bags.push_back(b);
    };
    add("LF-0001", "Loungefly Stitch Backpack", "$50", "1", [](Bag& b) {
        b.franchise = "Lilo & Stitch";
        b.condition = "New with Tags";
        b.storage = "Bin A";
        b.purchase = "$30";
    });
    add("LF-0002", "Stitch", "$70", "1", [](Bag& b) {
        b.franchise = "Lilo & Stitch";
        b.storage = "Bin A";
        b.is_grail = true;
        b.date_added = "2024-3";
    });
    // The name and franchise carry markup, to show that the page escapes text both inside the data
    // element and in the HTML.
    add("LF-0003", "</script><b>Haunted</b>", "$140", "2", [](Bag& b) {
        b.brand = "Coach";
        b.franchise = "Haunted <Mansion> & Co";
        b.condition = "Used - Good";
        b.date_added = "2023-10-31";
    });
    // The sold bag appears only in the status chart. Marvel and its $40 show up in no other chart
    // and in no summary figure.
    add("LF-0004", "Sold Tote", "$40", "1", [](Bag& b) {
        b.status = kStatusSold;
        b.franchise = "Marvel";
    });
    add("LF-0005", "Reserved", "$10", "3", [](Bag& b) { b.status = kStatusShow; });
    insert_bags(bags);

    auto page = server.get("/analytics");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    const std::string& html = page->body;
    // Outside text cannot close the data element or become markup.
    EXPECT_EQ(html.find("</script><b>"), std::string::npos);
    EXPECT_EQ(html.find("<Mansion>"), std::string::npos);

    json charts = embedded_analytics(html);
    // Coach is 2 × $140 = $280, and Loungefly is 50 + 70 + 3 × 10 = $150 from the empty-brand
    // bags.
    EXPECT_EQ(charts["brand_value"], json::parse(R"({"labels": ["Coach", "Loungefly"],
                                                      "values": [280.0, 150.0]})"));
    EXPECT_EQ(charts["brand_quantity"], json::parse(R"({"labels": ["Loungefly", "Coach"],
                                                         "values": [5, 2]})"));
    // Lilo & Stitch is 50 + 70 = $120, and the show bag's blank franchise is Unspecified at $30.
    EXPECT_EQ(charts["franchise_value"],
              json::parse(R"({"labels": ["Haunted <Mansion> & Co", "Lilo & Stitch", "Unspecified"],
                              "values": [280.0, 120.0, 30.0]})"));
    // Status counts pieces per status, sold included: 1 + 1 + 2 personal, 3 reserved, 1 sold.
    EXPECT_EQ(charts["status"],
              json::parse(R"({"labels": ["Personal Collection", "Reserved For Show", "Sold"],
                              "values": [4, 3, 1]})"));
    // The Unspecified condition is the grail's 1 piece plus the show bag's 3, with the sold bag
    // left out.
    EXPECT_EQ(charts["condition"],
              json::parse(R"({"labels": ["Unspecified", "Used - Good", "New with Tags"],
                              "values": [4, 2, 1]})"));
    // 2023-10 holds the Coach bag's 2 pieces, and 2024-03 holds 1 + 3 = 4 without the sold bag.
    // The grail's "2024-3" date puts it under Unknown.
    EXPECT_EQ(charts["monthly_adds"], json::parse(R"({"labels": ["2023-10", "2024-03", "Unknown"],
                                                       "values": [2, 4, 1]})"));

    // Summary: 7 active pieces worth $430, bought for $30, on average $61.43 a piece.
    for (const char* figure : {"<dd>7</dd>", "<dd>$430.00</dd>", "<dd>$30.00</dd>",
                               "<dd>$400.00</dd>", "<dd>$61.43</dd>"})
        EXPECT_NE(html.find(figure), std::string::npos) << figure;
    // The markup in the bag name shows as escaped text in the lists, and the profit figure is 430
    // - 30 = $400.
    EXPECT_NE(html.find("&lt;b&gt;Haunted"), std::string::npos);
    // The grail list links to that bag's edit page.
    EXPECT_NE(html.find("href=\"/edit/LF-0002\""), std::string::npos);
    // Storage rows give pieces and value: Bin A holds two bags worth 50 + 70 = $120.
    EXPECT_NE(
        html.find("<td>Bin A</td><td class=\"number\">2</td><td class=\"number\">$120.00</td>"),
        std::string::npos);
}

TEST(AnalyticsPage, CollectionThatCannotBeOpenedLeadsToTheManager) {
    TestHome home;
    TestServer server;
    // 8192 bytes of text overwrite the collection file so it cannot be opened as a database. The
    // page then answers 500 and links to the collection manager.
    quorlin::testing::write_text(active_collection().file, std::string(8192, 'x'));
    auto page = server.get("/analytics");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 500);
    EXPECT_NE(page->body.find("This collection cannot be opened"), std::string::npos);
    EXPECT_NE(page->body.find("href=\"/collections\""), std::string::npos);
}

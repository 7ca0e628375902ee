// The seller's overview figures: rates, sales, best shows, archive totals and notes previews,
// computed from the show tables in the same few queries however many shows there are.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "seller/show_analytics.h"
#include "tests/seller/seller_fixture.h"

namespace quorlin {
namespace {

using testing::SellerTest;

class ShowAnalytics : public SellerTest {
  protected:
    // Writes a show_items row directly, without checking the bag. An item can therefore point at a
    // bag that does not exist, as LF-GONE does.
    void add_item(long long show_id, const std::string& bag_id, long long quantity) {
        exec("INSERT INTO show_items (show_id, bag_id, quantity) VALUES (" +
             std::to_string(show_id) + ", '" + bag_id + "', " + std::to_string(quantity) + ")");
    }
    void add_bottom_item(long long show_id, long long bottom_id, long long quantity) {
        exec("INSERT INTO show_bottom_items (show_id, bottom_bag_id, quantity) VALUES (" +
             std::to_string(show_id) + ", " + std::to_string(bottom_id) + ", " +
             std::to_string(quantity) + ")");
    }
    // Stores sales as money text. Fees and shipping default to empty strings.
    void set_sales(long long show_id, const std::string& gross, const std::string& fees = "",
                   const std::string& shipping = "") {
        exec("UPDATE shows SET gross_sales = '" + gross + "', platform_fees = '" + fees +
             "', shipping_cost = '" + shipping + "' WHERE show_id = " + std::to_string(show_id));
    }
    // Throws when the show is missing, so the test fails instead of returning a dangling
    // reference.
    const ShowRow& row_of(const std::vector<ShowRow>& rows, long long show_id) {
        for (const ShowRow& row : rows)
            if (row.show.show_id == show_id) return row;
        throw std::runtime_error("no such show row");
    }
};

TEST(PercentText, RoundsToOneDecimalAndGuardsTheWhole) {
    struct Case {
        double part, whole;
        const char* text;
    } cases[] = {{1, 3, "33.3%"}, {1, 9, "11.1%"}, {2, 3, "66.7%"}, {3, 3, "100.0%"},
                 {0, 0, "0%"},    {5, -1, "0%"},   {1, NAN, "0%"},  {NAN, 4, "0%"}};
    for (const Case& c : cases)
        EXPECT_EQ(percent_text(c.part, c.whole), c.text) << c.part << "/" << c.whole;
}

TEST_F(ShowAnalytics, HitAndGrailRatesCountListedUnitsOnly) {
    add_bag("LF-0001", "1");
    add_bag("LF-0002", "1", "General Inventory", "is_grail = 1");
    const long long bottom = add_bottom("Filler", 10);
    const long long show = add_show("Friday");
    const long long empty = add_show("Empty");
    add_item(show, "LF-0001", 2);
    add_item(show, "LF-0002", 1);
    // Its 4 units still count toward item_count and total_quantity.
    add_item(show, "LF-GONE", 4);  // its bag was deleted: an item row, but no spots or value
    add_bottom_item(show, bottom, 6);

    SQLite::Database connection = db();
    const auto rows = get_show_rows(connection);
    const nlohmann::json view = show_row_view(row_of(rows, show), true);
    // 3 collection spots are 2 + 1 units of bags that exist. Rates divide by all 9 listed spots, 3
    // + 6, so the hit rate is 3/9 and the grail rate is 1/9.
    EXPECT_EQ(view["collection_spots"], 3);
    EXPECT_EQ(view["grail_spots"], 1);
    EXPECT_EQ(view["bottom_spots"], 6);
    EXPECT_EQ(view["hit_rate"], "33.3%");
    EXPECT_EQ(view["grail_rate"], "11.1%");
    // 4 item rows: three bag items plus one bottom item. 13 units: 2 + 1 + 4 + 6.
    EXPECT_EQ(view["item_count"], 4);
    EXPECT_EQ(view["total_quantity"], 13);
    EXPECT_EQ(view["estimated_value"], "$48.00");  // 3 × $10 + 6 × $3

    // A show with no items has no spots, so both rates fall back to "0%". Empty sales display as
    // blank.
    const nlohmann::json none = show_row_view(row_of(rows, empty), true);
    EXPECT_EQ(none["hit_rate"], "0%");
    EXPECT_EQ(none["grail_rate"], "0%");
    EXPECT_EQ(none["gross_sales_display"], "");
    EXPECT_EQ(none["profit_display"], "");
}

TEST_F(ShowAnalytics, SummaryAveragesOverCompletedShowsAndLabelsTheBest) {
    add_bag("LF-0001", "1");
    const long long done = add_show("Done", "completed");  // typed in lower case
    const long long planned = add_show("Planned", "Planning");
    add_item(done, "LF-0001", 1);
    set_sales(done, "$100", "$10", "$5");
    set_sales(planned, "$50");

    SQLite::Database connection = db();
    const auto rows = get_show_rows(connection);
    const nlohmann::json summary = show_analytics_summary_view(get_show_analytics_summary(rows));
    // Only the lower-case "completed" show counts, so the status comparison ignores case.
    EXPECT_EQ(summary["completed_shows"], 1);
    EXPECT_EQ(summary["total_gross_sales"], "$150.00");
    EXPECT_EQ(summary["total_profit"], "$125.00");  // (100 - 15 - 10) + 50
    // The total gross of both shows, $150, is divided by the single completed show, giving $150.
    EXPECT_EQ(summary["avg_gross_per_completed"], "$150.00");
    EXPECT_EQ(summary["best_gross_show"], "Done ($100.00)");
    EXPECT_EQ(summary["best_profit_show"], "Done ($75.00)");
    EXPECT_TRUE(show_row_view(row_of(rows, done))["is_completed"]);

    // Without gross sales there is no best show, and nothing to average.
    exec("UPDATE shows SET gross_sales = ''");
    const auto quiet = get_show_rows(connection);
    const nlohmann::json empty = show_analytics_summary_view(get_show_analytics_summary(quiet));
    EXPECT_EQ(empty["best_gross_show"], "\u2014");
    EXPECT_EQ(empty["best_profit_show"], "\u2014");
    // With no rows at all, the average is $0.00 instead of a division by zero.
    EXPECT_EQ(
        show_analytics_summary_view(get_show_analytics_summary({}))["avg_gross_per_completed"],
        "$0.00");

    // A loss is still the best profit when every show lost money.
    set_sales(done, "$5", "$1");
    exec("UPDATE shows SET show_status = 'Completed' WHERE show_id = " + std::to_string(planned));
    set_sales(planned, "$2", "$1");
    add_item(planned, "LF-0001", 1);
    const auto losses = get_show_rows(connection);
    EXPECT_EQ(best_label(losses, &ShowRow::profit_raw), "Done ($-6.00)");
}

TEST_F(ShowAnalytics, ArchiveTotalsCountItemRowsNotUnits) {
    add_bag("LF-0001", "10");
    const long long done = add_show("Done", "completed");
    add_item(done, "LF-0001", 10);
    set_sales(done, "$200", "$20");
    SQLite::Database connection = db();
    const ArchiveTotals totals = archived_show_totals(get_show_rows(connection));
    // One item row holding 10 units counts as a single spot. The profit subtracts the $200 × 0...
    // rather, it subtracts the fees and those 10 units' value: 200 − 20 − 100 = 80.
    EXPECT_EQ(totals.total_spots, 1);
    EXPECT_DOUBLE_EQ(totals.gross, 200);
    EXPECT_DOUBLE_EQ(totals.profit, 80);  // 200 - 20 - 10 × $10
}

TEST_F(ShowAnalytics, NotesPreviewCutsAfterEightyCharacters) {
    const long long long_notes = add_show("Long");
    const long long exact = add_show("Exact");
    // 79 ASCII characters plus one 'é' make 80 characters but 81 bytes. The preview therefore
    // counts characters: 81 characters are cut and end in an ellipsis, while exactly 80 are kept
    // whole.
    const std::string eighty(79, 'n');
    exec("UPDATE shows SET notes = '" + eighty +
         "éx' WHERE show_id = " + std::to_string(long_notes));
    exec("UPDATE shows SET notes = '" + eighty + "é' WHERE show_id = " + std::to_string(exact));
    SQLite::Database connection = db();
    const auto rows = get_show_rows(connection);
    EXPECT_EQ(row_of(rows, long_notes).notes_preview, eighty + "é\u2026");
    EXPECT_EQ(row_of(rows, exact).notes_preview, eighty + "é");
}

// Trace callback for sqlite3_trace_v2. It counts each statement into the int passed as context and
// returns 0, as the interface requires.
int count_statements(unsigned, void* counter, void*, void*) {
    ++*static_cast<int*>(counter);
    return 0;
}

TEST_F(ShowAnalytics, RowsTakeTheSameQueriesForOneShowOrMany) {
    add_bag("LF-0001", "100");
    auto statements_for_rows = [&] {
        SQLite::Database connection = db();
        int statements = 0;
        // SQLITE_TRACE_STMT fires once for each statement run on this connection. The callback is
        // removed before the counter goes out of scope.
        sqlite3_trace_v2(connection.getHandle(), SQLITE_TRACE_STMT, count_statements, &statements);
        get_show_rows(connection);
        sqlite3_trace_v2(connection.getHandle(), 0, nullptr, nullptr);
        return statements;
    };
    add_item(add_show("One"), "LF-0001", 1);
    const int for_one = statements_for_rows();
    // Adds 40 more shows, each with one item. The number of statements must stay the same, and no
    // more than 4.
    for (int i = 0; i < 40; ++i) add_item(add_show("Show " + std::to_string(i)), "LF-0001", 1);
    EXPECT_EQ(statements_for_rows(), for_one);
    EXPECT_LE(for_one, 4);
}

}  // namespace
}  // namespace quorlin

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/database.h"
#include "base/files.h"
#include "base/images.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "ground/data_folder.h"
#include "online_catalogue/online_catalogue.h"
#include "store/schema.h"
#include "tests/online_catalogue/online_fixture.h"
#include "tests/support/active_collection.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using nlohmann::json;
using quorlin::testing::failure_of;
using quorlin::testing::image_bytes;
using quorlin::testing::OnlineHome;
using quorlin::testing::TestServer;
using Kind = quorlin::fakes::StandInFailure::Kind;

namespace {

// Catalogue id used by record() and by add_json's default, so any second row in one test must be
// given a different id or it is treated as the same bag.
const std::string kId = "11111111-2222-4333-8444-555555555555";

// One row of the local bags table with every column read as text; a NULL column is stored as an
// empty string, so the tests cannot tell NULL from empty.
struct StoredBag {
    std::string id, name, brand, franchise, character, exclusive, value, image, notes, status,
        quantity, catalog_id, match_status, source;
};

// Opens a fresh read-only connection on each call and orders by bag_id, so index 0 is the lowest
// id and the result reflects only committed rows.
std::vector<StoredBag> stored_bags() {
    SQLite::Database db = base::open_database_read_only(get_active_db_file());
    SQLite::Statement rows(
        db,
        "SELECT bag_id, bag_name, bag_brand, franchise, character, exclusive, estimated_value, "
        "image_filename, notes, status, quantity, catalog_id, catalog_match_status, "
        "catalog_source FROM bags ORDER BY bag_id");
    std::vector<StoredBag> bags;
    while (rows.executeStep()) {
        StoredBag bag;
        // Pointer order must match the SELECT column order exactly, and the loop bound 14 must
        // equal both the pointer count and the column count.
        std::string* fields[] = {&bag.id,           &bag.name,      &bag.brand,    &bag.franchise,
                                 &bag.character,    &bag.exclusive, &bag.value,    &bag.image,
                                 &bag.notes,        &bag.status,    &bag.quantity, &bag.catalog_id,
                                 &bag.match_status, &bag.source};
        for (int i = 0; i < 14; ++i)
            *fields[i] = rows.getColumn(i).isNull() ? "" : rows.getColumn(i).getString();
        bags.push_back(bag);
    }
    return bags;
}

// The error_code overloads end the loop on the first error, so a photos folder that does not exist
// yet yields an empty list; the tests read an empty list as "no picture written".
std::vector<std::string> photo_files() {
    std::vector<std::string> out;
    std::error_code error;
    for (fs::directory_iterator it(photos_folder(), error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file()) out.push_back(it->path().filename().string());
    return out;
}

// The bag name carries leading and trailing spaces so the add tests can check that it is trimmed,
// and the brand is empty so they can check the brand stored by default. An empty image_url means
// the row has no picture.
json record(const std::string& image_url = "") {
    return {{"id", kId},
            {"brand", ""},
            {"bag_name", "  Ariel Shell Mini Backpack "},
            {"franchise", "The Little Mermaid"},
            {"character_theme", "Ariel"},
            {"exclusive_to", "BoxLunch"},
            {"sku", "LF-123"},
            {"upc", ""},
            {"release_year", 2021},
            {"msrp", 75},
            {"estimated_value", 90.5},
            {"image_url", image_url},
            {"notes", "general notes"},
            {"rarity_notes", "Sold out in a day"},
            {"created_at", "2026-01-01T00:00:00Z"}};
}

// add_json expects status 200 even when the add fails, because the JSON route reports failure
// through the "ok" field and not through the status.
struct Served : quorlin::testing::OnlineServer {
    json add_json(const std::string& id = kId) const {
        auto answer =
            server->post("/api/orvane-link/add-online-bag/" + id, {{"from", "test", "", ""}});
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        return json::parse(answer->body);
    }
};

// Only the two quote entities are undone, so expected texts may contain plain quotes and
// apostrophes; other entities such as &amp; stay escaped.
std::string unescaped(std::string text) {
    return base::replace_all(base::replace_all(std::move(text), "&#39;", "'"), "&quot;", "\"");
}

// Crosses every failure with every route, so each of the four user-facing paths must report each
// kind of failure in its own words and write neither a bag row nor a photo.
TEST(OnlineCatalogueRoutesTest, EveryRouteNamesEachServiceFailureAndChangesNothing) {
    Served s;
    s.home.service.insert_rows("bags_master", json::array({record()}));
    struct Failure {
        std::string name;
        std::function<void(Served&)> arrange;
        std::string expected;
    };
    auto failing = [](Kind kind, int status = 500, std::string message = "") {
        return [=](Served& s) { s.home.service.set_failure(failure_of(kind, status, message)); };
    };
    // Covers a bad local configuration, failures to reach the service, error statuses, and answers
    // whose content cannot be used.
    const std::vector<Failure> failures = {
        {"no configuration", [](Served& s) { s.home.remove_config(); },
         "config_supabase.json was not found"},
        {"configuration not JSON", [](Served& s) { s.home.write_config("{oops"); },
         "config_supabase.json is not a JSON object"},
        {"configuration without key",
         [](Served& s) { s.home.write_config(R"({"supabase_url": "http://127.0.0.1:1"})"); },
         "has no supabase_key"},
        {"connection refused",
         [](Served& s) {
             // closed_port gives a port with no listener, so the connection is refused rather than
             // timing out.
             s.home.point_config_at("http://127.0.0.1:" +
                                    std::to_string(quorlin::testing::closed_port()));
         },
         "Could not reach the online catalogue service: the connection was refused"},
        {"time-out", [](Served& s) { s.home.never_answer(); },
         "the service did not answer in time"},
        {"401", failing(Kind::status, 401, "Invalid API key"),
         "Online catalogue service error 401: Invalid API key"},
        {"404", failing(Kind::status, 404, "relation does not exist"),
         "Online catalogue service error 404: relation does not exist"},
        {"500", failing(Kind::status, 500, "database is down"),
         "Online catalogue service error 500: database is down"},
        {"malformed JSON", failing(Kind::malformed_json), "an answer that could not be read"},
        {"object for a list", failing(Kind::object_not_list), "not a list of records"},
        {"oversized answer", failing(Kind::oversized), "larger than 16 MB"},
    };
    // prefix is the route's own lead-in, so the check shows the failure came through that route's
    // message path.
    struct Route {
        std::string name;
        std::function<std::string(Served&)> call;  // the text the user sees
        std::string prefix;
    };
    const std::vector<Route> routes = {
        {"search",
         [](Served& s) { return s.server->get("/online-catalogue-search?q=ariel")->body; },
         "Could not search online catalogue: "},
        {"preview", [](Served& s) { return s.server->get("/online-catalogue-preview")->body; },
         "Could not load online catalogue: "},
        {"add page",
         [](Served& s) {
             return s.server->post("/online-catalogue/add/" + kId, {{"from", "test", "", ""}})
                 ->body;
         },
         "Could not add bag: "},
        {"add JSON",
         [](Served& s) {
             // No "duplicate" key, so a service failure is never reported as the bag already being
             // linked. The message gets the page prefix by hand, so the same prefix check works
             // for the JSON route.
             json answer = s.add_json();
             EXPECT_FALSE(answer["ok"].get<bool>());
             EXPECT_FALSE(answer.contains("duplicate"));
             return "Could not add bag: " + answer.value("message", std::string());
         },
         "Could not add bag: "},
    };
    for (const auto& failure : failures) {
        for (const auto& route : routes) {
            SCOPED_TRACE(route.name + " / " + failure.name);
            // The fixture is shared across iterations, and arrange steps such as remove_config or
            // never_answer persist, so the configuration and answering mode must be reset before
            // each pair.
            s.home.point_config_at(s.home.service.base_url());
            s.home.answer_normally();
            failure.arrange(s);
            const std::string text = unescaped(route.call(s));
            EXPECT_NE(text.find(route.prefix), std::string::npos) << text.substr(0, 400);
            EXPECT_NE(text.find(failure.expected), std::string::npos);
            // The key read from configuration must never appear in text shown to the user, even
            // inside an error message.
            EXPECT_EQ(text.find(fakes::kStandInAnonKey), std::string::npos);
            EXPECT_TRUE(stored_bags().empty());
            EXPECT_TRUE(photo_files().empty());
        }
    }
}

TEST(OnlineCatalogueRoutesTest, SearchListsByNameWithOptionsAndKeepsPunctuationLiteral) {
    Served s;
    // Rows carry quotes, parentheses, a comma, a percent sign and a backslash, all of which have
    // meaning in LIKE patterns or filter expressions, plus a brand padded with spaces for the
    // option list check.
    json rows = json::array();
    rows.push_back(record());
    rows.push_back({{"id", "b"},
                    {"bag_name", R"(Belle "Rose" (Gold), 50%)"},
                    {"brand", "Danielle Nicole"},
                    {"franchise", "Beauty and the Beast"}});
    rows.push_back({{"id", "c"},
                    {"bag_name", "Cinderella"},
                    {"brand", " Loungefly "},
                    {"franchise", ""},
                    {"notes", "back\\slash"}});
    s.home.service.insert_rows("bags_master", rows);

    struct Case {
        std::string query;
        std::vector<std::string> expected;  // bag names in page order
    };
    // Worked cases: "%%" and "*" lose every wildcard character and become no words, so they list
    // all three rows like "". "_" becomes a literal underscore, which no row contains. "ariel
    // gold" is empty because each word must match within the same row. "bélle" matches because the
    // accented letter becomes a one-character wildcard, which matches "e".
    const Case cases[] = {
        {"", {"  Ariel Shell Mini Backpack ", R"(Belle "Rose" (Gold), 50%)", "Cinderella"}},
        {"%%", {"  Ariel Shell Mini Backpack ", R"(Belle "Rose" (Gold), 50%)", "Cinderella"}},
        {"*", {"  Ariel Shell Mini Backpack ", R"(Belle "Rose" (Gold), 50%)", "Cinderella"}},
        {"(gold),", {R"(Belle "Rose" (Gold), 50%)"}},
        {"\"rose\"", {R"(Belle "Rose" (Gold), 50%)"}},
        {"back\\", {"Cinderella"}},
        {"50%", {R"(Belle "Rose" (Gold), 50%)"}},
        {"boxlunch", {"  Ariel Shell Mini Backpack "}},
        {"_", {}},
        // Every word, in any order, each in any column.
        {"mini ariel", {"  Ariel Shell Mini Backpack "}},
        {"ARIEL  boxlunch lf-123", {"  Ariel Shell Mini Backpack "}},
        {"ariel gold", {}},
        {"rose (gold),", {R"(Belle "Rose" (Gold), 50%)"}},
        // A word cannot reach outside its own expression.
        {"x),bag_name.ilike.", {}},
        {"belle ),or(id.eq.c", {}},
        // A letter typed with an accent matches it with or without one.
        {"bélle", {R"(Belle "Rose" (Gold), 50%)"}},
        {"CINDÉRELLA", {"Cinderella"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        json found = online::search_online_bags(c.query, "", "");
        std::vector<std::string> names;
        for (const auto& row : found) names.push_back(row["bag_name"]);
        EXPECT_EQ(names, c.expected);
    }
    // Empty query with only a brand filter narrows the three rows to the one carrying that brand.
    EXPECT_EQ(online::search_online_bags("", "Danielle Nicole", "").size(), 1u);

    // %28gold%29 is the URL encoding of "(gold)".
    auto page = s.server->get("/online-catalogue-search?q=%28gold%29&brand=&franchise=");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Found 1 online catalogue records matching your filters."),
              std::string::npos);
    EXPECT_NE(page->body.find("Belle &quot;Rose&quot; (Gold), 50%"), std::string::npos);
    EXPECT_NE(page->body.find("ql-auto-add-online"), std::string::npos);
    // Option lists: distinct trimmed non-blank values in code point order.
    EXPECT_NE(page->body.find("<option value=\"Danielle Nicole\">Danielle Nicole</option>"
                              "<option value=\"Loungefly\">Loungefly</option>"),
              std::string::npos);
    EXPECT_EQ(page->body.find("<option value=\"\">Loungefly"), std::string::npos);

    auto none = s.server->get("/online-catalogue-search?q=zzz");
    EXPECT_NE(none->body.find("No online catalogue records matched this search."),
              std::string::npos);

    // The search calls the service: another site may not make this computer run it.
    auto cross =
        s.server->client().Get("/online-catalogue-search", {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(cross->status, 403);
}

// Worked cases: a tab separates words, % and * are dropped inside a word ("pika%chu" becomes
// "pikachu"), and a repeat of a word differing only in case is dropped, keeping the first
// spelling. "_" is escaped and "\\" is doubled so both match literally. An accented letter becomes
// "_", while "×" is kept, and parentheses, commas and quotes pass through unchanged.
TEST(OnlineCatalogueRoutesTest, SearchWordsBecomeOnePatternEach) {
    struct Case {
        std::string query;
        std::vector<std::string> patterns;
    };
    const Case cases[] = {
        {"", {}},
        {" %* * ", {}},
        {"pikachu mini", {"%pikachu%", "%mini%"}},
        {"  Mini\tpika%chu  mini ", {"%Mini%", "%pikachu%"}},
        {"pokémon", {"%pok_mon%"}},
        {"ÉCLAIR ×2", {"%_CLAIR%", "%×2%"}},
        {"50%_off \\x", {"%50\\_off%", "%\\\\x%"}},
        {"(gold), \"rose\"", {"%(gold),%", "%\"rose\"%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(online::search_word_patterns(c.query), c.patterns);
    }
}

// With 450 rows at 200 per page there are three pages: page 3 starts at row 401 and holds 50 rows.
// Asking for page 99 clamps to the last page, and asking for page 0 clamps to page 1.
TEST(OnlineCatalogueRoutesTest, SearchPagesThroughEveryMatch) {
    Served s;
    s.home.service.generate_bags(450);
    struct Case {
        long long asked;
        long long page, first, rows;
    };
    const Case cases[] = {{1, 1, 1, 200}, {3, 3, 401, 50}, {99, 3, 401, 50}, {0, 1, 1, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        online::SearchPage page = online::search_online_bags_page("", "", "", c.asked);
        EXPECT_EQ(page.total, 450);
        EXPECT_EQ(page.page, c.page);
        EXPECT_EQ(page.first, c.first);
        EXPECT_EQ(static_cast<long long>(page.rows.size()), c.rows);
    }
    // Pages neither overlap nor skip.
    std::set<std::string> ids;
    // Collecting ids from all three pages into a set checks that the pages neither repeat nor skip
    // a row: 200 + 200 + 50 distinct ids make 450.
    for (long long page = 1; page <= 3; ++page)
        for (const auto& row : online::search_online_bags_page("", "", "", page).rows)
            ids.insert(row["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 450u);

    const std::string first = unescaped(s.server->get("/online-catalogue-search")->body);
    // The range uses an en dash, and the next-page link carries the current filters with its
    // ampersands escaped.
    EXPECT_NE(first.find("Found 450 online catalogue records. <span class=\"online-range\">"
                         "Showing 1–200.</span>"),
              std::string::npos);
    EXPECT_NE(
        first.find("href=\"/online-catalogue-search?q=&amp;brand=&amp;franchise=&amp;page=2\""),
        std::string::npos);
    EXPECT_EQ(first.find("rel=\"prev\""), std::string::npos);
    const std::string last =
        s.server->get("/online-catalogue-search?q=&brand=&franchise=&page=3")->body;
    EXPECT_NE(last.find("Showing 401–450."), std::string::npos);
    EXPECT_NE(last.find("page=2\" rel=\"prev\""), std::string::npos);
    EXPECT_EQ(last.find("rel=\"next\""), std::string::npos);
    // A page value that is not a number falls back to page 1 and does not reach the page as an
    // error.
    const std::string junk = s.server->get("/online-catalogue-search?page=x%27")->body;
    EXPECT_NE(junk.find("Showing 1–200."), std::string::npos);
}

TEST(OnlineCatalogueRoutesTest, OptionListsPageThroughEveryRecordOrSayTheyAreIncomplete) {
    Served s;
    s.home.service.generate_bags(2500);
    s.home.service.insert_rows("bags_master", json::array({{{"id", "zzzz"},
                                                            {"bag_name", "Last"},
                                                            {"brand", "Zeta Brand"},
                                                            {"franchise", "Zeta"}}}));
    fakes::StandInFailure shorter;
    shorter.kind = Kind::short_page;
    s.home.service.set_failure(shorter);
    online::FilterOptions options = online::get_online_catalogue_filter_options();
    EXPECT_TRUE(options.error.empty()) << options.error;
    EXPECT_EQ(options.brands.back(), "Zeta Brand");  // on the last page

    fakes::StandInFailure stopped;
    stopped.kind = Kind::stop_paging;
    s.home.service.set_failure(stopped);
    auto page = s.server->get("/online-catalogue-search");
    EXPECT_NE(page->body.find("Found 2501 online catalogue records."), std::string::npos);
    EXPECT_NE(page->body.find("Read 1,000 of the 2,501 records"), std::string::npos);
    EXPECT_EQ(page->body.find("Zeta Brand"), std::string::npos);
}

// endless_pages claims a billion records and never runs out. The search shows only its first page
// of 200, but the sync must stop at a limit. With empty rows it stops at 50,000 records. With 10
// KB rows the 64 MB limit comes first, after about 6,554 rows.
TEST(OnlineCatalogueRoutesTest, PagesReadingAnEndlessCatalogueStopAndSayWhy) {
    Served s;
    for (size_t row_bytes : {size_t{0}, size_t{10 * 1024}}) {
        SCOPED_TRACE(row_bytes);
        fakes::StandInFailure endless;
        endless.kind = Kind::endless_pages;
        endless.row_bytes = row_bytes;
        s.home.service.set_failure(endless);

        auto search = s.server->get("/online-catalogue-search?q=a");
        ASSERT_TRUE(search);
        EXPECT_EQ(search->status, 200);
        EXPECT_NE(search->body.find("Showing 1–200."), std::string::npos);
        EXPECT_NE(search->body.find("of the 1,000,000,000 records"), std::string::npos);

        auto sync = s.server->get("/catalog-link-sync");
        ASSERT_TRUE(sync);
        EXPECT_NE(unescaped(sync->body).find(row_bytes ? "64 MB" : "at most 50,000 records"),
                  std::string::npos);
    }
}

TEST(OnlineCatalogueRoutesTest, AddBringsTheRecordAndItsPictureOnceAndOnlyOnce) {
    Served s;
    // The object key contains a space, and the row's URL spells it %20, so the download must
    // decode the path to find the object.
    s.home.service.put_object("bag-images", "catalogue/ariel shell.png", image_bytes("PNG"),
                              "image/png");
    s.home.service.insert_rows("bags_master",
                               json::array({record(s.storage_url("catalogue/ariel%20shell.png"))}));

    // The first local id is LF-0001, and the picture name is built from "online_", the id
    // lowercased with "_" for "-", and the trimmed name in lowercase with "_" for spaces, then the
    // extension.
    json first = s.add_json();
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    EXPECT_EQ(first["bag_id"], "LF-0001");
    EXPECT_EQ(first["bag_name"], "Ariel Shell Mini Backpack");
    EXPECT_EQ(first["image_filename"], "online_lf_0001_ariel_shell_mini_backpack.png");
    auto bags = stored_bags();
    ASSERT_EQ(bags.size(), 1u);
    const StoredBag& bag = bags[0];
    EXPECT_EQ(bag.name, "Ariel Shell Mini Backpack");
    EXPECT_EQ(bag.brand, "Loungefly");
    EXPECT_EQ(bag.character, "Ariel");
    EXPECT_EQ(bag.exclusive, "BoxLunch");
    EXPECT_EQ(bag.value, "90.5");
    EXPECT_EQ(bag.status, "Personal Collection");
    EXPECT_EQ(bag.quantity, "1");
    EXPECT_EQ(bag.catalog_id, kId);
    EXPECT_EQ(bag.match_status, "imported");
    EXPECT_EQ(bag.source, "online_import");
    // Stored notes gather SKU, release year, MSRP, rarity notes and the catalogue id; the row's
    // own "notes" field ("general notes") does not appear in them.
    EXPECT_EQ(bag.notes,
              "Added from Quorlin Online Catalogue.\nSKU: LF-123\nRelease Year: 2021\nMSRP: 75\n"
              "Catalogue Notes: Sold out in a day\nOnline Catalogue ID: " +
                  kId);
    EXPECT_TRUE(base::is_valid_image_file(photos_folder() / bag.image));

    // A second add answers the first bag and writes nothing.
    json again = s.add_json();
    EXPECT_FALSE(again["ok"].get<bool>());
    EXPECT_TRUE(again["duplicate"].get<bool>());
    EXPECT_EQ(again["existing_bag_id"], "LF-0001");
    EXPECT_EQ(again["message"],
              "This online catalogue bag is already linked in your local "
              "collection as LF-0001: Ariel Shell Mini Backpack.");
    EXPECT_EQ(stored_bags().size(), 1u);
    EXPECT_EQ(photo_files().size(), 1u);

    auto page = s.server->post("/online-catalogue/add/" + kId, {{"from", "test", "", ""}});
    EXPECT_NE(unescaped(page->body)
                  .find("Could not add bag: This online catalogue bag is already "
                        "linked"),
              std::string::npos);
    // An id the service does not know is reported as not found through the page route's prefix.
    auto missing = s.server->post("/online-catalogue/add/nope", {{"from", "test", "", ""}});
    EXPECT_NE(missing->body.find("Could not add bag: Online catalogue bag was not found."),
              std::string::npos);
}

// The hold stalls every request under /storage/ until cleared. wait_for_held(2) returns only once
// both adds are parked inside their picture download, so both have passed any earlier duplicate
// check. Exactly one add may succeed, and the loser must leave no stray photo behind.
TEST(OnlineCatalogueRoutesTest, TwoQuickClicksAddOneBag) {
    Served s;
    s.home.service.put_object("bag-images", "catalogue/a.png", image_bytes("PNG"), "image/png");
    s.home.service.insert_rows("bags_master",
                               json::array({record(s.storage_url("catalogue/a.png"))}));
    // Both requests are past the first check before either inserts: the stand-in holds both
    // picture downloads until the two are under way.
    fakes::StandInFailure held = failure_of(Kind::hold);
    held.path_prefix = "/storage/";
    s.home.service.set_failure(held);
    json answers[2];
    std::thread first([&] { answers[0] = s.add_json(); });
    std::thread second([&] { answers[1] = s.add_json(); });
    s.home.service.wait_for_held(2);
    s.home.service.clear_failure();
    first.join();
    second.join();
    // One answer must be ok and the other not; if both were true or both false, the comparison
    // fails.
    EXPECT_NE(answers[0]["ok"].get<bool>(), answers[1]["ok"].get<bool>())
        << answers[0].dump() << answers[1].dump();
    EXPECT_EQ(stored_bags().size(), 1u);
    ASSERT_EQ(photo_files().size(), 1u);
    EXPECT_EQ(photo_files()[0], stored_bags()[0].image);
}

TEST(OnlineCatalogueRoutesTest, APictureThatIsRefusedStillAddsTheBagWithoutOne) {
    Served s;
    s.home.service.put_object("bag-images", "catalogue/page.png", "<html>Not found</html>",
                              "text/html");
    s.home.service.put_object("bag-images", "b.png", image_bytes("PNG"), "image/png");
    const std::string other_port = std::to_string(quorlin::testing::closed_port());
    // Each case is a picture source that must be refused: wrong content, path tricks, a missing
    // object, other ports or private addresses, and non-web schemes. In every case the bag is
    // still added, without a picture.
    const std::string cases[] = {
        s.storage_url("catalogue/page.png"),           // an error page is no picture
        s.storage_url("catalogue/%2E%2E/b.png"),       // a path that climbs out
        s.storage_url("catalogue//b.png"),             // an empty segment
        s.storage_url("catalogue/missing.png"),        // nothing there
        "http://127.0.0.1:" + other_port + "/b.png",   // http beyond the service
        "https://127.0.0.1:" + other_port + "/b.png",  // this computer
        "https://10.1.2.3/b.png",                      // a private network
        "https://[::1]/b.png",
        "file:///etc/passwd",
        "javascript:alert(1)",
    };
    int number = 0;
    for (const auto& url : cases) {
        SCOPED_TRACE(url);
        // A fresh id per case makes each add a new bag, so the final row count equals the number
        // of cases and no case is taken as a duplicate.
        const std::string id = "refused-" + std::to_string(++number);
        json row = record(url);
        row["id"] = id;
        s.home.service.insert_rows("bags_master", json::array({row}));
        json answer = s.add_json(id);
        EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_EQ(answer["image_filename"], "");
        EXPECT_TRUE(photo_files().empty());
    }
    EXPECT_EQ(stored_bags().size(), std::size(cases));
}

TEST(OnlineCatalogueRoutesTest, AHostThatOnlyServesTheOlderAgentStillGivesThePicture) {
    Served s;
    // Hosts that do not know the program's agent answer nothing, or refuse.
    const std::pair<const char*, int> hosts[] = {{"empty", 0}, {"refusing", 403}};
    int number = 0;
    for (const auto& [name, refusal] : hosts) {
        SCOPED_TRACE(name);
        const std::string picture = std::string(name) + ".png";
        fakes::StandInPicture served;
        served.bytes = image_bytes("PNG");
        served.only_agent = "QuorlinPro/0.7.7";
        served.refusal = refusal;
        s.home.service.serve_picture(picture, served);
        json row = record(s.home.service.picture_url(picture));
        row["id"] = "host-" + std::to_string(++number);
        s.home.service.insert_rows("bags_master", json::array({row}));
        json answer = s.add_json(row["id"]);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_NE(answer["image_filename"], "");
        EXPECT_TRUE(base::is_valid_image_file(photos_folder() /
                                              answer["image_filename"].get<std::string>()));
    }
    // Two requests per host in order: the program's own agent first, then the older agent as a
    // retry, for the empty host and then the refusing host.
    const std::vector<std::string> agents = {"Quorlin/1.0", "QuorlinPro/0.7.7", "Quorlin/1.0",
                                             "QuorlinPro/0.7.7"};
    EXPECT_EQ(s.home.service.picture_agents(), agents);
}

TEST(OnlineCatalogueRoutesTest, ADrippedPictureEndsAtThePictureDeadlineAndTheBagIsAdded) {
    Served s;
    online::ServiceTimeouts timeouts = online::service_timeouts();
    // The picture deadline is cut to 300 ms so the test ends long before the drip does.
    timeouts.picture = std::chrono::milliseconds(300);
    online::set_service_timeouts(timeouts);
    // A byte every 50 ms never falls silent, and would take 20 s in all.
    fakes::StandInPicture slow;
    // 400 bytes at one byte per 50 ms take 20 s and never go quiet, so only a deadline on the
    // whole download can stop them. finished_drips staying 0 shows the download was abandoned
    // rather than awaited.
    slow.bytes = std::string(400, 'x');
    slow.drip = std::chrono::milliseconds(50);
    s.home.service.serve_picture("slow.png", slow);
    s.home.service.insert_rows("bags_master",
                               json::array({record(s.home.service.picture_url("slow.png"))}));
    json answer = s.add_json();
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["image_filename"], "");
    EXPECT_TRUE(photo_files().empty());
    EXPECT_EQ(s.home.service.finished_drips(), 0) << "the add waited for the whole picture";
}

TEST(OnlineCatalogueRoutesTest, PictureFormatDecidesTheExtension) {
    Served s;
    // The first object holds PNG bytes behind a .gif name and an image/gif type, yet the saved
    // file ends in .png, so the extension comes from the bytes. The second add gets the next local
    // id, LF-0002.
    s.home.service.put_object("bag-images", "x.gif", image_bytes("PNG"), "image/gif");
    s.home.service.put_object("bag-images", "y.jpeg", image_bytes("JPEG"), "image/jpeg");
    json a = record(s.storage_url("x.gif"));
    json b = record(s.storage_url("y.jpeg"));
    b["id"] = "second";
    s.home.service.insert_rows("bags_master", json::array({a, b}));
    EXPECT_EQ(s.add_json()["image_filename"], "online_lf_0001_ariel_shell_mini_backpack.png");
    EXPECT_EQ(s.add_json("second")["image_filename"],
              "online_lf_0002_ariel_shell_mini_backpack.jpeg");
}

TEST(OnlineCatalogueRoutesTest, ACachedCataloguePictureIsCopiedWithoutDownloading) {
    Served s;
    s.home.service.insert_rows("bags_master", json::array({record(s.storage_url("never.png"))}));
    // The local catalogue row links to the online record through source_url "online:" plus its id
    // and names a cached file, so the add can copy that file. The row's own picture URL points at
    // an object that does not exist.
    ensure_catalogue_tables();
    fs::create_directories(catalog_images_folder());
    base::write_new_file(catalog_images_folder() / "ariel.png", image_bytes("PNG"));
    {
        SQLite::Database db = get_catalog_connection();
        db.exec(
            "INSERT INTO catalog_bags (bag_name, source_url, image_filename) VALUES "
            "('Ariel', 'online:" +
            kId + "', 'ariel.png')");
    }
    // Clearing the request log before the add means only the add's own requests are checked for
    // storage downloads.
    s.home.service.forget_requests();
    json answer = s.add_json();
    ASSERT_TRUE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["image_filename"], "online_lf_0001_ariel_shell_mini_backpack.png");
    for (const auto& request : s.home.service.requests())
        EXPECT_EQ(request.target.find("/storage/"), std::string::npos) << request.target;
}

TEST(OnlineCatalogueRoutesTest, PreviewShowsTheNewestRecordsAndVersionCheckCompares) {
    Served s;
    // 150 rows are generated but the preview loads only 100 of them.
    s.home.service.generate_bags(150);
    auto page = s.server->get("/online-catalogue-preview");
    EXPECT_NE(page->body.find("Loaded 100 online catalogue records. This page is read-only."),
              std::string::npos);

    // With no rows in catalogue_versions the check fails with a message rather than reporting no
    // update.
    online::CatalogueVersionCheck none = online::check_catalogue_update();
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "No online catalogue version found.");
    s.home.service.insert_rows("catalogue_versions",
                               json::array({{{"version", "1.0"}, {"notes", "first"}},
                                            {{"version", "1.1"}, {"notes", "More bags"}}}));
    // Against installed version 1.0 the newest row, 1.1, is an update, and its notes become the
    // message; against 1.1 there is nothing newer.
    online::CatalogueVersionCheck newer = online::check_catalogue_update("1.0");
    EXPECT_TRUE(newer.success);
    EXPECT_TRUE(newer.update_available);
    EXPECT_EQ(newer.online_version, "1.1");
    EXPECT_EQ(newer.message, "More bags");
    EXPECT_FALSE(online::check_catalogue_update("1.1").update_available);
}

}  // namespace

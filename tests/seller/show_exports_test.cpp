// The show exports byte for byte on a small show, as the browser downloads them: the internal
// report, Whatnot's listing layout, the Surprise Set lines, the spot list, both pull checklist
// files and the checklist page; and what happens to bad requests and failed writes.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "seller/show_exports.h"
#include "store/restore_points.h"
#include "tests/seller/seller_fixture.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using testing::SellerTest;
using testing::TestServer;

// Every CSV download is expected to start with these three bytes; the text downloads, the Surprise
// Set lines and the text pull checklist, are compared without them.
const std::string kBom = "\xEF\xBB\xBF";
// Brand, " - ", then model. The Whatnot title below shortens this to "LF Mickey Mouse Mini
// Backpack NWT", while the spot list and both checklists keep it whole.
const std::string kMickey = "Loungefly - Mickey Mouse Mini Backpack";
// A name a spreadsheet would run as a command, if it were written as it stands.
const std::string kFormula = "=cmd|' /C calc'!A0";

// Zero-pads a unit or spot number to three digits, the way the exports write them: unit(7) gives
// "007" and unit(13) gives "013". The tests here only pass numbers from 1 to 15.
std::string unit(long long n) {
    std::string digits = std::to_string(n);
    return std::string(3 - digits.size(), '0') + digits;
}

class ShowExports : public SellerTest {
  protected:
    // The show "Friday, Live": twelve of a Loungefly bag in "Tote A", a grail in "tote a" whose
    // name and show note look like formulas, and two bottom bags with no storage location.
    void SetUp() override {
        // The name holds a comma, so every CSV must quote it, and the date is what the text
        // checklist prints after "Date:".
        exec(
            "INSERT INTO shows (show_id, show_name, show_date, show_status) VALUES "
            "(1, 'Friday, Live', '2026-12-18', 'Planning')");
        SQLite::Database connection = db();
        // The status is fixed in the SQL, so only twelve values are bound: ten text columns, then
        // is_grail at 11 and quantity at 12.
        SQLite::Statement bag(
            connection,
            "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, "
            "condition, estimated_value, storage_location, notes, image_filename, "
            "is_grail, status, quantity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "'Reserved For Show', ?)");
        // Binds the vector to parameters 1 to 10 in order, so each call must list all ten text
        // columns; reset lets the one statement run again for the next bag.
        auto add = [&](std::vector<std::string> values, int grail, int quantity) {
            for (size_t i = 0; i < values.size(); ++i) bag.bind(static_cast<int>(i + 1), values[i]);
            bag.bind(11, grail);
            bag.bind(12, quantity);
            bag.exec();
            bag.reset();
        };
        // The notes hold double quotes, which the CSVs must write doubled inside a quoted field.
        // The condition is blank, and the Whatnot title for this bag ends in "NWT".
        add({"LF-0001-SHOW1", kMickey, "Loungefly", "Disney", "Mickey", "", "$45", "Tote A",
             "Zip \"sticks\"", "mickey.jpg"},
            0, 12);
        // Its location differs from "Tote A" only in case; the pull checklist sorts the two
        // together yet keeps them as separate shelves.
        add({"LF-0002-SHOW1", kFormula, "Blue Sky Bags", "", "", "Used - Good", "$120", "tote a",
             "", ""},
            1, 1);
        // The exports print the show's own quantities (12 and 1) and starting bids. "-5" is
        // written as it stands, while "@mention" gains a leading apostrophe like the formula name.
        connection.exec(
            "INSERT INTO show_items (show_id, bag_id, quantity, starting_bid, buy_it_now_price, "
            "show_notes, inventory_deducted) VALUES "
            "(1, 'LF-0001-SHOW1', 12, '5', '', '', 1), (1, 'LF-0002-SHOW1', 1, '-5', '', "
            "'@mention', 1)");
        // Eight are on hand, but only the show's two units are exported. The empty location shows
        // as "Unspecified" in the text checklist and on the page.
        connection.exec(
            "INSERT INTO bottom_bags (bottom_bag_id, title, brand, condition, quantity, "
            "estimated_value, storage_location, notes) VALUES "
            "(1, 'Disney Filler', '', 'Used - Good', 8, '$3', '', '')");
        connection.exec(
            "INSERT INTO show_bottom_items (show_id, bottom_bag_id, quantity, inventory_deducted) "
            "VALUES (1, 1, 2, 1)");
        // No date and no items: the empty-show cases use this show, and its text checklist has no
        // "Date:" line.
        exec("INSERT INTO shows (show_id, show_name) VALUES (2, 'Empty')");
    }

    // Downloads `path` and checks it is an attachment of the named kind kept in the export
    // folder with the same bytes; returns the bytes.
    std::string download(const std::string& path, const std::string& infix,
                         const std::string& extension, const std::string& show = "Friday_Live") {
        // An empty answer means no reply came back; returning "" then lets the caller's comparison
        // fail instead of reading through nothing.
        auto answer = server_.get(path);
        EXPECT_TRUE(answer);
        if (!answer) return "";
        EXPECT_EQ(answer->status, 200) << path << ": " << answer->body;
        const std::string disposition = answer->get_header_value("Content-Disposition");
        std::smatch match;
        // Matches names such as "Friday_Live_spot_list_2026-12-18_20-00-00.csv", or "..._2.csv"
        // when that name was taken. Group 1 captures the whole file name for the lookup below.
        const std::regex name("attachment; filename=\"(" + show + "_" + infix +
                              R"(_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.)" + extension + ")\"");
        EXPECT_TRUE(std::regex_match(disposition, match, name)) << disposition;
        // This is a prefix check, so a charset parameter after the media type still passes.
        EXPECT_TRUE(base::starts_with(answer->get_header_value("Content-Type"),
                                      extension == "csv" ? "text/csv" : "text/plain"));
        if (!match.empty()) {
            // The body sent must equal the file kept in the export folder; "(missing)" turns an
            // absent file into a plain mismatch.
            auto kept = base::read_file(seller_exports_folder() / match[1].str());
            EXPECT_EQ(kept.value_or("(missing)"), answer->body);
        }
        return answer->body;
    }

    // Read fresh from collection_ on each call. The tests that expect an empty log after their
    // downloads show that each test starts with no entries.
    std::vector<ActivityEntry> activity() { return get_activity_log(collection_); }

    TestServer server_;
};

TEST_F(ShowExports, ShowReportHoldsEveryItemAsStored) {
    // Rows come in item order: bag, hit, then bottom bag. The grail is typed "Collection Hit" here
    // but "Collection Grail" in the spot list and checklists. The sales and fee columns stay blank
    // because the show stores none, and the bottom bag's ID is "BOTTOM-" plus its bottom_bag_id.
    const std::string expected =
        kBom +
        "Show Name,Show Date,Platform,Show Status,Gross Sales,Platform Fees,Shipping Cost,Item "
        "Type,Bag ID,Bag Name,Brand,Franchise,Character,Condition,Quantity,Estimated Value,Storage "
        "Location,Starting Bid,Buy It Now Price,Bag Notes,Show Notes,Image Filename\r\n"
        "\"Friday, Live\",2026-12-18,Whatnot,Planning,,,,Collection Bag,LF-0001-SHOW1," +
        kMickey +
        ",Loungefly,Disney,Mickey,,12,$45,Tote A,5,,\"Zip \"\"sticks\"\"\",,mickey.jpg\r\n"
        "\"Friday, Live\",2026-12-18,Whatnot,Planning,,,,Collection Hit,LF-0002-SHOW1,'" +
        kFormula +
        ",Blue Sky Bags,,,Used - Good,1,$120,tote a,-5,,,'@mention,\r\n"
        "\"Friday, Live\",2026-12-18,Whatnot,Planning,,,,Bottom Bag,BOTTOM-1,Disney Filler,,,,"
        "Used - Good,2,$3,,,,,,\r\n";
    EXPECT_EQ(download("/seller-tools/shows/1/export-csv", "show_export", "csv"), expected);
}

TEST_F(ShowExports, WhatnotListingsAreOneRowPerItemAndLogged) {
    // Type, price, shipping profile, offerable and hazmat, then a blank condition and cost, the
    // same on all three rows. The SKU follows, which is the bag ID, and then eight blank image
    // columns.
    const std::string tail = ",Auction,1,1-2 lbs,No,Not Hazmat,,,";
    // "Blue Sky Bags" becomes "BSB" and "Used - Good" becomes "USED GOOD"; the field starts with
    // "BSB" and carries no apostrophe.
    const std::string bsb = "BSB " + kFormula + " USED GOOD";
    // There is one row per item, carrying the item's quantity (12, 1, 2), not one row per unit.
    // The bottom bag's title gets "NWOT" though its condition is "Used - Good".
    const std::string expected =
        kBom +
        "Category,Sub Category,Title,Description,Quantity,Type,Price,Shipping Profile,Offerable,"
        "Hazmat,Condition,Cost Per Item,SKU,Image URL 1,Image URL 2,Image URL 3,Image URL 4,Image "
        "URL 5,Image URL 6,Image URL 7,Image URL 8\r\n"
        "Disneyana,Loungefly,LF Mickey Mouse Mini Backpack NWT,LF Mickey Mouse Mini Backpack "
        "NWT,12" +
        tail + "LF-0001-SHOW1,,,,,,,,\r\n" + "Disneyana,Loungefly," + bsb + "," + bsb + ",1" +
        tail + "LF-0002-SHOW1,,,,,,,,\r\n" +
        "Disneyana,Loungefly,Disney Filler NWOT,Disney Filler NWOT,2" + tail +
        "BOTTOM-1,,,,,,,,\r\n";
    EXPECT_EQ(download("/seller-tools/shows/1/export-whatnot", "whatnot_auction_listings", "csv"),
              expected);
    auto log = activity();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().action_type, "Whatnot Auction Listings Export");
    // The count is of rows (3), not of units (15).
    EXPECT_EQ(log.front().details, "Exported 3 Whatnot auction listing row(s) for Friday, Live");
    EXPECT_EQ(log.front().related_show_id, 1);
}

TEST_F(ShowExports, SurpriseSetNumbersEachUnitUnderBothAddresses) {
    // Units of a multi-unit item are numbered from #001, while the grail, a single unit, gets no
    // number. 12 + 1 + 2 = 15 lines, the count the log entry names.
    std::string expected;
    for (int n = 1; n <= 12; ++n)
        expected += "LF Mickey Mouse Mini Backpack NWT #" + unit(n) + "\n";
    expected += "BSB " + kFormula + " USED GOOD\n";
    expected += "Disney Filler NWOT #001\nDisney Filler NWOT #002\n";
    // Both routes serve the same file kind with the same lines. Each download logs once, hence the
    // two entries.
    for (const char* path : {"/seller-tools/shows/1/export-surprise-set-txt",
                             "/seller-tools/shows/1/export-spot-list-txt"})
        EXPECT_EQ(download(path, "whatnot_surprise_set", "txt"), expected) << path;
    auto log = activity();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.front().action_type, "Whatnot Surprise Set Export");
    EXPECT_EQ(log.front().details,
              "Exported 15 individual Surprise Set outcome line(s) for Friday, Live");
}

TEST_F(ShowExports, SpotListNumbersUnitsInShowOrder) {
    // The four show columns are repeated on every row; the name is quoted because of its comma.
    const std::string show = ",\"Friday, Live\",2026-12-18,Whatnot,Planning,";
    std::string expected =
        kBom +
        "Spot Number,Spot Label,Copy/Paste Title,Item Title,Base Title,Item Type,Grail,Bag "
        "ID,Unit Number,Total Units From Item,Estimated Value,Brand,Franchise,Character,Condition,"
        "Storage Location,Starting Bid,Buy It Now Price,Show Name,Show Date,Platform,Show "
        "Status,Bag Notes,Show Notes,Image Filename\r\n";
    // Spot numbers run on across items, 1 to 12 for the Mickey units. Unit Number restarts with
    // each item, and Total Units repeats the item's quantity.
    for (int n = 1; n <= 12; ++n) {
        const std::string title = kMickey + " #" + unit(n);
        expected += std::to_string(n) + ",Spot " + unit(n) + "," + title + "," + title + "," +
                    kMickey + ",Collection Bag,No,LF-0001-SHOW1," + std::to_string(n) +
                    ",12,$45,Loungefly,Disney,Mickey,,Tote A,5," + show +
                    "\"Zip \"\"sticks\"\"\",,mickey.jpg\r\n";
    }
    // Spot 13 is the single grail unit: it has no "#" suffix, and all three title columns get the
    // apostrophe.
    expected += "13,Spot 013,'" + kFormula + ",'" + kFormula + ",'" + kFormula +
                ",Collection Grail,Yes,LF-0002-SHOW1,1,1,$120,Blue Sky Bags,,,Used - Good,tote "
                "a,-5," +
                show + ",'@mention,\r\n";
    // The bottom bag's units are spots 14 and 15 but units 1 and 2, titled "#001" and "#002". Its
    // blank storage location and bids leave empty fields.
    for (int n = 1; n <= 2; ++n)
        expected += std::to_string(13 + n) + ",Spot " + unit(13 + n) + ",Disney Filler #" +
                    unit(n) + ",Disney Filler #" + unit(n) +
                    ",Disney Filler,Bottom Bag,No,BOTTOM-1," + std::to_string(n) +
                    ",2,$3,,,,Used - Good,,," + show + ",,\r\n";
    EXPECT_EQ(download("/seller-tools/shows/1/export-spot-list", "spot_list", "csv"), expected);
}

TEST_F(ShowExports, PullChecklistFilesFollowShelfOrder) {
    // The Pulled column is left empty. Every row names its spot label, which ties a pulled unit
    // back to the spot list.
    std::string csv = kBom +
                      "Pulled,Storage Location,Copy/Paste Title,Item Type,Grail,Estimated "
                      "Value,Bag ID,Brand,Franchise,Character,Condition,Show Name,Spot Label,Unit "
                      "Number,Total Units From Item,Bag Notes,Show Notes\r\n";
    // A title line, a date line and two blank lines, then one "=== location ===" heading per
    // shelf.
    std::string text = "Friday, Live Pull Checklist\nDate: 2026-12-18\n\n\n=== Tote A ===\n";
    for (int n = 1; n <= 12; ++n) {
        csv += ",Tote A," + kMickey + " #" + unit(n) +
               ",Collection Bag,No,$45,LF-0001-SHOW1,Loungefly,Disney,Mickey,,\"Friday, "
               "Live\",Spot " +
               unit(n) + "," + std::to_string(n) + ",12,\"Zip \"\"sticks\"\"\",\r\n";
        // Each unit gets its own tick box; the grail below adds " GRAIL" after its name.
        text += "[ ] " + kMickey + " #" + unit(n) + " | Value: $45 | Collection Bag\n";
    }
    // "tote a" sorts with "Tote A" but is a shelf of its own in the text.
    csv += ",tote a,'" + kFormula +
           ",Collection Grail,Yes,$120,LF-0002-SHOW1,Blue Sky Bags,,,Used - Good,\"Friday, "
           "Live\",Spot 013,1,1,,'@mention\r\n";
    // The text file writes the formula name without the apostrophe that the CSV adds.
    text += "\n=== tote a ===\n[ ] " + kFormula + " GRAIL | Value: $120 | Collection Grail\n";
    // Units with no storage location come last, under this heading.
    text += "\n=== Unspecified ===\n";
    for (int n = 1; n <= 2; ++n) {
        csv += ",,Disney Filler #" + unit(n) +
               ",Bottom Bag,No,$3,BOTTOM-1,,,,Used - Good,\"Friday, Live\",Spot " + unit(13 + n) +
               "," + std::to_string(n) + ",2,,\r\n";
        text += "[ ] Disney Filler #" + unit(n) + " | Value: $3 | Bottom Bag\n";
    }
    EXPECT_EQ(download("/seller-tools/shows/1/export-pull-checklist", "pull_checklist", "csv"),
              csv);
    EXPECT_EQ(download("/seller-tools/shows/1/export-pull-checklist-txt", "pull_checklist", "txt"),
              text);
    // These two leave no activity entry.
    EXPECT_TRUE(activity().empty());
}

// Show 99 does not exist, so each export route and the checklist page answer 404 with the same
// text.
TEST_F(ShowExports, EmptyAndMissingShows) {
    for (const char* route : {"export-csv", "export-whatnot", "export-surprise-set-txt",
                              "export-spot-list-txt", "export-spot-list", "export-pull-checklist",
                              "export-pull-checklist-txt", "pull-checklist"}) {
        auto missing = server_.get(std::string("/seller-tools/shows/99/") + route);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 404) << route;
        EXPECT_EQ(missing->body, "Show not found.") << route;
    }
    // Show 2 exists but holds nothing. These two routes refuse it, while the spot list and the
    // text checklist below still produce files.
    for (const char* route : {"export-whatnot", "export-surprise-set-txt"}) {
        auto empty = server_.get(std::string("/seller-tools/shows/2/") + route);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->status, 400) << route;
        EXPECT_EQ(empty->body, "This show has no collection or bottom-bag outcomes to export.");
    }
    const std::string spot_header =
        download("/seller-tools/shows/1/export-spot-list", "spot_list", "csv");
    // Keeps the header line through its CRLF, with the leading kBom bytes; an empty show's spot
    // list must be exactly that.
    const std::string header_only = spot_header.substr(0, spot_header.find("\r\n") + 2);
    // Show 2's name, "Empty", becomes the file-name prefix.
    EXPECT_EQ(download("/seller-tools/shows/2/export-spot-list", "spot_list", "csv", "Empty"),
              header_only);
    // With no stored date, the date line is left out and only the title and one blank line remain.
    EXPECT_EQ(download("/seller-tools/shows/2/export-pull-checklist-txt", "pull_checklist", "txt",
                       "Empty"),
              "Empty Pull Checklist\n\n");
    // The two refused requests wrote no entries either.
    EXPECT_TRUE(activity().empty());

    // Without a show ID, the checklist address sends the browser to show tracking.
    auto redirect = server_.get("/seller-tools/pull-checklist");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->get_header_value("Location"), "/seller-tools/show-tracking");
}

TEST_F(ShowExports, DownloadsRefuseOtherSites) {
    auto client = server_.client();
    // This is the header a browser sends when another site starts the request. The route answers
    // 403, and nothing is logged.
    auto answer =
        client.Get("/seller-tools/shows/1/export-whatnot", {{"Sec-Fetch-Site", "cross-site"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_TRUE(activity().empty());
}

TEST_F(ShowExports, AHugeQuantityIsRefusedWithTheCapNamed) {
    // Only the grail's item is raised, to 100,000 units.
    exec("UPDATE show_items SET quantity = 100000 WHERE bag_id = 'LF-0002-SHOW1'");
    // Each of these writes or shows one line per unit. All five refuse with 422, and each body
    // must contain "100,000".
    for (const char* route :
         {"export-surprise-set-txt", "export-spot-list", "export-pull-checklist",
          "export-pull-checklist-txt", "pull-checklist"}) {
        auto answer = server_.get(std::string("/seller-tools/shows/1/") + route);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 422) << route;
        EXPECT_NE(answer->body.find("100,000"), std::string::npos) << route;
    }
    std::error_code error;
    // Either the folder is empty, or it does not exist, which sets error. Both mean that no file
    // was written before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(seller_exports_folder(), error) || error);
    EXPECT_TRUE(activity().empty());
    // The listings are one row per item, so the quantity only shows as a number.
    auto listings = server_.get("/seller-tools/shows/1/export-whatnot");
    ASSERT_TRUE(listings);
    EXPECT_EQ(listings->status, 200);
    EXPECT_NE(listings->body.find(",100000,Auction,"), std::string::npos);
}

TEST_F(ShowExports, AFailedWriteSendsNoFileAndLogsNothing) {
    // Something that is not a folder where the export folder belongs.
    std::filesystem::create_directories(output_folder());
    // Writing text there leaves a regular file at the folder's path, so creating the folder, and
    // so every write, fails.
    std::ofstream(seller_exports_folder()) << "not a folder";
    // Each route must answer 500 with no attachment header and a body saying nothing was exported;
    // none of them may log.
    for (const char* route : {"export-whatnot", "export-surprise-set-txt", "export-spot-list"}) {
        auto answer = server_.get(std::string("/seller-tools/shows/1/") + route);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500) << route;
        EXPECT_TRUE(answer->get_header_value("Content-Disposition").empty()) << route;
        EXPECT_NE(answer->body.find("Nothing was exported"), std::string::npos) << route;
    }
    EXPECT_TRUE(activity().empty());
}

TEST_F(ShowExports, FilesWithTheSameNameNeverReplaceOneAnother) {
    // Two shows whose names clean to the same text, exported within the same second.
    EXPECT_EQ(export_file_name("Friday, Live!", "spot_list", "2026-12-18_20-00-00", "csv"),
              "Friday_Live_spot_list_2026-12-18_20-00-00.csv");
    // A name made only of spaces falls back to "default_collection".
    EXPECT_EQ(export_file_name("  ", "spot_list", "2026-12-18_20-00-00", "csv"),
              "default_collection_spot_list_2026-12-18_20-00-00.csv");
    // A 300-character name is cut to 100 characters, and "_x_s.csv" adds 8.
    EXPECT_EQ(export_file_name(std::string(300, 'a'), "x", "s", "csv").size(), 100u + 8);
    std::vector<std::filesystem::path> written;
    // The same name is written three times. Every file is kept: the second gets "_2", the third
    // "_3", and the first keeps its own content.
    for (const char* content : {"first", "second", "third"}) {
        ExportFile file = write_export_file("Friday_Live_spot_list_2026-12-18_20-00-00.csv",
                                            [&](std::ostream& out) { out << content; });
        ASSERT_TRUE(file.ok()) << file.error;
        written.push_back(file.path);
    }
    EXPECT_EQ(written[0].filename(), "Friday_Live_spot_list_2026-12-18_20-00-00.csv");
    EXPECT_EQ(written[1].filename(), "Friday_Live_spot_list_2026-12-18_20-00-00_2.csv");
    EXPECT_EQ(written[2].filename(), "Friday_Live_spot_list_2026-12-18_20-00-00_3.csv");
    EXPECT_EQ(base::read_file(written[0]), "first");
    EXPECT_EQ(base::read_file(written[2]), "third");
}

TEST_F(ShowExports, ChecklistPageGroupsByExactLocation) {
    SQLite::Database connection = db();
    // Builds the page's view straight from the stored show, items and bottom items, without going
    // through the server.
    auto show = get_show(connection, 1);
    nlohmann::json view = pull_checklist_view(*show, get_show_items(connection, 1),
                                              get_show_bottom_items(connection, 1));
    // Groups are exact, case-sensitive locations in shelf order, with the blank one named
    // "Unspecified"; location_index is each group's position.
    const auto& groups = view["grouped_locations"];
    ASSERT_EQ(groups.size(), 3u);
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"Tote A", 12}, {"tote a", 1}, {"Unspecified", 2}};
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i]["location"], expected[i].first);
        EXPECT_EQ(groups[i]["quantity"], expected[i].second);
        EXPECT_EQ(groups[i]["location_index"], i);
    }
    // item_index counts from 0 within the group, while unit_number counts from 1, so the twelfth
    // Mickey unit has 11 and 12.
    EXPECT_EQ(groups[0]["items"][11]["unit_number"], 12);
    EXPECT_EQ(groups[0]["items"][11]["item_index"], 11);
    // 12 units at $45 make $540.00. The totals add the grail's $120 and two fillers at $3, giving
    // $666.00 over 15 units.
    EXPECT_EQ(groups[0]["estimated_value"], "$540.00");
    EXPECT_EQ(groups[2]["items"][0]["bag_id"], "BOTTOM-1");
    EXPECT_EQ(view["total_quantity"], 15);
    EXPECT_EQ(view["total_value"], "$666.00");
    // The "Unspecified" group counts as a location.
    EXPECT_EQ(view["storage_location_count"], 3);
    EXPECT_EQ(view["collection_units"], 13);
    EXPECT_EQ(view["bottom_units"], 2);
    EXPECT_EQ(view["grail_units"], 1);

    auto page = server_.get("/seller-tools/shows/1/pull-checklist");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The heading's id follows location_index, so "tote a" at index 1 gets "location-1".
    EXPECT_NE(page->body.find("<h2 id=\"location-1\">tote a</h2>"), std::string::npos);
    // The units travel as page data, in shelf order: the twelfth Mickey unit before the grail.
    const size_t twelfth = page->body.find("[\"LF-0001-SHOW1\",12,12,");
    EXPECT_NE(twelfth, std::string::npos);
    EXPECT_LT(twelfth, page->body.find("[\"LF-0002-SHOW1\",1,1,"));
}

}  // namespace
}  // namespace quorlin

// The seller routes as the browser uses them: creating shows and templates, the pages, the 404
// answers, the restore point taken before units move, and bottom bag upkeep.

#include <gtest/gtest.h>

#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/values.h"
#include "store/restore_points.h"
#include "tests/seller/seller_fixture.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using Form = httplib::MultipartFormDataItems;
using testing::SellerTest;
using testing::TestServer;

// Builds an ordinary text form field, with no filename or content type.
httplib::MultipartFormData field(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}
// A single confirmed=1 field, posted with the actions that ask for confirmation.
const Form kConfirmed = {field("confirmed", "1")};

class SellerRoutes : public SellerTest {
  protected:
    TestServer server_;

    std::string location(const httplib::Result& result) {
        // Returns the redirect target. A missing header gives an empty string, and a failed
        // request gives the marker.
        return result ? result->get_header_value("Location") : "(no answer)";
    }
    // Reads one shows column as text, so numbers compare as strings such as "40". NULL gives ""
    // and a missing row gives "(no row)".
    std::string show_text(long long show_id, const std::string& column) {
        SQLite::Database connection = db();
        SQLite::Statement query(connection, "SELECT " + column + " FROM shows WHERE show_id = ?");
        query.bind(1, static_cast<int64_t>(show_id));
        if (!query.executeStep()) return "(no row)";
        return query.getColumn(0).isNull() ? "" : query.getColumn(0).getString();
    }
    std::vector<std::string> activity() {
        std::vector<std::string> types;
        // Reads the log newest first. The tests rely on that order when they read front() as the
        // last action.
        for (const ActivityEntry& entry : get_activity_log(active_collection()))
            types.push_back(entry.action_type);
        return types;
    }
};

// A name made only of spaces counts as blank. The post is sent back to /seller-tools with a query
// string and no show row is written.
TEST_F(SellerRoutes, NewShowsTakeTheirTemplateOrNothingWithoutAName) {
    auto blank = server_.post("/seller-tools/shows/new", {field("show_name", "   ")});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->status, 302);
    EXPECT_TRUE(base::starts_with(location(blank), "/seller-tools?"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM shows"), 0);

    server_.post("/seller-tools/templates/new",
                 {field("template_name", "Big Friday"), field("target_spots", "40"),
                  field("target_hits", "10"), field("target_bottom", ""),
                  field("target_revenue", "$900"), field("notes", "Open with grails.")});
    // The name is trimmed and the empty platform falls back to a default. The template's targets
    // are copied, with its empty target_bottom stored as 0. The template's notes are appended
    // under a "Template strategy:" heading.
    auto made = server_.post("/seller-tools/shows/new",
                             {field("show_name", " Friday "), field("platform", ""),
                              field("notes", "Bring tape"), field("template_id", "1")});
    EXPECT_EQ(location(made), "/seller-tools/shows/1");
    EXPECT_EQ(show_text(1, "show_name"), "Friday");
    EXPECT_EQ(show_text(1, "platform"), "Whatnot");
    EXPECT_EQ(show_text(1, "show_status"), "Planning");
    EXPECT_EQ(show_text(1, "template_id"), "1");
    EXPECT_EQ(show_text(1, "target_spots"), "40");
    EXPECT_EQ(show_text(1, "target_bottom"), "0");
    EXPECT_EQ(show_text(1, "target_revenue"), "$900");
    EXPECT_EQ(show_text(1, "notes"), "Bring tape\n\nTemplate strategy:\nOpen with grails.");

    // A template number that names nothing, or is no number, gives a show without targets.
    for (const char* id : {"7", "1x", ""}) {
        auto plain = server_.post("/seller-tools/shows/new",
                                  {field("show_name", "Plain"), field("template_id", id)});
        // Reads the new show's id from the last path segment of the redirect; for example,
        // "/seller-tools/shows/3" gives 3.
        const long long show = std::stoll(location(plain).substr(location(plain).rfind('/') + 1));
        EXPECT_EQ(show_text(show, "template_id"), "") << id;
        EXPECT_EQ(show_text(show, "target_spots"), "0") << id;
    }
}

TEST_F(SellerRoutes, TemplatesAreKeptAndMadeIntoShows) {
    server_.post("/seller-tools/templates/new", {field("template_name", ""), field("notes", "n")});
    // An empty template name becomes "Untitled Template", and targets that are not sent become 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_templates WHERE template_name = 'Untitled "
                    "Template' AND target_spots = 0 AND target_hits = 0 AND target_grails = 0"),
              1);
    // target_grails is set directly because the update form below does not send it. The check
    // after the update shows that unsent fields keep their values.
    exec("UPDATE show_templates SET target_grails = 3");
    server_.post("/seller-tools/templates/1/update",
                 {field("template_name", "Weekly"), field("target_spots", "abc"),
                  field("target_hits", ""), field("notes", "Strategy")});
    // The expected values show how the update treats bad targets: "abc" for target_spots is stored
    // as 1, and an empty target_hits is stored as 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_templates WHERE template_name = 'Weekly' AND "
                    "target_spots = 1 AND target_hits = 0 AND target_grails = 3"),
              1);

    server_.post("/seller-tools/templates/1/set-default", kConfirmed);
    // The copy is made from the default template, but it must not be default itself. It keeps
    // target_grails.
    auto copy = server_.post("/seller-tools/templates/1/duplicate", kConfirmed);
    EXPECT_EQ(location(copy), "/seller-tools/templates?flash=template-copied");
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_templates WHERE template_name = 'Weekly Copy' AND "
                    "is_default = 0 AND target_grails = 3"),
              1);
    server_.post("/seller-tools/templates/2/set-default", kConfirmed);
    // This count() call reads an id, not a count. The only default is template 2, so setting a new
    // default clears the old one.
    EXPECT_EQ(count("SELECT template_id FROM show_templates WHERE is_default = 1"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_templates WHERE is_default = 1"), 1);
    server_.post("/seller-tools/templates/clear-default", kConfirmed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_templates WHERE is_default = 1"), 0);

    // With an empty name, the show is called "<template name> Show", dated today, and its notes
    // start with the template's name. target_grails is not copied, even though the template holds
    // 3.
    auto show = server_.post("/seller-tools/templates/1/create-show", {field("show_name", "")});
    EXPECT_EQ(location(show), "/seller-tools/shows/1");
    EXPECT_EQ(show_text(1, "show_name"), "Weekly Show");
    EXPECT_EQ(show_text(1, "show_date"), today_string());
    EXPECT_EQ(show_text(1, "notes"), "Created from template: Weekly\n\nStrategy");
    EXPECT_EQ(show_text(1, "target_grails"), "0");

    server_.post("/seller-tools/templates/1/delete", kConfirmed);
    // Deleting the template leaves template_id on the show that was made from it.
    EXPECT_EQ(show_text(1, "template_id"), "1");  // shows keep the number

    auto page = server_.get("/seller-tools/templates");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Weekly Copy"), std::string::npos);
}

// Checks that every show and template action on ids that do not exist answers 404 with a plain
// message, and writes no rows and no activity.
TEST_F(SellerRoutes, MissingShowsAndTemplatesAnswer404) {
    const std::pair<const char*, const char*> posts[] = {
        {"/seller-tools/shows/9/update-tracking", "Show not found."},
        {"/seller-tools/shows/9/reconcile-inventory", "Show not found."},
        {"/seller-tools/shows/9/add-items", "Show not found."},
        {"/seller-tools/shows/9/add-bottom-items", "Show not found."},
        {"/seller-tools/shows/9/update-item/LF-0001-SHOW9", "Show not found."},
        {"/seller-tools/shows/9/remove-item/LF-0001-SHOW9", "Show not found."},
        {"/seller-tools/shows/9/delete", "Show not found."},
        {"/seller-tools/shows/99999999999999999999999/delete", "Show not found."},
        {"/seller-tools/templates/9/update", "Template not found."},
        {"/seller-tools/templates/9/duplicate", "Template not found."},
        {"/seller-tools/templates/9/set-default", "Template not found."},
        {"/seller-tools/templates/9/create-show", "Template not found."},
    };
    for (auto [path, text] : posts) {
        auto result = server_.post(path, kConfirmed);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_EQ(result->body, text) << path;
    }
    auto page = server_.get("/seller-tools/shows/9");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    // Neither the failed posts nor the failed page request may create a show or log any activity.
    EXPECT_EQ(count("SELECT COUNT(*) FROM shows"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), 0);

    // The tracking page still answers 200 when there are no shows.
    auto tracking = server_.get("/seller-tools/show-tracking");
    ASSERT_TRUE(tracking);
    EXPECT_EQ(tracking->status, 200);
}

TEST_F(SellerRoutes, CompletingTakesARestorePointThenSellsTheShow) {
    add_bag("LF-0001", "5");
    const long long show = add_show("Friday");
    // Adding moves 2 of the 5 units into a split row named with the show's suffix.
    server_.post("/seller-tools/shows/1/add-items",
                 {field("bag_ids", "LF-0001"), field("qty_LF-0001", "2")});
    EXPECT_EQ(qty("LF-0001-SHOW1"), 2);

    auto done = server_.post("/seller-tools/shows/1/update-tracking",
                             {field("show_status", "Completed"), field("gross_sales", "$120"),
                              field("platform_fees", "$12"), field("shipping_cost", "$8")});
    // The redirect carries a flash note with a one-time token in the query.
    EXPECT_TRUE(base::starts_with(location(done), "/seller-tools/shows/1?flash=note&flash_token="));
    EXPECT_EQ(text("LF-0001-SHOW1", "status"), "Sold");
    // 5 units minus the 2 that were sold leaves 3 in the source bag.
    EXPECT_EQ(qty("LF-0001"), 3);
    const std::string completed_at = show_text(show, "completed_at");
    EXPECT_FALSE(completed_at.empty());
    // Completion takes exactly one restore point, of type "Before Show Completion", labelled with
    // the show's name.
    EXPECT_EQ(get_restore_points(active_collection()).size(), 1u);
    EXPECT_EQ(get_restore_points(active_collection())[0].action_type, "Before Show Completion");
    EXPECT_EQ(get_restore_points(active_collection())[0].label, "Before completing show Friday");
    const auto types = activity();
    // The completion is logged last, after the entry that marks the show's items.
    EXPECT_EQ(types.front(), "Show Completed");
    EXPECT_NE(std::find(types.begin(), types.end(), "Show Items Marked"), types.end());

    // Saving again keeps the first completion time; moving away keeps it too.
    server_.post("/seller-tools/shows/1/update-tracking",
                 {field("show_status", "Archived"), field("gross_sales", "$120"),
                  field("platform_fees", "$12"), field("shipping_cost", "$8")});
    // Moving on to Archived must not overwrite the first completion time.
    EXPECT_EQ(show_text(show, "completed_at"), completed_at);
    EXPECT_EQ(show_text(show, "show_status"), "Archived");
    EXPECT_EQ(activity().front(), "Show Tracking Updated");

    auto page = server_.get("/seller-tools/shows/1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("$120.00"), std::string::npos);  // gross sales
    // Net sales are $120 − $12 − $8 = $100.
    EXPECT_NE(page->body.find("$100.00"), std::string::npos);  // net sales
}

TEST_F(SellerRoutes, NothingMovesWhenTheRestorePointCannotBeMade) {
    add_bag("LF-0001", "5");
    add_show("Friday");
    server_.post("/seller-tools/shows/1/add-items",
                 {field("bag_ids", "LF-0001"), field("qty_LF-0001", "2")});
    // Undoes the deduction made by add-items: the split row keeps 2, while the source goes back to
    // 5 and the item is marked as not deducted. Reconcile and delete then both have units they
    // would move.
    exec("UPDATE show_items SET inventory_deducted = 0");
    exec("UPDATE bags SET quantity = 5 WHERE bag_id = 'LF-0001'");
    // The restore point folder cannot be made: a file stands in its place.
    fs::create_directories(restore_points_folder().parent_path());
    fs::remove_all(restore_points_folder());
    testing::write_text(restore_points_folder(), "not a folder");

    // Both actions must refuse to proceed without a restore point, and send the user back to the
    // show with a note.
    for (const char* path :
         {"/seller-tools/shows/1/reconcile-inventory", "/seller-tools/shows/1/delete"}) {
        auto result = server_.post(path, kConfirmed);
        EXPECT_TRUE(base::starts_with(location(result), "/seller-tools/shows/1?flash=note"))
            << path;
    }
    // Units, the show row and the not-deducted flag are all unchanged after both refusals.
    EXPECT_EQ(qty("LF-0001"), 5);
    EXPECT_EQ(qty("LF-0001-SHOW1"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM shows"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_items WHERE inventory_deducted = 0"), 1);

    // A third delete is followed to its page, to read the flash text and check that it uses the
    // error style.
    auto page = server_.get(location(server_.post("/seller-tools/shows/1/delete", kConfirmed)));
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("restore point could not be made"), std::string::npos);
    EXPECT_NE(page->body.find("message error"), std::string::npos);
}

// Checks which bags the show page offers, in what order, and how names that contain markup or a
// stray byte reach the embedded JSON.
TEST_F(SellerRoutes, TheShowPageOffersBagsAsEscapedDataGrailsFirst) {
    add_bag("LF-0001", "2", "General Inventory", "franchise = CAST(X'4D6963FF6B6579' AS TEXT)");
    // A grail whose name closes the script tag, in Personal Collection rather than General
    // Inventory.
    add_bag("LF-0002", "1", "Personal Collection", "bag_name = '</script><b>x', is_grail = 1");
    add_bag("LF-0003", "1", "Sold");
    add_bag("LF-0004", "3", "General Inventory", "estimated_value = '$90'");
    add_show("Friday");
    add_bottom("Mystery <Box>", 2);
    // No qty field is sent. The split row this creates must appear on the page (checked below) but
    // not in the offered rows.
    server_.post("/seller-tools/shows/1/add-items", {field("bag_ids", "LF-0001")});
    auto page = server_.get("/seller-tools/shows/1");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    // The offered bags are read from the JSON in this script element, which ends at the first
    // "</script>" after the marker. That is why a bag name must never carry that literal into the
    // page.
    const std::string marker = "<script type=\"application/json\" id=\"available-bags\">";
    const size_t start = page->body.find(marker);
    ASSERT_NE(start, std::string::npos);
    const size_t end = page->body.find("</script>", start);
    auto data = nlohmann::json::parse(
        page->body.substr(start + marker.size(), end - start - marker.size()));
    std::vector<std::string> ids;
    // Each row is an array; index 0 is the bag id and index 1 is the name.
    for (const auto& row : data["rows"]) ids.push_back(row[0]);
    // Sold rows are not offered, nor the split row of this show; grails first, then by value.
    EXPECT_EQ(ids, (std::vector<std::string>{"LF-0002", "LF-0004", "LF-0001"}));
    // The name survives parsing intact, yet the check two lines down proves that its raw form
    // never reaches the HTML, so it is escaped inside the JSON.
    EXPECT_EQ(data["rows"][0][1], "</script><b>x");
    EXPECT_EQ(data["rows"][2][3], "Mic\xEF\xBF\xBDkey");  // a stray byte from an old file
    EXPECT_EQ(page->body.find("<b>x"), std::string::npos);
    // The bottom bag's title is HTML-escaped in the page.
    EXPECT_NE(page->body.find("Mystery &lt;Box&gt;"), std::string::npos);
    EXPECT_NE(page->body.find("LF-0001-SHOW1"), std::string::npos);
}

TEST_F(SellerRoutes, BottomBagsAreKeptWithoutMakingUnits) {
    // A title of only a space counts as blank. The post is redirected with a query string and no
    // row is stored.
    auto blank = server_.post("/seller-tools/bottom-bags/add", {field("title", " ")});
    EXPECT_TRUE(base::starts_with(location(blank), "/seller-tools/bottom-bags?"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM bottom_bags"), 0);

    server_.post(
        "/seller-tools/bottom-bags/add",
        {field("title", "Mystery"), field("quantity", "0"), field("estimated_value", "$4")});
    EXPECT_EQ(bottom_qty(1), 1);  // a new bottom bag has at least one unit

    add_show("Friday");
    // Asks for 3 units while 1 is on hand. The bottom bag ends at 0 and never goes below it.
    server_.post("/seller-tools/shows/1/add-bottom-items",
                 {field("bottom_bag_ids", "1"), field("bottom_qty_1", "3")});
    EXPECT_EQ(bottom_qty(1), 0);
    // Saving the notes of the exhausted bottom bag keeps it at 0.
    server_.post("/seller-tools/bottom-bags/1/update",
                 {field("title", "Mystery"), field("quantity", "0"), field("notes", "reorder")});
    EXPECT_EQ(bottom_qty(1), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bottom_bags WHERE notes = 'reorder'"), 1);
    // A negative quantity is stored as 1.
    server_.post("/seller-tools/bottom-bags/1/update",
                 {field("title", "Mystery"), field("quantity", "-3")});
    EXPECT_EQ(bottom_qty(1), 1);

    // The long path and the short path serve the same page.
    for (const char* path : {"/seller-tools/bottom-bags", "/bottom-bags"}) {
        auto page = server_.get(path);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("Bottom Bag Types"), std::string::npos);
    }

    // A bag is added before the delete so the test can show that deleting a bottom bag leaves bag
    // units alone. The delete also removes the bottom bag's show entries.
    add_bag("LF-0001", "4");
    server_.post("/seller-tools/bottom-bags/1/delete", kConfirmed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bottom_bags"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_bottom_items"), 0);
    EXPECT_EQ(qty("LF-0001"), 4);
}

TEST_F(SellerRoutes, SavingAnItemComesBackToItAndSaysWhyItsQuantityWasCut) {
    add_bag("LF-0001", "5");
    add_show("Friday");
    server_.post("/seller-tools/shows/1/add-items",
                 {field("bag_ids", "LF-0001"), field("qty_LF-0001", "2")});
    const std::string saved = location(
        server_.post("/seller-tools/shows/1/update-item/LF-0001-SHOW1", {field("quantity", "9")}));
    EXPECT_TRUE(base::starts_with(saved, "/seller-tools/shows/1?flash=note&flash_token=")) << saved;
    // The fragment makes the browser return to the saved item.
    EXPECT_TRUE(saved.ends_with("#item-LF-0001-SHOW1")) << saved;
    // The page the address leads to says why, and holds the item it returns to.
    auto page = server_.get(saved.substr(0, saved.find('#')));
    EXPECT_NE(page->body.find("quantity 5 (only 5 on hand)."), std::string::npos);
    EXPECT_NE(page->body.find("id=\"item-LF-0001-SHOW1\""), std::string::npos);
}

}  // namespace
}  // namespace quorlin

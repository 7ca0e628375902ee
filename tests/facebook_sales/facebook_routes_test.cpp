// The sales list routes as the browser uses them: creating lists with their headline and banner,
// the settings and branding forms, the banner route's refusals, adding and returning bags, and
// the 404 answers for a list that is gone.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "facebook_sales/facebook_banners.h"
#include "ground/data_folder.h"
#include "store/restore_points.h"
#include "tests/facebook_sales/facebook_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using Form = httplib::MultipartFormDataItems;
using testing::FacebookTest;
using testing::TestServer;

// A plain text field, with no filename and no content type.
httplib::MultipartFormData field(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}
// Every file goes out as octet-stream, so the server must judge a picture by its bytes, not by the
// declared type or the name.
httplib::MultipartFormData file(const std::string& name, const std::string& content,
                                const std::string& filename) {
    return {name, content, filename, "application/octet-stream"};
}

class FacebookRoutes : public FacebookTest {
  protected:
    TestServer server_;

    // Reads one column of a list. "(no row)" for a missing list and "" for NULL keep those two
    // cases apart in assertions.
    std::string list_text(long long id, const std::string& column) {
        SQLite::Database connection = db();
        SQLite::Statement query(
            connection, "SELECT " + column + " FROM facebook_sales_lists WHERE fb_list_id = ?");
        query.bind(1, static_cast<int64_t>(id));
        if (!query.executeStep()) return "(no row)";
        return query.getColumn(0).isNull() ? "" : query.getColumn(0).getString();
    }
    // Collects the action types from the active collection's log, in the order the log returns
    // them.
    std::vector<std::string> activity() {
        std::vector<std::string> types;
        for (const ActivityEntry& entry : get_activity_log(active_collection()))
            types.push_back(entry.action_type);
        return types;
    }
    // Checks every Content-Security-Policy header, since a response can carry more than one.
    bool has_sandbox(const httplib::Result& answer) {
        for (auto [it, end] = answer->headers.equal_range("Content-Security-Policy"); it != end;
             ++it)
            if (it->second == "sandbox") return true;
        return false;
    }
};

// A blank name, headline and list date get defaults and the seller name is trimmed. An empty
// shipping field is stored as 1.
TEST_F(FacebookRoutes, CreatingAListTakesItsHeadlineAndBanner) {
    auto made = server_.post(
        "/seller-tools/facebook-sales/new",
        {field("list_name", "  "), field("seller_name", " Ava "), field("sale_headline", "  "),
         field("price_includes_shipping", ""), field("list_date", ""),
         file("banner_image", testing::image_bytes("PNG"), "logo.gif")});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 302);
    EXPECT_TRUE(base::starts_with(made->get_header_value("Location"),
                                  "/seller-tools/facebook-sales/1?flash=fb-created"));
    EXPECT_EQ(list_text(1, "list_name"), "Facebook Sales List");
    EXPECT_EQ(list_text(1, "seller_name"), "Ava");
    EXPECT_EQ(list_text(1, "sale_headline"), "BAGS FOR SALE");
    EXPECT_EQ(list_text(1, "layout_mode"), "feed");
    EXPECT_EQ(list_text(1, "price_includes_shipping"), "1");
    EXPECT_FALSE(list_text(1, "list_date").empty());
    // A picture sent as logo.gif is stored under a .png name, its bytes unchanged.
    const std::string banner = list_text(1, "banner_image");
    EXPECT_TRUE(base::starts_with(banner, "fb_banner_")) << banner;
    EXPECT_TRUE(banner.ends_with(".png")) << banner;
    EXPECT_EQ(base::read_file(facebook_banners_folder() / banner), testing::image_bytes("PNG"));
    EXPECT_EQ(activity().front(), "Facebook Sales List Created");

    auto image = server_.get("/seller-tools/facebook-sales/1/branding-image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    // The banner is served without caching and under a sandbox policy.
    EXPECT_EQ(image->get_header_value("Cache-Control"), "no-store");
    EXPECT_TRUE(has_sandbox(image));

    // A file that is no picture is not stored, and the page says so.
    auto text_banner = server_.post(
        "/seller-tools/facebook-sales/new",
        {field("list_name", "Second"), file("banner_image", "<script>alert(1)</script>", "a.png")});
    ASSERT_TRUE(text_banner);
    EXPECT_NE(text_banner->get_header_value("Location").find("fb-banner-ignored"),
              std::string::npos);
    // The list is still made: list 2 exists with an empty banner rather than "(no row)".
    EXPECT_EQ(list_text(2, "banner_image"), "");
}

TEST_F(FacebookRoutes, AHeadlineOverSixtyCharactersSavesNothing) {
    const std::string long_headline(61, 'H');
    std::string wide;  // sixty characters of three bytes each are fine
    for (int i = 0; i < 60; ++i) wide += "\xE2\x98\x85";
    auto refused =
        server_.post("/seller-tools/facebook-sales/new",
                     {field("list_name", "Too long"), field("sale_headline", long_headline),
                      file("banner_image", testing::image_bytes("PNG"), "b.png")});
    ASSERT_TRUE(refused);
    // A refused headline stops the whole request before anything is written.
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(refused->body, kSaleHeadlineTooLong);
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_lists"), 0);
    std::error_code error;
    // The banner sent with the refused form leaves no file: the folder is missing or empty.
    EXPECT_FALSE(std::filesystem::exists(facebook_banners_folder(), error) &&
                 !std::filesystem::is_empty(facebook_banners_folder(), error));

    const long long id = add_list();
    const std::string path = "/seller-tools/facebook-sales/" + std::to_string(id);
    auto settings = server_.post(path + "/update-settings",
                                 {field("sale_headline", long_headline), field("notes", "x")});
    EXPECT_EQ(settings->status, 422);
    // The notes sent alongside the long headline were not saved either.
    EXPECT_EQ(list_text(id, "notes"), "");

    auto wide_ok = server_.post(path + "/update-settings", {field("sale_headline", wide)});
    EXPECT_EQ(wide_ok->status, 302);
    // The sixty three-byte characters are saved exactly as sent.
    EXPECT_EQ(list_text(id, "sale_headline"), wide);
}

// Fields left out of the form keep their stored values, while a field sent empty, such as
// group_name, clears its value.
TEST_F(FacebookRoutes, SettingsKeepWhatTheFormDoesNotCarry) {
    const long long id = add_list("Keep");
    const std::string path = "/seller-tools/facebook-sales/" + std::to_string(id);
    server_.post(path + "/update-settings",
                 {field("sale_headline", "Summer"), field("seller_name", "Bo"),
                  field("group_name", "Loungefly Fans"), field("layout_mode", "Detailed")});
    auto saved = server_.post(path + "/update-settings",
                              {field("layout_mode", "grid"), field("group_name", "")});
    EXPECT_EQ(saved->status, 302);
    EXPECT_EQ(list_text(id, "sale_headline"), "Summer");
    EXPECT_EQ(list_text(id, "seller_name"), "Bo");
    EXPECT_EQ(list_text(id, "group_name"), "");
    // 'grid' is not a layout name, so it falls back to compact.
    EXPECT_EQ(list_text(id, "layout_mode"), "compact");
    EXPECT_EQ(list_text(id, "list_name"), "Keep");
}

// Each refusal must leave the saved branding as it was. The cases are a missing file, a GIF header
// with broken data, a readable GIF (refused like the broken one) and an unknown action.
TEST_F(FacebookRoutes, BrandingIsReplacedOnlyByARealPicture) {
    const long long id = add_list();
    const std::string path = "/seller-tools/facebook-sales/" + std::to_string(id);
    struct Case {
        Form form;
        int status;
        std::string body;
    } cases[] = {
        {{field("action", "replace")}, 422, "Choose a seller logo or banner image first."},
        {{field("action", "replace"), file("banner_image", "GIF89a broken", "x.png")},
         422,
         "The selected file is not a readable image. Your saved branding was not changed."},
        {{field("action", "replace"), file("banner_image", testing::image_bytes("GIF"), "x.gif")},
         422,
         "The selected file is not a readable image. Your saved branding was not changed."},
        {{field("action", "shuffle")}, 400, "Unknown branding action."},
    };
    for (const Case& c : cases) {
        auto answer = server_.post(path + "/branding", c.form);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.body;
        EXPECT_EQ(answer->body, c.body);
    }
    EXPECT_EQ(list_text(id, "banner_image"), "");

    // A readable JPEG replaces the empty branding and redirects with branding_updated=1.
    auto replaced = server_.post(
        path + "/branding",
        {field("action", "replace"), file("banner_image", testing::image_bytes("JPEG"), "L.JPG")});
    EXPECT_EQ(replaced->status, 302);
    EXPECT_TRUE(
        base::starts_with(replaced->get_header_value("Location"), path + "?branding_updated=1"));
    const std::string banner = list_text(id, "banner_image");
    // The upper-case .JPG name is stored with a lower-case .jpg extension.
    EXPECT_TRUE(banner.ends_with(".jpg")) << banner;

    server_.post(path + "/branding", {field("action", "remove")});
    EXPECT_EQ(list_text(id, "banner_image"), "");
    // Removing clears the column but leaves the file on disk.
    EXPECT_TRUE(std::filesystem::exists(facebook_banners_folder() / banner));
    auto none = server_.get(path + "/branding-image");
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(none->body, "No custom seller branding.");
}

// Each stored name points outside the folder, into a subfolder or at nothing. Every one answers
// 404 with the same body, unlike a list without branding.
TEST_F(FacebookRoutes, AStoredBannerNameNeverLeavesTheBannerFolder) {
    const long long id = add_list();
    const std::string path = "/seller-tools/facebook-sales/" + std::to_string(id);
    std::filesystem::create_directories(facebook_banners_folder() / "inner");
    // These files exist, so a 404 shows the name was refused, not that the file was missing.
    base::write_file_atomically(facebook_banners_folder() / "inner" / "b.png", "x");
    base::write_file_atomically(output_folder() / "secret.png", "secret");
    base::write_file_atomically(settings_file(), "{}");
    for (const std::string name : {"../secret.png", "inner/b.png", "/etc/passwd", "..",
                                   "../../settings.json", "missing.png"}) {
        SCOPED_TRACE(name);
        // The update has no WHERE clause, so it sets the banner of the single list made above.
        exec("UPDATE facebook_sales_lists SET banner_image = '" + name + "'");
        auto answer = server_.get(path + "/branding-image");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->body, "Seller branding image unavailable.");
    }
    auto missing = server_.get("/seller-tools/facebook-sales/999/branding-image");
    // A list that does not exist answers with the no-branding message, not the unavailable one.
    EXPECT_EQ(missing->body, "No custom seller branding.");
}

TEST_F(FacebookRoutes, ListingAndReturningThroughThePage) {
    add_bag("LF-0001", "5");
    add_bag("LF-0002", "1");  // no quantity posted: one unit, here the whole row
    const long long id = add_list("Weekend");
    const std::string path = "/seller-tools/facebook-sales/" + std::to_string(id);
    // Bags come as repeated bag_ids fields, with each bag's quantity, price, shipping and notes in
    // fields suffixed by its id. The unknown LF-0404 is counted as skipped.
    auto added = server_.post(
        path + "/add-items",
        {field("bag_ids", "LF-0001"), field("qty_LF-0001", "2"), field("price_LF-0001", "$60"),
         field("shipping_LF-0001", "$8"), field("notes_LF-0001", "tags on"),
         field("bag_ids", "LF-0002"), field("bag_ids", "LF-0404")});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 302);
    // The redirect carries the counts: 2 bags, 3 units (2 + 1) and 1 skipped.
    EXPECT_EQ(added->get_header_value("Location"),
              path + "?flash=fb-listed&flash_bags=2&flash_units=3&flash_skipped=1");
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty("LF-0001-FB" + std::to_string(id)), 2);
    EXPECT_EQ(text("LF-0002", "status"), "Facebook Listed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items WHERE sale_price = '$60' AND "
                    "shipping_price = '$8' AND item_notes = 'tags on'"),
              1);

    auto page = server_.get(path + "?flash=fb-listed&flash_bags=2&flash_units=3&flash_skipped=1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The page turns the flash parameters into its message.
    EXPECT_NE(page->body.find("Listed 3 units of 2 bags. 1 bag was not listed"), std::string::npos);
    EXPECT_NE(page->body.find("LF-0001-FB" + std::to_string(id)), std::string::npos);
    // The page shows its feed page and links its export.
    EXPECT_NE(page->body.find(path + "/preview-image?page=1"), std::string::npos);
    // Two items fit on one feed page, so no second preview link appears.
    EXPECT_EQ(page->body.find(path + "/preview-image?page=2"), std::string::npos);
    EXPECT_NE(page->body.find(path + "/export-image"), std::string::npos);

    // Each item action posts confirmed=1.
    auto sold = server_.post(path + "/mark-sold/LF-0002", {field("confirmed", "1")});
    EXPECT_EQ(sold->status, 302);
    EXPECT_EQ(text("LF-0002", "status"), "Sold");
    auto again = server_.post(path + "/mark-available/LF-0002", {field("confirmed", "1")});
    EXPECT_EQ(again->status, 302);
    EXPECT_EQ(text("LF-0002", "status"), "Facebook Listed");
    auto removed = server_.post(path + "/remove-item/LF-0002", {field("confirmed", "1")});
    // The return redirect names the bag and the 1 unit moved back.
    EXPECT_EQ(removed->get_header_value("Location"),
              path + "?flash=fb-returned&flash_id=LF-0002&flash_units=1");
    // The whole-listed row goes back to General Inventory after the return.
    EXPECT_EQ(text("LF-0002", "status"), "General Inventory");
    auto lists = server_.get("/seller-tools/facebook-sales");
    EXPECT_EQ(lists->status, 200);
    EXPECT_NE(lists->body.find("Weekend"), std::string::npos);
    // Each of the three moves leaves its own entry in the activity log.
    const auto types = activity();
    for (const char* type :
         {"Facebook Inventory Listed", "Facebook Item Marked Sold", "Facebook Inventory Returned"})
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
}

// No list 77 exists in a fresh database, so the GET and every POST action answer 404 with the
// not-found text.
TEST_F(FacebookRoutes, AMissingListAnswers404AndMovesNothing) {
    add_bag("LF-0001", "5");
    const std::string path = "/seller-tools/facebook-sales/77";
    EXPECT_EQ(server_.get(path)->status, 404);
    EXPECT_EQ(server_.get(path)->body, kFacebookListNotFound);
    for (const std::string action :
         {"/add-items", "/update-settings", "/branding", "/update-item/LF-0001",
          "/mark-sold/LF-0001", "/mark-available/LF-0001", "/remove-item/LF-0001"}) {
        SCOPED_TRACE(action);
        // The form carries a bag id and a remove action, so any action that skipped its list check
        // would move or clear something.
        auto answer =
            server_.post(path + action, {field("bag_ids", "LF-0001"), field("action", "remove")});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->body, kFacebookListNotFound);
    }
    // LF-0001 keeps all 5 units and no item was created.
    EXPECT_EQ(qty("LF-0001"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items"), 0);
}

}  // namespace
}  // namespace quorlin

// The sales image routes as the list page uses them: feed previews, exports into the export
// folder, the 404 and 422 answers, and a collection left exactly as it was.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "ground/data_folder.h"
#include "sales_images/sales_export.h"
#include "tests/facebook_sales/facebook_fixture.h"
#include "tests/sales_images/sales_image_fixtures.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using testing::FacebookTest;
using testing::TestServer;

// Adds a running test server and helpers that build a list, form its route prefix and list what an
// export left in the export folder.
class SalesImageRoutes : public FacebookTest {
  protected:
    TestServer server_;

    // Each bag is added and then put on the list. When notes are given, they are written to every
    // row of facebook_sales_items, so every bag on every list shares them.
    long long list_with_bags(int count, const std::string& notes = "") {
        const long long list = add_list("Spring Sale");
        for (int i = 1; i <= count; ++i) {
            // The fixed "LF-000" prefix gives four-digit IDs such as LF-0001 only while count is
            // below 10. The refusal test expects the name "Bag LF-0001".
            const std::string bag = "LF-000" + std::to_string(i);
            add_bag(bag, "1");
            list_bag(list, bag, "1");
        }
        if (!notes.empty()) exec("UPDATE facebook_sales_items SET item_notes = '" + notes + "'");
        return list;
    }
    std::string path(long long list) {
        return "/seller-tools/facebook-sales/" + std::to_string(list);
    }
    // The error_code overload makes a missing export folder yield an empty list instead of
    // throwing. Sorting by name puts the zip first because "_facebook" sorts before "_feed" ('a' <
    // 'e').
    std::vector<fs::path> exports() {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(facebook_exports_folder(), error))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        return files;
    }
};

// Seven items split into pages of 4 and 3, so exactly pages 1 and 2 exist.
TEST_F(SalesImageRoutes, SevenItemsPreviewAsTwoPagesAndExportWithTheirZip) {
    const long long list = list_with_bags(7);
    const std::string before = *base::read_file(collection_.file);

    for (int page : {1, 2}) {
        auto answer = server_.get(path(list) + "/preview-image?page=" + std::to_string(page));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(testing::decode_png(answer->body).width, 1440u);
    }
    // Leaving out the page parameter serves page 1.
    EXPECT_EQ(server_.get(path(list) + "/preview-image")->status, 200);  // page 1
    // Zero, a page past the last, text and a negative number are all answered with the same 404
    // text.
    for (const char* page : {"0", "3", "abc", "-1"}) {
        auto answer = server_.get(path(list) + "/preview-image?page=" + page);
        EXPECT_EQ(answer->status, 404) << page;
        EXPECT_EQ(answer->body, "Preview page not found.") << page;
    }
    auto missing = server_.get("/seller-tools/facebook-sales/999/preview-image");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "Facebook sales list not found.");
    EXPECT_EQ(server_.get("/seller-tools/facebook-sales/999/export-image")->status, 404);

    // One export writes the zip and one PNG per page, three files in all, and names the zip in
    // Content-Disposition.
    auto exported = server_.get(path(list) + "/export-image");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->status, 200);
    const std::vector<fs::path> files = exports();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(exported->get_header_value("Content-Disposition").find(files[0].string()),
              std::string::npos);
    EXPECT_NE(files[0].string().find("_facebook_feed_pages.zip"), std::string::npos);
    EXPECT_NE(files[1].string().find("_feed_page_1.png"), std::string::npos);
    EXPECT_NE(files[2].string().find("_feed_page_2.png"), std::string::npos);
    // rfind with position 0 is a prefix check. The list name "Spring Sale" becomes "Spring_Sale"
    // in file names.
    EXPECT_EQ(files[0].string().rfind("Spring_Sale_", 0), 0u);

    // Rendering only reads the collection.
    EXPECT_EQ(*base::read_file(collection_.file), before);
}

// Thirty copies of a 27-character sentence give 810 characters of notes on each bag. That is too
// much for one card, and the refusal names the first bag.
TEST_F(SalesImageRoutes, RefusalsAnswer422AndLeaveNoFile) {
    std::string notes;
    for (int i = 0; i < 30; ++i) notes += "Tiny mark near the zipper. ";
    const long long list = list_with_bags(2, notes);
    for (const char* route : {"/preview-image?page=1", "/export-image"}) {
        auto answer = server_.get(path(list) + route);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 422) << route;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(answer->body,
                  "\"Bag LF-0001\" contains too much text for a readable Feed card. "
                  "Shorten the text or use a smaller list. No disclosures were "
                  "omitted.");
    }
    // Neither a refused preview nor a refused export leaves a file behind.
    EXPECT_TRUE(exports().empty());

    // A list without items has nothing to export: back to its page.
    const long long empty = add_list("Empty");
    auto answer = server_.get(path(empty) + "/export-image");
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->get_header_value("Location"), path(empty));
    // With no items there is no page 1 to preview.
    EXPECT_EQ(server_.get(path(empty) + "/preview-image")->status, 404);
}

// An Origin header from another site gets 403 before anything is written.
TEST_F(SalesImageRoutes, ExportIsRefusedToOtherSites) {
    const long long list = list_with_bags(1);
    auto answer =
        server_.client().Get(path(list) + "/export-image", {{"Origin", "https://example.com"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_TRUE(exports().empty());
}

}  // namespace
}  // namespace quorlin

/*
 * Drives the catalogue pages through a TestServer running on a TestHome, then checks the
 * collection database and catalogue file behind them. Entries go straight into the catalogue
 * through add_entry; stored_bags and catalogue_digest read back the collection's bags and the
 * whole catalogue, so a test can show what a request did and did not change. The add tests follow
 * a catalogue entry's image into the photos folder and its fields into a new bag, covering
 * redirects, file naming and cleanup when the insert fails.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/database.h"
#include "base/files.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_routes.h"
#include "ground/data_folder.h"
#include "ground/settings.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/active_collection.h"
#include "tests/support/catalogue_entries.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::image_bytes;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;
using quorlin::testing::write_text;

namespace {

using Form = httplib::MultipartFormDataItems;

// Creates the catalogue tables first so a fresh home has them, then inserts one entry and returns
// its id, the number that /catalog/add/<id> takes.
long long add_entry(const std::map<std::string, std::string>& row) {
    ensure_catalogue_tables();
    SQLite::Database db = get_catalog_connection();
    return quorlin::testing::add_catalogue_entry(db, row);
}

// One row of the collection's bags table with every column as text; a NULL column reads as an
// empty string, so tests here cannot tell NULL from blank.
struct StoredBag {
    std::string id, name, brand, image, status, catalog_id, notes, date_sold;
};

std::vector<StoredBag> stored_bags() {
    SQLite::Database db = base::open_database_read_only(get_active_db_file());
    // Ordered by bag_id so the first bag added, LF-0001, comes first in the result.
    SQLite::Statement rows(db,
                           "SELECT bag_id, bag_name, bag_brand, image_filename, status, "
                           "COALESCE(catalog_id, ''), notes, date_sold FROM bags ORDER BY bag_id");
    std::vector<StoredBag> bags;
    while (rows.executeStep()) {
        StoredBag bag;
        std::string* fields[] = {&bag.id,     &bag.name,       &bag.brand, &bag.image,
                                 &bag.status, &bag.catalog_id, &bag.notes, &bag.date_sold};
        // The eight fields match the eight selected columns in order.
        for (int i = 0; i < 8; ++i)
            *fields[i] = rows.getColumn(i).isNull() ? "" : rows.getColumn(i).getString();
        bags.push_back(bag);
    }
    return bags;
}

// Joins every column of every row with a trailing bar, writing NULL as <null> so it differs from
// an empty string; two equal digests mean no catalogue row changed between them.
std::string catalogue_digest() {
    SQLite::Database db = base::open_database_read_only(catalog_db_file());
    SQLite::Statement rows(db, "SELECT * FROM catalog_bags ORDER BY catalog_id");
    std::string all;
    while (rows.executeStep())
        for (int i = 0; i < rows.getColumnCount(); ++i)
            all += (rows.getColumn(i).isNull() ? "<null>" : rows.getColumn(i).getString()) + "|";
    return all;
}

bool has_sandbox(const httplib::Result& answer) {
    // A header may appear more than once, so each Content-Security-Policy value is checked and
    // only an exact sandbox counts.
    for (auto [it, end] = answer->headers.equal_range("Content-Security-Policy"); it != end; ++it)
        if (it->second == "sandbox") return true;
    return false;
}

}  // namespace

TEST(CataloguePages, EmptyCatalogueShowsBrowseNoteAndZeroHealth) {
    TestHome home;
    TestServer server;
    // A query of three encoded blanks gets the same browse page as no query, so a blank search
    // counts as no search.
    for (const char* path : {"/catalog", "/catalog?q=%20%20%20"}) {
        auto page = server.get(path);
        ASSERT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("No catalog categories yet."), std::string::npos) << path;
        EXPECT_NE(page->body.find("0 total entries • 0 franchises • 0 characters • 0 possible "
                                  "duplicates • 0 missing images • 0 missing years"),
                  std::string::npos);
        // With no entries there are no brand groups to link to.
        EXPECT_EQ(page->body.find("brand-links"), std::string::npos);
        EXPECT_NE(page->body.find("Quorlin Community Catalog Notice"), std::string::npos);
    }
    auto stats = server.get("/catalog/stats");
    ASSERT_EQ(stats->status, 200);
    EXPECT_NE(stats->body.find("Catalog Statistics"), std::string::npos);
    EXPECT_NE(server.get("/tools-hub")->body.find("href=\"/catalog\""), std::string::npos);
}

TEST(CataloguePages, SearchShowsCardsEscapedWithImagesOnlyForBareNames) {
    TestHome home;
    write_text(catalog_images_folder() / "grogu.png", image_bytes("PNG"));
    // The first name carries tags that must appear escaped, and the second entry's image name
    // climbs out of the images folder toward a file that really exists in the data folder.
    add_entry({{"bag_name", "Grogu <b>Cosplay</b>"},
               {"franchise", "Star Wars"},
               {"image_filename", "grogu.png"},
               {"estimated_value", "$85"}});
    add_entry({{"bag_name", "Star Sneaky"},
               {"franchise", "Star Wars"},
               {"image_filename", "../secret.png"}});
    write_text(data_folder() / "secret.png", image_bytes("PNG"));
    TestServer server;
    // The upper-case query still finds both entries.
    auto page = server.get("/catalog?q=STAR");
    ASSERT_EQ(page->status, 200);
    const std::string& body = page->body;
    EXPECT_NE(body.find("Showing 2 catalog entries"), std::string::npos);
    EXPECT_NE(body.find("Grogu &lt;b&gt;Cosplay&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(body.find("src=\"/catalog-photos/grogu.png\""), std::string::npos);
    // The outside image is neither linked nor named; its card shows the placeholder instead.
    EXPECT_EQ(body.find("secret.png"), std::string::npos);
    EXPECT_NE(body.find("No Catalog Image"), std::string::npos);
    EXPECT_NE(body.find("href=\"/catalog/add/1\""), std::string::npos);
    EXPECT_NE(body.find("<option value=\"Star Wars\">Star Wars</option>"), std::string::npos);
    auto filtered = server.get("/catalog?franchise=Star%20Wars");
    EXPECT_NE(filtered->body.find("<option value=\"Star Wars\" selected>"), std::string::npos);

    auto none = server.get("/catalog?q=zzz");
    EXPECT_NE(none->body.find("No Match Found"), std::string::npos);
}

TEST(CataloguePages, LinksOnlyToPagesThatAnswerAndAsksForHelpWhenNothingMatches) {
    TestHome home;
    TestServer server;
    const std::string landing = server.get("/catalog")->body;
    EXPECT_NE(landing.find("<a class=\"button\" href=\"/catalog/upload-online\">Upload Full Local "
                           "Catalog Online</a>"),
              std::string::npos);

    // %26 carries an ampersand inside the query, and the contribute link has to keep that same
    // encoding rather than split the query at it.
    auto none = server.get("/catalog?q=pikachu%20%26%20mini");
    ASSERT_EQ(none->status, 200);
    EXPECT_NE(none->body.find("No Match Found"), std::string::npos);
    EXPECT_NE(none->body.find("This is where user help matters. If the bag is missing, submit it "
                              "for the catalog review queue."),
              std::string::npos);
    // The contribution link shows exactly when its page answers.
    const bool contributing = server.get("/catalog/contribute")->status == 200;
    EXPECT_EQ(
        none->body.find("href=\"/catalog/contribute?q=pikachu%20%26%20mini\"") != std::string::npos,
        contributing);
    if (!contributing) {
        EXPECT_EQ(none->body.find("/catalog/contribute"), std::string::npos);
    }

    const auto labels = [](const nlohmann::json& view) {
        std::vector<std::string> out;
        for (const auto& link : view["catalog_links"]) out.push_back(link["label"]);
        return out;
    };
    // catalog_links_view takes the query and a predicate telling whether a path is served; with
    // every path served all twelve links appear, in this order.
    const auto all = catalog_links_view("pikachu & mini", [](const std::string&) { return true; });
    EXPECT_EQ(all["contribute_url"], "/catalog/contribute?q=pikachu%20%26%20mini");
    EXPECT_EQ(labels(all),
              (std::vector<std::string>{
                  "Back to Inventory", "Catalog Stats", "Import Catalog Snapshot",
                  "Export Compact Snapshot", "Export Full Snapshot",
                  "Import Current Collection Into Catalog", "Upload Full Local Catalog Online",
                  "Contribute New Bag", "Manage Catalog", "Review Queue", "Collections",
                  "Online catalogue"}));
    // Served is decided on the path alone: the snapshot export's mode is a query.
    const auto some = catalog_links_view("x", [](const std::string& path) {
        return path == "/collection" || path == "/catalog/export-snapshot";
    });
    // With only these two paths served, three links remain, and with no contribute page the
    // contribute URL is empty.
    EXPECT_EQ(some["contribute_url"], "");
    EXPECT_EQ(labels(some),
              (std::vector<std::string>{"Back to Inventory", "Export Compact Snapshot",
                                        "Export Full Snapshot"}));
}

TEST(CataloguePages, CatalogPhotosServeOnlyBareFilesSandboxed) {
    TestHome home;
    TestServer server;
    write_text(catalog_images_folder() / "a b.png", image_bytes("PNG"));
    write_text(catalog_images_folder() / "sub" / "deep.png", image_bytes("PNG"));
    write_text(catalog_images_folder() / "page.html", "<script>alert(1)</script>");
    write_text(data_folder() / "secret.txt", "secret");
    fs::create_symlink(data_folder() / "secret.txt", catalog_images_folder() / "link.png");
    // A blank encoded as %20 and an HTML page are served, the page under the sandbox policy; a
    // subfolder, an encoded slash, an encoded parent step, a link out of the folder and a missing
    // file all answer 404.
    const std::pair<const char*, int> cases[] = {
        {"/catalog-photos/a%20b.png", 200},       {"/catalog-photos/page.html", 200},
        {"/catalog-photos/sub/deep.png", 404},    {"/catalog-photos/sub%2Fdeep.png", 404},
        {"/catalog-photos/..%2Fsecret.txt", 404}, {"/catalog-photos/link.png", 404},
        {"/catalog-photos/missing.png", 404},
    };
    for (auto [path, status] : cases) {
        auto answer = server.get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, status) << path;
        if (status == 200) {
            EXPECT_TRUE(has_sandbox(answer)) << path;
        }
        // No answer, served or refused, may carry the secret file's text.
        EXPECT_EQ(answer->body.find("secret"), std::string::npos) << path;
    }
}

TEST(CataloguePages, UnknownEntriesAnswerNotFound) {
    TestHome home;
    TestServer server;
    add_entry({{"bag_name", "Real"}});
    for (const char* path : {"/catalog/add/99", "/catalog/add/abc", "/catalog/add/1x",
                             "/catalog/add/-1", "/catalog/add/0"}) {
        // Ids that are unknown, not numbers, followed by junk, negative or zero all answer the
        // same 404 for GET and POST alike.
        auto get = server.get(path);
        EXPECT_EQ(get->status, 404) << path;
        EXPECT_EQ(get->body, "Catalog bag not found") << path;
        auto post = server.post(path, {{"bag_name", "x", "", ""}});
        EXPECT_EQ(post->status, 404) << path;
    }
    // None of the refused posts stored a bag, while the real entry's id still answers.
    EXPECT_TRUE(stored_bags().empty());
    EXPECT_EQ(server.get("/catalog/add/1")->status, 200);
}

TEST(CataloguePages, DamagedCatalogueGivesAReadablePageAndCollectionsKeepWorking) {
    TestHome home;
    TestServer server;
    // 4096 bytes of x make a file SQLite cannot open as a database.
    write_text(catalog_db_file(), std::string(4096, 'x'));
    for (const char* path : {"/catalog", "/catalog/stats", "/catalog/add/1"}) {
        auto page = server.get(path);
        EXPECT_EQ(page->status, 500) << path;
        EXPECT_NE(page->body.find("The catalog could not be opened"), std::string::npos) << path;
        EXPECT_NE(page->body.find("bag_catalog.db"), std::string::npos) << path;
    }
    // The collection sits in its own database file, so adding a bag still redirects and stores it.
    EXPECT_EQ(server.get("/collection")->status, 200);
    EXPECT_EQ(server.post("/add", {{"bag_name", "Still works", "", ""}})->status, 302);
    EXPECT_EQ(stored_bags().size(), 1u);
}

TEST(CataloguePages, NoticeIsSavedOnlyWhenAsked) {
    TestHome home;
    TestServer server;
    // dont_show_again set to 0 only dismisses the notice for now; the setting still says to show
    // it.
    auto kept = server.post("/catalog/notice/dismiss", {{"dont_show_again", "0", "", ""}});
    EXPECT_EQ(kept->status, 302);
    EXPECT_TRUE(should_show_catalog_notice());
    auto saved = server.post("/catalog/notice/dismiss", {{"dont_show_again", "1", "", ""}});
    EXPECT_EQ(saved->status, 302);
    EXPECT_EQ(saved->get_header_value("Location"), "/catalog");
    EXPECT_FALSE(should_show_catalog_notice());
    EXPECT_EQ(server.get("/catalog")->body.find("Quorlin Community Catalog Notice"),
              std::string::npos);
    // Changing routes refuse other sites.
    auto foreign = server.post("/catalog/notice/dismiss", {{"dont_show_again", "1", "", ""}},
                               {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign->status, 403);
    // The online upload page is only a redirect to the bulk upload preview.
    EXPECT_EQ(server.get("/catalog/upload-online")->get_header_value("Location"),
              "/online-bulk-catalogue-upload-preview");
}

TEST(CatalogueAdd, CopiesTheImageUnderAFreeNameAndLeavesCatalogueAndPhotosAlone) {
    TestHome home;
    TestServer server;
    write_text(catalog_images_folder() / "mansion.png", image_bytes("PNG"));
    // The entry's brand is blank, and the photos folder already holds a file under the name the
    // image copy would take first.
    const long long id = add_entry({{"bag_name", "Haunted Mansion"},
                                    {"bag_brand", ""},
                                    {"franchise", "Disney"},
                                    {"image_filename", "mansion.png"},
                                    {"rarity_notes", "Glow seams"},
                                    {"estimated_value", "$90"}});
    write_text(photos_folder() / "Haunted_Mansion.png", "another bag's photo");
    const std::string before = catalogue_digest();

    auto form = server.get("/catalog/add/" + std::to_string(id));
    ASSERT_EQ(form->status, 200);
    // The form fills the blank brand with the default brand and starts the notes from the entry's
    // rarity notes.
    EXPECT_NE(form->body.find("value=\"Loungefly\""), std::string::npos);
    EXPECT_NE(form->body.find("Added from Quorlin Catalog. Catalog notes: Glow seams"),
              std::string::npos);

    const std::string path = "/catalog/add/" + std::to_string(id);
    auto first = server.post(
        path, {{"bag_name", "Haunted Mansion", "", ""}, {"status", "Personal Collection", "", ""}});
    ASSERT_EQ(first->status, 302);
    // The next page says what was added.
    EXPECT_EQ(first->get_header_value("Location"),
              "/collection?flash=added&flash_id=LF-0001&flash_name=Haunted Mansion");
    // A blank name takes the entry's; Sold goes to the sold list.
    auto second = server.post(path, {{"bag_name", "   ", "", ""}, {"status", "Sold", "", ""}});
    ASSERT_EQ(second->status, 302);
    EXPECT_EQ(second->get_header_value("Location"),
              "/sold?flash=added&flash_id=LF-0002&flash_name=Haunted Mansion");

    // Bag ids number in the order of adding; the photo copies skip the taken name and then each
    // other, taking _2 and _3.
    auto bags = stored_bags();
    ASSERT_EQ(bags.size(), 2u);
    EXPECT_EQ(bags[0].id, "LF-0001");
    EXPECT_EQ(bags[0].image, "Haunted_Mansion_2.png");
    EXPECT_EQ(bags[1].name, "Haunted Mansion");
    EXPECT_EQ(bags[1].image, "Haunted_Mansion_3.png");
    EXPECT_FALSE(bags[1].date_sold.empty());
    for (const auto& bag : bags) {
        // The bag keeps no link to the catalogue entry, and the blank brand was stored as the
        // default brand.
        EXPECT_EQ(bag.catalog_id, "");
        EXPECT_EQ(bag.brand, "Loungefly");
    }
    EXPECT_EQ(base::read_file(photos_folder() / "Haunted_Mansion.png"), "another bag's photo");
    EXPECT_EQ(base::read_file(photos_folder() / "Haunted_Mansion_2.png"), image_bytes("PNG"));
    // The unrelated photo keeps its content, the copy holds the catalogue picture, and the
    // catalogue digest is unchanged.
    EXPECT_EQ(catalogue_digest(), before);
}

TEST(CatalogueAdd, UploadedPhotoIsVerifiedAndAMissingCatalogueImageMeansNone) {
    TestHome home;
    TestServer server;
    // The entry names an image file that does not exist in the catalogue images folder.
    const long long id = add_entry({{"bag_name", "Kuromi"}, {"image_filename", "gone.png"}});
    const std::string path = "/catalog/add/" + std::to_string(id);

    // A .png name and image type do not help: the content is checked, the request fails with 422,
    // and neither a bag nor a photo is left.
    auto refused = server.post(path, {{"bag_name", "Kuromi", "", ""},
                                      {"image", "<html>not a picture", "kuromi.png", "image/png"}});
    EXPECT_EQ(refused->status, 422);
    EXPECT_NE(refused->body.find("Nothing was added."), std::string::npos);
    EXPECT_TRUE(stored_bags().empty());
    EXPECT_FALSE(fs::exists(photos_folder() / "Kuromi.png"));

    auto uploaded = server.post(path, {{"bag_name", "Kuromi", "", ""},
                                       {"image", image_bytes("JPEG"), "front.JPG", "image/jpeg"}});
    EXPECT_EQ(uploaded->status, 302);
    auto without = server.post(path, {{"bag_name", "Kuromi Two", "", ""}});
    EXPECT_EQ(without->status, 302);
    auto bags = stored_bags();
    ASSERT_EQ(bags.size(), 2u);
    // The uploaded photo is named after the bag with its extension lower-cased; the second bag
    // gets no image because the catalogue file is missing.
    EXPECT_EQ(bags[0].image, "Kuromi.jpg");
    EXPECT_EQ(bags[1].image, "");
}

TEST(CatalogueAdd, AFailedInsertRemovesTheCopiedImage) {
    TestHome home;
    TestServer server;
    write_text(catalog_images_folder() / "totoro.png", image_bytes("PNG"));
    const long long id = add_entry({{"bag_name", "Totoro"}, {"image_filename", "totoro.png"}});
    {
        // A collection that refuses every new bag.
        Collection collection = active_collection();
        // The block closes this connection before the request; init_database makes sure the bags
        // table exists for the trigger.
        init_database(collection);
        SQLite::Database db = open_collection(collection);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON bags BEGIN SELECT RAISE(ABORT, 'no'); END");
    }
    auto answer =
        server.post("/catalog/add/" + std::to_string(id), {{"bag_name", "Totoro", "", ""}});
    // The failed insert leaves neither a bag nor the copied image behind.
    EXPECT_EQ(answer->status, 500);
    EXPECT_TRUE(stored_bags().empty());
    EXPECT_FALSE(fs::exists(photos_folder() / "Totoro.png"));
}

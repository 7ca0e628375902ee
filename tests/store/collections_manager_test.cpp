/*
 * Tests the collections manager in two ways: directly (figures, list rows, the library summary,
 * image references, unique names) and through its HTTP routes on a TestServer. Each test runs in a
 * fresh TestHome. Collection files come from the fixture helpers. Results are checked against the
 * active-collection pointer, the .lfi files in the collections folder, the stored metadata and the
 * response status and body. Route tests send multipart forms and read the Location header of
 * redirects.
 */
#include <gtest/gtest.h>

#include "base/database.h"
#include "base/files.h"
#include "ground/data_folder.h"
#include "ground/settings.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/schema.h"
#include "tests/store/collection_fixtures.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace quorlin::testing;

namespace {

// Only .lfi names are listed, so journals and other files never affect comparisons, and the sort
// makes the result independent of directory order.
std::vector<std::string> collection_names_on_disk() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(collections_folder()))
        if (entry.path().extension() == ".lfi") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The fields follow httplib's multipart item order: name, content, filename, content type.
httplib::MultipartFormDataItems file_field(const std::string& field, const std::string& filename,
                                           const std::string& content) {
    return {{field, content, filename, "application/octet-stream"}};
}

// The file is removed after reading, so the name "Source" is not left on disk and the import test
// can take its "before" snapshot without it.
std::string database_bytes(const std::string& name) {
    const fs::path file = make_collection(name);
    std::string bytes = *base::read_file(file);
    fs::remove(file);
    return bytes;
}

// A form with no fields of its own still sends a multipart body, as a browser does.
const httplib::MultipartFormDataItems kConfirmed = {{"confirmed", "1", "", ""}};

}  // namespace

// The expectations add up as follows. The held rows are LF-0001 (2), LF-0005 (NULL, which counts
// as 1) and LF-0006 ("two", which counts as 1); LF-0004, at quantity 0, is not held. That gives 3
// bags and 4 units. The two grails are LF-0001's two units. The sold count is LF-0002's one piece
// plus LF-0003's three. The value is 1250 × 2 + 10 + 5 = 2515.
TEST(CollectionFigures, CountWhatIsHeldAndWhatWasSold) {
    TestHome home;
    const fs::path file = make_collection("Figures");
    insert_bag(
        file,
        {.bag_id = "LF-0001", .name = "Stitch", .value = "$1,250", .quantity = "2", .grail = 1});
    insert_bag(file, {.bag_id = "LF-0002",
                      .name = "Sold none left",
                      .value = "99",
                      .quantity = "0",
                      .status = "Sold"});
    insert_bag(file,
               {.bag_id = "LF-0003", .name = "Sold three", .quantity = "3", .status = " sold "});
    insert_bag(file,
               {.bag_id = "LF-0004", .name = "All in a show", .value = "500", .quantity = "0"});
    insert_bag(file,
               {.bag_id = "LF-0005", .name = "No quantity", .value = "10", .quantity = "NULL"});
    insert_bag(file,
               {.bag_id = "LF-0006", .name = "Odd quantity", .value = "5", .quantity = "two"});

    CollectionFigures figures = get_collection_stats(file);
    EXPECT_EQ(figures.bag_count, 3);
    EXPECT_EQ(figures.total_quantity, 4);
    EXPECT_EQ(figures.grail_count, 2);
    EXPECT_EQ(figures.sold_count, 4) << "a sold row with quantity 0 is one sold piece";
    EXPECT_EQ(figures.estimated_value, "$2,515.00");

    // A file that is not a database gives zero figures and "$0.00" instead of an exception.
    write_text(collections_folder() / "Broken.lfi", "not a database");
    CollectionFigures broken = get_collection_stats(collections_folder() / "Broken.lfi");
    EXPECT_EQ(broken.bag_count, 0);
    EXPECT_EQ(broken.estimated_value, "$0.00");
}

// Rows come back ordered by name, Home before Shop, and only the active one is flagged; both files
// get a row even though only Shop has notes and a wishlist item.
TEST(CollectionList, RowsSummaryAndReferencedImages) {
    TestHome home;
    const fs::path shop = make_collection("Shop");
    const fs::path home_bags = make_collection("Home");
    set_active_collection_name("Shop");
    insert_bag(shop, {.bag_id = "LF-0001", .name = "A", .value = "10.004", .image = "a.png"});
    insert_bag(shop, {.bag_id = "LF-0002", .name = "B", .image = "a.png"});
    insert_bag(shop, {.bag_id = "LF-0003", .name = "C", .image = ""});
    add_personal_photo(shop, "p1", "LF-0001", "personal/id/LF-0001/one.jpg");
    insert_bag(home_bags, {.bag_id = "LF-0001", .name = "H", .value = "20.004"});
    collection_metadata_set(shop, "collection_notes", std::string(100, 'n'));
    {
        SQLite::Database db = base::open_database(shop);
        db.exec("INSERT INTO wishlist_items (wishlist_id, bag_name) VALUES ('WL-1', 'Wanted')");
    }

    auto rows = list_collection_files(active_collection());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Home");
    EXPECT_EQ(rows[1].name, "Shop");
    EXPECT_TRUE(rows[1].active);
    EXPECT_FALSE(rows[0].active);
    EXPECT_EQ(rows[1].filename, "Shop.lfi");
    EXPECT_EQ(rows[1].collection_id, ensure_collection_id(shop));
    EXPECT_EQ(rows[1].schema_version, "7");
    EXPECT_EQ(rows[1].display_version, rows[1].last_opened_by_version);
    // The 100-character note is cut to 90 characters followed by an ellipsis.
    EXPECT_EQ(rows[1].notes_preview, std::string(90, 'n') + "\u2026");
    EXPECT_EQ(rows[1].modified.size(), 19u);
    EXPECT_GT(rows[1].size_kb, 0.0);

    // The summary adds up across rows: 3 Shop bags plus 1 Home bag gives 4, and 10.004 plus 20.004
    // is shown as "$30.00".
    LibrarySummary summary = library_summary(rows);
    EXPECT_EQ(summary.collection_count, 2);
    EXPECT_EQ(summary.bag_count, 4);
    EXPECT_EQ(summary.estimated_value, "$30.00") << "each collection's figure, read back";
    EXPECT_EQ(summary.wishlist_count, 1);

    // "a.png" is listed once although two bags use it, LF-0003's empty image is left out, and
    // personal photos are included by their relative path.
    EXPECT_EQ(get_image_filenames_for_collection(shop),
              (std::vector<std::string>{"a.png", "personal/id/LF-0001/one.jpg"}));
    EXPECT_TRUE(get_image_filenames_for_collection(collections_folder() / "None.lfi").empty());
    // LF-0001 and LF-0002 point at a missing file, LF-0003 has none.
    EXPECT_EQ(count_bags_needing_images(shop), 3);
    // Once a.png exists, LF-0001 and LF-0002 are both satisfied, leaving only LF-0003 with no
    // image.
    write_text(photos_folder() / "a.png", "x");
    EXPECT_EQ(count_bags_needing_images(shop), 1);
}

// "Shop!" loses its punctuation; with Shop and Shop_2 already on disk, the next free suffix is _3.
TEST(CollectionNames, UniqueNamesNeverTakeAnExistingFile) {
    TestHome home;
    EXPECT_EQ(unique_collection_name("Shop!"), "Shop");
    make_collection("Shop");
    make_collection("Shop_2");
    EXPECT_EQ(unique_collection_name("Shop"), "Shop_3");
}

TEST(CollectionsRoutes, CreateOpenRenameAndDelete) {
    TestHome home;
    TestServer server;

    // The posted name "My Bags" becomes "My_Bags" both in the file name and in the flash parameter
    // of the redirect.
    auto created = server.post("/collections/new", {{"collection_name", "My Bags", "", ""}});
    ASSERT_EQ(created->status, 302);
    EXPECT_EQ(created->get_header_value("Location"),
              "/collections?flash=created&flash_name=My_Bags");
    EXPECT_EQ(get_active_collection_name(), "My_Bags");
    EXPECT_TRUE(fs::exists(collections_folder() / "My_Bags.lfi"));
    EXPECT_FALSE(
        collection_metadata_get(collections_folder() / "My_Bags.lfi", "collection_created_at")
            .empty());
    EXPECT_EQ(load_settings()["show_welcome"], false);
    insert_bag(collections_folder() / "My_Bags.lfi", {.bag_id = "LF-0001", .name = "Kept"});

    // Creating it again only opens it.
    server.post("/collections/new", {{"collection_name", "Other", "", ""}});
    // Opening Other first makes the later switch back visible; the bag count of 1 shows the
    // existing file was opened, not recreated.
    server.post("/collections/new", {{"collection_name", "My Bags", "", ""}});
    EXPECT_EQ(get_active_collection_name(), "My_Bags");
    EXPECT_EQ(get_collection_stats(collections_folder() / "My_Bags.lfi").bag_count, 1);

    auto opened = server.get("/collections/open/Other");
    EXPECT_EQ(opened->status, 302);
    EXPECT_EQ(opened->get_header_value("Location"), "/collection");
    EXPECT_EQ(get_active_collection_name(), "Other");
    // An unknown name answers 404 and leaves the pointer on Other.
    auto missing = server.get("/collections/open/Nowhere");
    EXPECT_EQ(missing->status, 404);
    EXPECT_NE(missing->body.find("Collection not found: Nowhere"), std::string::npos);
    EXPECT_EQ(get_active_collection_name(), "Other");

    // A taken target gives 400, an unknown source gives 404, and an unusable or identical name
    // gives a 302 that changes nothing, as the listing below confirms.
    struct RenameCase {
        std::string from, to;
        int status;
        std::string text;
    };
    const RenameCase renames[] = {
        {"My_Bags", "Other", 400,
         "A collection with that name already exists. Please choose a different name."},
        {"Gone", "Anything", 404, "Collection not found."},
        {"My_Bags", "!!!", 302, ""},      // nothing usable posted: nothing changes
        {"My_Bags", "My Bags", 302, ""},  // the same name
    };
    for (const auto& c : renames) {
        auto result =
            server.post("/collections/rename/" + c.from, {{"new_collection_name", c.to, "", ""}});
        EXPECT_EQ(result->status, c.status) << c.from << " -> " << c.to;
        if (!c.text.empty()) {
            EXPECT_NE(result->body.find(c.text), std::string::npos) << c.text;
        }
    }
    EXPECT_EQ(collection_names_on_disk(),
              (std::vector<std::string>{"My_Bags.lfi", "Other.lfi", "default_collection.lfi"}));

    // Renaming the active collection moves the pointer; the file keeps its id and bags.
    const std::string id = ensure_collection_id(collections_folder() / "Other.lfi");
    auto renamed =
        server.post("/collections/rename/Other", {{"new_collection_name", "Shop Stock", "", ""}});
    EXPECT_EQ(renamed->status, 302);
    EXPECT_EQ(get_active_collection_name(), "Shop_Stock");
    // The id stored in the file survives the rename, so the file was moved rather than rebuilt.
    EXPECT_EQ(ensure_collection_id(collections_folder() / "Shop_Stock.lfi"), id);
    EXPECT_FALSE(fs::exists(collections_folder() / "Other.lfi"));

    // The active collection is never deleted; another one is, and photos stay.
    write_text(photos_folder() / "keep.png", "photo");
    auto refused = server.post("/collections/delete/Shop_Stock", kConfirmed);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("Cannot delete the currently active collection. Open another "
                                 "collection first, then delete this one."),
              std::string::npos);
    EXPECT_TRUE(fs::exists(collections_folder() / "Shop_Stock.lfi"));
    // The stale journal placed beside My_Bags must be removed along with the collection file.
    write_text(collections_folder() / "My_Bags.lfi-journal", "stale");
    EXPECT_EQ(server.post("/collections/delete/My_Bags", kConfirmed)->status, 302);
    EXPECT_FALSE(fs::exists(collections_folder() / "My_Bags.lfi"));
    EXPECT_FALSE(fs::exists(collections_folder() / "My_Bags.lfi-journal"));
    EXPECT_EQ(server.post("/collections/delete/My_Bags", kConfirmed)->status, 404)
        << "already gone: an error, not a redirect that looks like success";
    EXPECT_EQ(files_in(deleted_collections_folder()).size(), 1u) << "a copy of it was kept";
    EXPECT_TRUE(fs::exists(photos_folder() / "keep.png"));

    // Cross-site requests change nothing.
    auto cross = server.client().Get("/collections/open/default_collection",
                                     {{"Sec-Fetch-Site", "cross-site"}});
    // A request marked Sec-Fetch-Site: cross-site is answered 403, and the pointer stays on
    // Shop_Stock.
    EXPECT_EQ(cross->status, 403);
    EXPECT_EQ(get_active_collection_name(), "Shop_Stock");
}

TEST(CollectionsRoutes, ImportsACollectionFileWithoutReplacingOne) {
    TestHome home;
    TestServer server;
    // database_bytes runs before the snapshot, so its temporary "Source" file is gone by the time
    // "before" is taken.
    const std::string shop_bytes = database_bytes("Source");
    make_collection("Shop");
    insert_bag(collections_folder() / "Shop.lfi", {.bag_id = "LF-0001", .name = "Mine"});
    const auto before = collection_names_on_disk();

    struct BadUpload {
        std::string filename, content;
        std::string text;
    };
    // The cases are a wrong extension, plain text, an empty file, and a real database whose first
    // 4096 bytes are followed by 4096 bytes of filler; each must give 400 and leave no file
    // behind.
    const BadUpload bad[] = {
        {"notes.txt", shop_bytes, "Please upload a .lfi collection file."},
        {"Shop.lfi", "just some text, not a database", "not a readable SQLite database"},
        {"Shop.lfi", "", "not a readable SQLite database"},
        {"Shop.lfi", shop_bytes.substr(0, 4096) + std::string(4096, 'x'), "Nothing was imported"},
    };
    for (const auto& upload : bad) {
        auto result = server.post("/collections/import",
                                  file_field("collection_file", upload.filename, upload.content));
        EXPECT_EQ(result->status, 400) << upload.filename;
        EXPECT_NE(result->body.find(upload.text), std::string::npos) << result->body;
    }
    // A file field with no filename and no content counts as no upload at all.
    auto none = server.post("/collections/import", {{"collection_file", "", "", ""}});
    EXPECT_EQ(none->status, 400);
    EXPECT_NE(none->body.find("No collection file uploaded."), std::string::npos);
    EXPECT_EQ(collection_names_on_disk(), before) << "nothing left behind";

    auto imported =
        server.post("/collections/import", file_field("collection_file", "Shop.lfi", shop_bytes));
    ASSERT_EQ(imported->status, 302);
    EXPECT_TRUE(imported->get_header_value("Location")
                    .starts_with("/collections?flash=imported&flash_name=Shop_"));
    const std::string active = get_active_collection_name();
    // An import never takes the uploaded name: "Shop_" gets 15 more characters, and the existing
    // Shop.lfi keeps its one bag.
    EXPECT_TRUE(active.rfind("Shop_", 0) == 0 && active.size() == std::string("Shop_").size() + 15)
        << active << ": the name gets the date and time";
    EXPECT_EQ(get_collection_stats(collections_folder() / "Shop.lfi").bag_count, 1) << "untouched";

    // A second import within the same second still gets a file of its own.
    auto again =
        server.post("/collections/import", file_field("collection_file", "Shop.lfi", shop_bytes));
    EXPECT_EQ(again->status, 302);
    EXPECT_EQ(collection_names_on_disk().size(), before.size() + 2);
}

TEST(CollectionsRoutes, InfoStoresNotesAndACheckedCover) {
    TestHome home;
    TestServer server;
    make_collection("Shop");
    const fs::path shop = collections_folder() / "Shop.lfi";

    auto page = server.get("/collections/info/Shop");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Edit Collection Info"), std::string::npos);
    EXPECT_NE(page->body.find("No Collection Image"), std::string::npos);
    EXPECT_FALSE(collection_metadata_get(shop, "collection_created_at").empty());
    EXPECT_EQ(server.get("/collections/info/Nowhere")->status, 404);

    // The PNG bytes are refused because the declared type is GIF; the notes are saved anyway,
    // which shows notes are written before the cover is checked.
    auto wrong_type =
        server.post("/collections/info/Shop",
                    {{"collection_notes", "<b>Bold</b> notes", "", ""},
                     {"collection_cover", image_bytes("PNG"), "cover.gif", "image/gif"}});
    EXPECT_EQ(wrong_type->status, 400);
    EXPECT_NE(wrong_type->body.find("Please upload a JPG, PNG, or WEBP image."), std::string::npos);
    EXPECT_EQ(collection_metadata_get(shop, "collection_notes"), "<b>Bold</b> notes")
        << "the notes are stored first";

    // Here the name and type claim PNG but the bytes are not an image, and no cover file is
    // written.
    auto not_image =
        server.post("/collections/info/Shop",
                    {{"collection_notes", "n", "", ""},
                     {"collection_cover", "GIF89a nonsense", "cover.png", "image/png"}});
    EXPECT_EQ(not_image->status, 400);
    EXPECT_FALSE(fs::exists(photos_folder() / "collection_Shop_cover.png"));

    // The stored name comes from the collection, not from "My Cover.JPEG", and the extension
    // becomes lowercase ".jpg".
    auto saved =
        server.post("/collections/info/Shop",
                    {{"collection_notes", "Seller stock", "", ""},
                     {"collection_cover", image_bytes("JPEG"), "My Cover.JPEG", "image/jpeg"}});
    EXPECT_EQ(saved->status, 302);
    EXPECT_EQ(collection_metadata_get(shop, "collection_cover_image"), "collection_Shop_cover.jpg");
    EXPECT_TRUE(fs::exists(photos_folder() / "collection_Shop_cover.jpg"));
    auto shown = server.get("/collections/info/Shop");
    EXPECT_NE(shown->body.find("/photos/collection_Shop_cover.jpg"), std::string::npos);
    EXPECT_EQ(server.get("/photos/collection_Shop_cover.jpg")->status, 200);

    // A collection renamed away from "Shop" still shows that cover; a new "Shop" does not take it.
    server.post("/collections/rename/Shop", {{"new_collection_name", "Old Shop", "", ""}});
    make_collection("Shop");
    const std::string old_cover = *base::read_file(photos_folder() / "collection_Shop_cover.jpg");
    server.post("/collections/info/Shop",
                {{"collection_notes", "", "", ""},
                 {"collection_cover", image_bytes("JPEG", "orange"), "new.jpg", "image/jpeg"}});
    // The renamed collection's cover file is left untouched, and the new Shop gets the suffixed
    // name collection_Shop_cover_2.jpg; empty notes are stored as an empty value.
    EXPECT_EQ(*base::read_file(photos_folder() / "collection_Shop_cover.jpg"), old_cover);
    EXPECT_EQ(collection_metadata_get(shop, "collection_cover_image"),
              "collection_Shop_cover_2.jpg");
    EXPECT_EQ(collection_metadata_get(shop, "collection_notes"), "");
}

// The active file is 8192 bytes of filler, so the manager page must still render a warning and
// links to the other collections.
TEST(CollectionsRoutes, ManagerPageSurvivesADamagedActiveCollection) {
    TestHome home;
    TestServer server;
    make_collection("Good");
    insert_bag(collections_folder() / "Good.lfi", {.bag_id = "LF-0001", .name = "Kept"});
    write_text(collections_folder() / "Broken.lfi", std::string(8192, 'z'));
    set_active_collection_name("Broken");

    auto page = server.get("/collections");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("The active collection Broken.lfi cannot be opened."),
              std::string::npos);
    EXPECT_NE(page->body.find("data-collection=\"Good\""), std::string::npos);
    EXPECT_NE(page->body.find("/collections/open/Good"), std::string::npos);
    // The damaged file is neither repaired nor overwritten just by showing the page.
    EXPECT_EQ(*base::read_file(collections_folder() / "Broken.lfi"), std::string(8192, 'z'));

    // From there the user opens another collection.
    EXPECT_EQ(server.get("/collections/open/Good")->status, 302);
    auto healthy = server.get("/collections");
    EXPECT_EQ(healthy->body.find("cannot be opened"), std::string::npos);
    EXPECT_NE(
        healthy->body.find("Active collection: <strong data-testid=\"active-collection-name\">"
                           "Good</strong>"),
        std::string::npos);
}

TEST(CollectionsRoutes, ExportsCollectionFiles) {
    TestHome home;
    TestServer server;
    make_collection("Shop");
    insert_bag(collections_folder() / "Shop.lfi", {.bag_id = "LF-0001", .name = "Exported"});

    // The download names the file in Content-Disposition, and its body, written back to disk,
    // opens as a database with the inserted bag.
    auto download = server.get("/collections/export/Shop");
    ASSERT_EQ(download->status, 200);
    EXPECT_EQ(download->get_header_value("Content-Disposition"),
              "attachment; filename=\"Shop.lfi\"");
    write_text(home.path() / "downloaded.lfi", download->body);
    EXPECT_EQ(query_text(home.path() / "downloaded.lfi", "SELECT bag_name FROM bags"), "Exported");
    EXPECT_EQ(server.get("/collections/export/Nowhere")->status, 404);

    set_active_collection_name("Shop");
    auto current = server.get("/export-current-collection");
    EXPECT_EQ(current->status, 200);
    // Exporting the current collection returns the same number of bytes as the named export,
    // because both serve Shop.lfi.
    EXPECT_EQ(current->body.size(), download->body.size());
    // A pointer to a name with no file gives 404 with a message, not an empty download.
    set_active_collection_name("Not_Yet_Created");
    auto absent = server.get("/export-current-collection");
    EXPECT_EQ(absent->status, 404);
    EXPECT_NE(absent->body.find("Current collection database not found."), std::string::npos);
}

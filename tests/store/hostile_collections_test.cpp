// Collection files and names as a careless user or an attacker leaves them: every action acts on
// exactly the file listed or is refused clearly, nothing is deleted that was not asked for, and no
// page hangs on a crafted file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "base/database.h"
#include "base/files.h"
#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/restore_points.h"
#include "store/schema.h"
#include "tests/store/collection_fixtures.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace quorlin::testing;

namespace {

const httplib::MultipartFormDataItems kConfirmed = {{"confirmed", "1", "", ""}};

constexpr const char* kEndlessBags =
    "CREATE VIEW bags AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
    "SELECT i AS quantity, 'x' AS status, '$1' AS estimated_value, 0 AS is_grail, "
    "'' AS image_filename FROM n";

fs::path crafted(const fs::path& file, const std::string& sql) {
    fs::create_directories(file.parent_path());
    SQLite::Database db = base::open_database(file);
    db.exec(sql);
    return file;
}

}  // namespace

TEST(HostileCollections, NamesThatDoNotMapBackGetNoActions) {
    TestHome home;
    TestServer server;
    make_collection("default_collection");
    insert_bag(collection_file("default_collection"), {.bag_id = "LF-0001", .name = "Mine"});
    make_collection("Other");
    // Files copied in by hand, with names the program would map onto other collections.
    for (const char* name : {"日本.lfi", "My Bags.lfi", "Café.lfi"})
        fs::copy_file(collection_file("Other"), collections_folder() / name);
    const std::string long_stem(120, 'a');
    fs::copy_file(collection_file("Other"), collections_folder() / (long_stem + ".lfi"));

    for (const CollectionRow& row : list_collection_files(active_collection())) {
        const bool own = row.name == "default_collection" || row.name == "Other";
        EXPECT_EQ(row.actionable, own) << row.filename;
        if (!own) {
            EXPECT_NE(row.notice.find(row.filename), std::string::npos) << row.notice;
        }
    }
    auto page = server.get("/collections");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("日本.lfi has a name Quorlin cannot use"), std::string::npos);
    EXPECT_EQ(page->body.find("/collections/delete/" + long_stem), std::string::npos);

    // Requests made by hand for those names act on nothing.
    set_active_collection_name("Other");
    struct Case {
        std::string method, path;
    };
    const Case cases[] = {
        {"POST", "/collections/delete/%E6%97%A5%E6%9C%AC"},
        {"POST", "/collections/delete/My%20Bags"},
        {"GET", "/collections/open/%E6%97%A5%E6%9C%AC"},
        {"GET", "/collections/export/Caf%C3%A9"},
        {"POST", "/collections/rename/%E6%97%A5%E6%9C%AC"},
        {"POST", "/collections/delete/Nowhere"},
        {"GET", "/collections/open/Nowhere"},
    };
    for (const Case& c : cases) {
        auto answer = c.method == "GET"
                          ? server.get(c.path)
                          : server.post(c.path, {{"new_collection_name", "Taken", "", ""}});
        EXPECT_EQ(answer->status, 404) << c.method << " " << c.path;
    }
    EXPECT_EQ(get_active_collection_name(), "Other");
    EXPECT_EQ(bag_ids(collection_file("default_collection")), std::set<std::string>{"LF-0001"});
    EXPECT_EQ(files_in(collections_folder()).size(), 7u) << "nothing deleted or added";
}

TEST(HostileCollections, DeleteKeepsACopyAndRemovesOnlyTheListedFile) {
    TestHome home;
    TestServer server;
    make_collection("Keep");
    const fs::path gone = make_collection("Gone");
    insert_bag(gone, {.bag_id = "LF-0009", .name = "Last one"});
    set_active_collection_name("Keep");

    EXPECT_EQ(server.post("/collections/delete/Gone", kConfirmed)->status, 302);
    EXPECT_FALSE(fs::exists(gone));
    auto copies = files_in(deleted_collections_folder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].filename().string().starts_with("Gone_deleted_"));
    EXPECT_EQ(bag_ids(copies[0]), std::set<std::string>{"LF-0009"}) << "the copy is whole";
    EXPECT_TRUE(fs::exists(collection_file("Keep")));

    // A damaged file can still be renamed and removed, and its bytes are kept as they were.
    const std::string garbage(8192, 'z');
    write_text(collection_file("Broken"), garbage);
    EXPECT_EQ(
        server.post("/collections/rename/Broken", {{"new_collection_name", "Damaged", "", ""}})
            ->status,
        302);
    EXPECT_EQ(server.post("/collections/delete/Damaged", kConfirmed)->status, 302);
    EXPECT_FALSE(fs::exists(collection_file("Damaged")));
    bool kept = false;
    for (const fs::path& copy : files_in(deleted_collections_folder()))
        kept |= copy.filename().string().starts_with("Damaged_deleted_") &&
                base::read_file(copy) == garbage;
    EXPECT_TRUE(kept);
}

TEST(HostileCollections, CraftedFilesInTheFolderCostANoticeNotAHang) {
    TestHome home;
    TestServer server;
    make_collection("Good");
    insert_bag(collection_file("Good"), {.bag_id = "LF-0001", .name = "Real", .quantity = "2"});
    crafted(collections_folder() / "Endless.lfi", kEndlessBags);
    crafted(collections_folder() / "Wishful.lfi",
            "CREATE TABLE bags (quantity, status, estimated_value, is_grail);"
            "CREATE VIEW wishlist_items AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM n) SELECT i FROM n");
    set_active_collection_name("Good");
    const std::string endless_before = *base::read_file(collections_folder() / "Endless.lfi");

    // Answered at all means answered: an unbounded read would never come back.
    auto page = server.get("/collections");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("could not be read in reasonable time"), std::string::npos);
    EXPECT_NE(page->body.find("/collections/delete/Endless"), std::string::npos)
        << "the file can still be deleted from the page";
    EXPECT_EQ(*base::read_file(collections_folder() / "Endless.lfi"), endless_before)
        << "listing writes nothing";
    for (const CollectionRow& row : list_collection_files(active_collection()))
        if (row.name == "Good") {
            EXPECT_EQ(row.figures.total_quantity, 2);
        }

    // Opening such a file is refused with its cause; the manager still answers.
    auto opened = server.get("/collections/open/Endless");
    EXPECT_EQ(opened->status, 500);
    EXPECT_NE(opened->body.find("view named"), std::string::npos);
    EXPECT_EQ(server.get("/collections")->status, 200);
}

TEST(HostileCollections, ListingWritesNothingIntoCollectionFiles) {
    TestHome home;
    TestServer server;
    make_collection("Active");
    set_active_collection_name("Active");
    // A foreign file without metadata, id or the program's tables.
    const fs::path foreign = crafted(collections_folder() / "Foreign.lfi",
                                     "CREATE TABLE bags (bag_id TEXT, quantity INTEGER)");
    server.get("/collections");  // the first visit brings the active file up to date
    std::map<fs::path, std::string> before;
    for (const fs::path& file : files_in(collections_folder()))
        before[file] = *base::read_file(file);

    ASSERT_EQ(server.get("/collections")->status, 200);
    for (const auto& [file, bytes] : before)
        EXPECT_EQ(*base::read_file(file), bytes) << file.filename();
    EXPECT_EQ(files_in(collections_folder()).size(), before.size());
}

TEST(HostileCollections, ImportRefusesViewsAndTriggersAndLeavesNothing) {
    TestHome home;
    TestServer server;
    make_collection("default_collection");
    const auto before = files_in(collections_folder());
    struct Case {
        const char* label;
        std::string sql;
        const char* named;
    };
    const Case cases[] = {
        {"bags as an endless view", kEndlessBags, "view named &quot;bags&quot;"},
        {"a trigger that grows the file",
         "CREATE TABLE bags (bag_id TEXT); CREATE TABLE app_metadata (key, value);"
         "CREATE TABLE junk (x); CREATE TRIGGER grow AFTER INSERT ON app_metadata BEGIN "
         "INSERT INTO junk SELECT zeroblob(1000000); END",
         "trigger named &quot;grow&quot;"},
        {"a harmless-looking extra view",
         "CREATE TABLE bags (bag_id TEXT); CREATE VIEW summary AS SELECT count(*) FROM bags",
         "view named &quot;summary&quot;"},
    };
    for (const Case& c : cases) {
        const fs::path file = crafted(home.path() / "upload.lfi", c.sql);
        auto answer = server.post(
            "/collections/import",
            {{"collection_file", *base::read_file(file), "Crafted.lfi", "application/x-sqlite3"}});
        EXPECT_EQ(answer->status, 400) << c.label;
        EXPECT_NE(answer->body.find(c.named), std::string::npos) << c.label << answer->body;
        fs::remove(file);
    }
    EXPECT_EQ(files_in(collections_folder()), before) << "nothing left behind";
    EXPECT_EQ(get_active_collection_name(), "default_collection");
}

TEST(HostileCollections, NamesTooLongToBeFilesAreRefusedOrCut) {
    TestHome home;
    TestServer server;
    make_collection("default_collection");
    const std::string too_long(300, 'n');

    auto created = server.post("/collections/new", {{"collection_name", too_long, "", ""}});
    EXPECT_EQ(created->status, 400);
    EXPECT_NE(created->body.find("at most 100 characters"), std::string::npos);
    auto renamed = server.post("/collections/rename/default_collection",
                               {{"new_collection_name", too_long, "", ""}});
    EXPECT_EQ(renamed->status, 400);
    EXPECT_EQ(get_active_collection_name(), "default_collection");
    EXPECT_EQ(server.get("/collection")->status, 200);

    // A pointer written by an earlier version at an impossible name no longer fails every page.
    write_text(collections_folder() / "active_collection.txt", too_long);
    EXPECT_EQ(get_active_collection_name(), "default_collection");
    EXPECT_EQ(server.get("/collections")->status, 200);

    // An imported file's name is cut to fit; its copies' names still fit a file name.
    const fs::path source = make_collection("Source");
    auto imported =
        server.post("/collections/import", {{"collection_file", *base::read_file(source),
                                             too_long + ".lfi", "application/x-sqlite3"}});
    EXPECT_EQ(imported->status, 302);
    Collection active = active_collection();
    EXPECT_EQ(active.name.size(), kMaxCollectionNameLength);
    auto point = create_restore_point(active, std::string(300, 'L'));
    ASSERT_TRUE(point.ok) << point.error;
    EXPECT_LE(point.backup_filename.size(), 255u);
}

TEST(FailureCauses, NameWhatTheUserCanActOn) {
    struct Case {
        std::function<void()> fail;
        const char* expected;
    };
    const Case cases[] = {
        {[] { throw SQLite::Exception("database or disk is full", SQLITE_FULL); },
         "The disk is full."},
        {[] { throw SQLite::Exception("attempt to write a readonly database", SQLITE_READONLY); },
         "The collection file is read-only."},
        {[] {
             throw fs::filesystem_error("rename",
                                        std::make_error_code(std::errc::read_only_file_system));
         },
         "The collection file is read-only."},
        {[] {
             throw fs::filesystem_error("write",
                                        std::make_error_code(std::errc::no_space_on_device));
         },
         "The disk is full."},
        {[] { throw std::runtime_error("Something odd."); }, "Something odd."},
    };
    for (const Case& c : cases) {
        try {
            c.fail();
        } catch (const std::exception& error) {
            std::string cause = failure_cause(error, "The collection file");
            EXPECT_TRUE(cause.starts_with(c.expected)) << cause;
            if (std::string(c.expected) != "Something odd.") {
                EXPECT_NE(cause.find("then try again"), std::string::npos) << "what to do";
            }
        }
    }
}

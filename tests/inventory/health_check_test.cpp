/*
 * Tests the collection health check. Each test sets up bags and photo files, calls
 * run_collection_health_check directly on the active collection, then fetches /health-check to see
 * what the page shows for the same state. Bags go in through the program's own connection, while
 * run_raw writes through a plain SQLite connection. Each test starts from a fresh TestHome and
 * TestServer, and the damage test makes a new pair for every case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/database.h"
#include "ground/data_folder.h"
#include "inventory/bags.h"
#include "inventory/health_check.h"
#include "store/collections.h"
#include "tests/inventory/collection_support.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;
using quorlin::testing::write_text;

namespace {

// Adds one personal bag of quantity 1, with the given image filename, to the active collection.
void insert_bag(const std::string& id, const std::string& name, const std::string& image) {
    Bag bag;
    bag.id = id;
    bag.name = name;
    bag.image_filename = image;
    bag.status = kStatusPersonal;
    bag.quantity = "1";
    SQLite::Database db = open_collection(active_collection());
    insert_bag_with_free_id(db, bag, id);
}

// Runs SQL on the active collection's file through base::open_database.
void run(const std::string& sql) {
    SQLite::Database db = base::open_database(active_collection().file);
    db.exec(sql);
}

// Damage the program's own connections refuse to do (they run in defensive mode): written
// through a plain connection, as another tool would.
void run_raw(const std::string& sql) {
    SQLite::Database db(get_active_db_file().string(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

std::vector<std::string> bag_ids(const std::vector<HealthBag>& bags) {
    std::vector<std::string> ids;
    for (const HealthBag& bag : bags) ids.push_back(bag.bag_id);
    return ids;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searches again from one past each match, so overlapping matches are counted too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(HealthCheck, FindsMissingImagesBagsWithoutImagesAndUnusedPhotos) {
    TestHome home;
    TestServer server;
    const fs::path photos = photos_folder();
    // The Windows path and the /old/photos path are matched by file name alone. castle.webp is
    // found in the photos folder, and Ghost is reported missing as gone.png.
    insert_bag("LF-0005", "Castle", "C:\\Users\\me\\Quorlin\\photos\\castle.webp");
    insert_bag("LF-0001", "Stitch", "stitch.jpg");
    insert_bag("LF-0002", "Ghost", "/old/photos/gone.png");
    insert_bag("LF-0003", "Minnie", "");
    insert_bag("LF-0004", "Blank", "   ");
    // Only image files directly in the photos folder count as unused. notes.txt, cover.jpeg.bak,
    // the file in a subfolder and the directory named folder.jpg are not listed, while ORPHAN.JPG
    // is listed despite its upper-case extension.
    for (const char* file : {"stitch.jpg", "castle.webp", "ORPHAN.JPG", "b_unused.png", "notes.txt",
                             "cover.jpeg.bak", "personal/abc/LF-0001/photo.jpg"})
        write_text(photos / file, "x");
    fs::create_directories(photos / "folder.jpg");

    Collection collection = active_collection();
    CollectionHealthReport report = run_collection_health_check(collection);
    EXPECT_EQ(report.integrity_status, "OK");
    EXPECT_EQ(report.integrity_message, "ok");
    EXPECT_EQ(report.total_bags, 5);
    // Three bags have a non-blank image filename. A filename of only spaces counts as no image.
    EXPECT_EQ(report.linked_images, 3);
    ASSERT_EQ(report.missing_images.size(), 1u);
    EXPECT_EQ(report.missing_images[0].bag_id, "LF-0002");
    EXPECT_EQ(report.missing_images[0].bag_name, "Ghost");
    EXPECT_EQ(report.missing_images[0].image_filename, "gone.png");
    EXPECT_EQ(bag_ids(report.no_image_bags), (std::vector<std::string>{"LF-0003", "LF-0004"}));
    EXPECT_TRUE(report.duplicate_ids.empty());
    // ORPHAN.JPG sorts before b_unused.png because upper-case letters come first in byte order.
    EXPECT_EQ(report.orphan_images, (std::vector<std::string>{"ORPHAN.JPG", "b_unused.png"}));
    EXPECT_FALSE(report.overall_ok);

    // Bags without any image are not a fault; a broken link is.
    write_text(photos / "gone.png", "x");
    report = run_collection_health_check(collection);
    EXPECT_TRUE(report.missing_images.empty());
    EXPECT_EQ(report.no_image_bags.size(), 2u);
    EXPECT_TRUE(report.overall_ok);

    auto page = server.get("/health-check");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const char* text :
         {"Collection Health Check", "Active collection: <strong>default_collection</strong>",
          "Collection verified successfully. No critical issues found.", "Database Check",
          "Total Bags", "Images Linked", "Missing Images", "Duplicate IDs", "Unused Photos",
          "SQLite integrity result:", "No missing linked image files found.",
          "No duplicate Bag IDs found.", "<code>ORPHAN.JPG</code>", "href=\"/backup-database\"",
          "href=\"/collections\"", "href=\"/collection\"", "href=\"/edit/LF-0003\""})
        EXPECT_NE(page->body.find(text), std::string::npos) << text;
    // The all-clear line about filenames stays hidden while two bags have none.
    EXPECT_EQ(page->body.find("Every bag has an image filename saved."), std::string::npos);
}

TEST(HealthCheck, ListsRepeatedBagIdsInIdOrder) {
    TestHome home;
    TestServer server;
    // Collections from older versions may lack the uniqueness rule on bag IDs.
    run("CREATE TABLE bags_copy AS SELECT * FROM bags; DROP TABLE bags;"
        "ALTER TABLE bags_copy RENAME TO bags;");
    // LF-0001 twice and LF-0002 three times are duplicates. The two empty ids are not reported as
    // a duplicate id.
    for (const char* id :
         {"LF-0002", "LF-0001", "LF-0002", "", "LF-0001", "LF-0002", "", "LF-0003"})
        run(std::string("INSERT INTO bags (bag_id, bag_name, image_filename) VALUES ('") + id +
            "', 'Bag', '')");

    Collection collection = active_collection();
    CollectionHealthReport report = run_collection_health_check(collection);
    EXPECT_EQ(report.integrity_status, "OK");
    EXPECT_EQ(report.total_bags, 8);
    ASSERT_EQ(report.duplicate_ids.size(), 2u);
    EXPECT_EQ(report.duplicate_ids[0].bag_id, "LF-0001");
    EXPECT_EQ(report.duplicate_ids[0].count, 2);
    EXPECT_EQ(report.duplicate_ids[1].bag_id, "LF-0002");
    EXPECT_EQ(report.duplicate_ids[1].count, 3);
    EXPECT_FALSE(report.overall_ok);
    // no_image_bags lists every row sorted by id, with the empty ids first and repeats kept.
    EXPECT_EQ(bag_ids(report.no_image_bags),
              (std::vector<std::string>{"", "", "LF-0001", "LF-0001", "LF-0002", "LF-0002",
                                        "LF-0002", "LF-0003"}));

    auto page = server.get("/health-check");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<td>LF-0002</td><td>3</td>"), std::string::npos);
    EXPECT_NE(page->body.find("Health check found items that may need attention."),
              std::string::npos);
}

TEST(HealthCheck, ShowsTheFirstFiftyUnusedPhotos) {
    TestHome home;
    TestServer server;
    // Sixty unused files, unused_100.png to unused_159.png. The numbers all have three digits, so
    // text order matches number order.
    for (int i = 0; i < 60; ++i)
        write_text(photos_folder() / ("unused_" + std::to_string(100 + i) + ".png"), "x");

    Collection collection = active_collection();
    CollectionHealthReport report = run_collection_health_check(collection);
    EXPECT_EQ(report.orphan_images.size(), 60u);
    EXPECT_TRUE(report.overall_ok);  // unused photos may belong to another collection

    auto page = server.get("/health-check");
    ASSERT_TRUE(page);
    // The page lists 50 of them, up to unused_149.png, while the count still shows all 60.
    EXPECT_EQ(occurrences(page->body, "<code>unused_"), 50u);
    EXPECT_NE(page->body.find("<code>unused_149.png</code>"), std::string::npos);
    EXPECT_EQ(page->body.find("<code>unused_150.png</code>"), std::string::npos);
    EXPECT_NE(page->body.find("Showing first 50 unused photo files."), std::string::npos);
    EXPECT_NE(page->body.find("<dd>60</dd>"), std::string::npos);
}

TEST(HealthCheck, DamagedCollectionFileStillGetsAPage) {
    struct Case {
        const char* what;
        void (*damage)();
        // Holds each integrity status the case may give, because a truncated file can end either
        // way.
        std::set<std::string> statuses;
    };
    const Case cases[] = {
        {"not a database at all",
         [] {
             std::string junk;
             for (int i = 0; i < 2000; ++i) junk += "these are not the bags you are looking for ";
             write_text(active_collection().file, junk);
         },
         {"ERROR"}},
        {"an index that disagrees with its table",
         [] {
             // The index is built over bag_name, then its stored definition is rewritten to name
             // notes, so the integrity check finds entries that disagree with the schema.
             run("CREATE INDEX bags_by_name ON bags(bag_name)");
             run_raw(
                 "PRAGMA writable_schema = ON;"
                 "UPDATE sqlite_master SET sql = 'CREATE INDEX bags_by_name ON bags(notes)' "
                 "WHERE name = 'bags_by_name';");
         },
         {"ISSUE"}},
        {"cut off half-way",
         [] {
             fs::path file = active_collection().file;
             // Halving the file cuts pages off, which the check may report as an ISSUE or an
             // ERROR.
             fs::resize_file(file, fs::file_size(file) / 2);
         },
         {"ISSUE", "ERROR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own home and server, so damage from one case does not carry into the
        // next.
        TestHome home;
        TestServer server;
        {
            // Enough bags to fill many pages of the file.
            SQLite::Database db = open_collection(active_collection());
            // 300 bags with 200-character names commit in one transaction, spreading the table
            // over many pages so that truncation reaches data.
            SQLite::Transaction transaction(db);
            for (int i = 1; i <= 300; ++i) {
                Bag bag;
                bag.id = "LF-" + std::to_string(1000 + i);
                bag.name = std::string(200, static_cast<char>('a' + i % 26));
                insert_bag_with_free_id(db, bag, bag.id);
            }
            transaction.commit();
        }
        c.damage();

        Collection collection = active_collection();
        CollectionHealthReport report = run_collection_health_check(collection);
        EXPECT_TRUE(c.statuses.contains(report.integrity_status))
            << report.integrity_status << ": " << report.integrity_message;
        EXPECT_FALSE(report.integrity_message.empty());
        EXPECT_NE(report.integrity_message, "ok");
        EXPECT_FALSE(report.overall_ok);

        auto page = server.get("/health-check");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("Health check found items that may need attention."),
                  std::string::npos);
        // The status shown in the database-check field must match the report's status.
        EXPECT_NE(page->body.find("<dd id=\"database-check\">" + report.integrity_status + "</dd>"),
                  std::string::npos);
        if (report.integrity_status == "ERROR") {
            // Nothing was looked at, so nothing may read as all clear.
            EXPECT_EQ(page->body.find("Every bag has an image filename saved."), std::string::npos);
            EXPECT_NE(page->body.find("Not checked: the health check stopped at the error"),
                      std::string::npos);
        }
    }
}

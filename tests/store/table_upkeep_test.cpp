// The ensure step's seller, restore, sales and catalogue tables: a fresh file gets them all, an
// older file gets what it lacks and its old data mended, and an up-to-date file is never written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_home.h"

namespace quorlin {
namespace {

using Columns = std::vector<std::string>;

// Every table the ensure step keeps, with its full column list in order.
const std::map<std::string, Columns> kCollectionTables = {
    {"shows", {"show_id",       "show_name",      "show_date",          "platform",
               "notes",         "created_at",     "updated_at",         "show_status",
               "gross_sales",   "platform_fees",  "shipping_cost",      "completed_at",
               "template_id",   "target_spots",   "target_bottom",      "target_hits",
               "target_grails", "target_revenue", "target_floor_price", "target_ceiling_price"}},
    {"show_items",
     {"id", "show_id", "bag_id", "starting_bid", "buy_it_now_price", "show_notes", "quantity",
      "sort_order", "added_at", "inventory_deducted"}},
    {"bottom_bags",
     {"bottom_bag_id", "title", "brand", "condition", "quantity", "estimated_value",
      "storage_location", "notes", "created_at", "updated_at"}},
    {"show_bottom_items",
     {"id", "show_id", "bottom_bag_id", "quantity", "starting_bid", "buy_it_now_price",
      "show_notes", "sort_order", "added_at", "inventory_deducted"}},
    {"show_templates",
     {"template_id", "template_name", "description", "target_spots", "target_bottom", "target_hits",
      "target_grails", "target_revenue", "target_floor_price", "target_ceiling_price", "notes",
      "created_at", "updated_at", "is_default"}},
    {"restore_points",
     {"restore_id", "label", "backup_filename", "action_type", "details", "related_show_id",
      "related_bag_id", "created_at"}},
    {"activity_log",
     {"activity_id", "action_type", "details", "related_show_id", "related_bag_id", "restore_id",
      "created_at"}},
    {"facebook_sales_lists",
     {"fb_list_id", "list_name", "seller_name", "group_name", "list_date", "shipping_text",
      "price_includes_shipping", "notes", "list_status", "banner_image", "layout_mode",
      "sale_headline", "created_at", "updated_at"}},
    {"facebook_sales_items",
     {"id", "fb_list_id", "bag_id", "source_bag_id", "original_status", "original_sales_location",
      "quantity", "sale_price", "shipping_price", "item_notes", "item_status", "sort_order",
      "added_at"}},
};

// Expected catalog_bags columns in cid order. The last five, from aliases to source_inventory_id,
// are missing from kOlderCatalogue. For an older file the ensure step must therefore append
// exactly these, in this order, for the ordered comparison to pass.
const Columns kCatalogBags = {"catalog_id",
                              "bag_name",
                              "bag_brand",
                              "franchise",
                              "character",
                              "item_type",
                              "exclusive",
                              "sku",
                              "upc",
                              "release_year",
                              "msrp",
                              "estimated_value",
                              "rarity_notes",
                              "source_url",
                              "image_filename",
                              "catalog_status",
                              "public_visible",
                              "created_at",
                              "updated_at",
                              "aliases",
                              "variant_notes",
                              "review_flag",
                              "merged_from",
                              "source_inventory_id"};
// There is no older layout of catalog_submissions, so both fresh and older catalogue files must
// receive this whole table from the ensure step.
const Columns kCatalogSubmissions = {"submission_id",
                                     "bag_name",
                                     "bag_brand",
                                     "franchise",
                                     "character",
                                     "item_type",
                                     "exclusive",
                                     "sku",
                                     "upc",
                                     "release_year",
                                     "msrp",
                                     "estimated_value",
                                     "rarity_notes",
                                     "source_url",
                                     "image_filename",
                                     "submitter_name",
                                     "submitter_notes",
                                     "review_status",
                                     "reviewer_notes",
                                     "reviewed_at",
                                     "created_at"};

// Returns column names ordered by cid, which is declaration order followed by any columns added
// later with ALTER TABLE. The table name is bound as a parameter, and a table that does not exist
// gives an empty list.
Columns columns_in_order(const fs::path& file, const std::string& table) {
    SQLite::Database db = base::open_database_read_only(file);
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    query.bind(1, table);
    Columns columns;
    while (query.executeStep()) columns.push_back(query.getColumn(0).getString());
    return columns;
}

// Returns the first column of the first row, or the text NULL both when that value is null and
// when the query yields no row, so a check fails by comparison instead of throwing. A
// concatenation with || is null if any part is null, which lets one check prove that several
// columns are filled.
std::string text_of(const fs::path& file, const std::string& sql) {
    SQLite::Database db = base::open_database_read_only(file);
    SQLite::Statement query(db, sql);
    return query.executeStep() && !query.getColumn(0).isNull() ? query.getColumn(0).getString()
                                                               : "NULL";
}

// The layouts these tables had before their later columns were added.
constexpr const char* kOlderSellerTables = R"(
    CREATE TABLE shows (show_id INTEGER PRIMARY KEY AUTOINCREMENT, show_name TEXT NOT NULL,
        show_date TEXT, platform TEXT DEFAULT 'Whatnot', notes TEXT,
        created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE show_items (id INTEGER PRIMARY KEY AUTOINCREMENT, show_id INTEGER NOT NULL,
        bag_id TEXT NOT NULL, added_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(show_id, bag_id));
    CREATE TABLE bottom_bags (bottom_bag_id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
        brand TEXT DEFAULT '', condition TEXT DEFAULT '',
        created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE show_bottom_items (id INTEGER PRIMARY KEY AUTOINCREMENT, show_id INTEGER NOT NULL,
        bottom_bag_id INTEGER NOT NULL, added_at TEXT DEFAULT CURRENT_TIMESTAMP,
        UNIQUE(show_id, bottom_bag_id));
    CREATE TABLE show_templates (template_id INTEGER PRIMARY KEY AUTOINCREMENT,
        template_name TEXT NOT NULL, description TEXT DEFAULT '', target_spots INTEGER DEFAULT 0,
        target_bottom INTEGER DEFAULT 0, target_hits INTEGER DEFAULT 0,
        target_grails INTEGER DEFAULT 0, target_revenue TEXT DEFAULT '',
        target_floor_price TEXT DEFAULT '', target_ceiling_price TEXT DEFAULT '',
        notes TEXT DEFAULT '', created_at TEXT DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE facebook_sales_lists (fb_list_id INTEGER PRIMARY KEY AUTOINCREMENT,
        list_name TEXT NOT NULL, seller_name TEXT DEFAULT '', group_name TEXT DEFAULT '',
        list_date TEXT DEFAULT '', shipping_text TEXT DEFAULT '', notes TEXT DEFAULT '',
        created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE facebook_sales_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
        fb_list_id INTEGER NOT NULL, bag_id TEXT NOT NULL,
        added_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(fb_list_id, bag_id));
    INSERT INTO shows (show_name) VALUES ('Friday Night');
    INSERT INTO show_items (show_id, bag_id) VALUES (1, 'LF-0001-SHOW1');
    INSERT INTO bottom_bags (title) VALUES ('Filler tote');
    INSERT INTO show_templates (template_name) VALUES ('Weekly');
    INSERT INTO facebook_sales_lists (list_name) VALUES ('Spring clear-out');
)";

// A catalogue layout without its five later columns, with one row to show that adding the columns
// keeps the row and fills it.
constexpr const char* kOlderCatalogue = R"(
    CREATE TABLE catalog_bags (catalog_id INTEGER PRIMARY KEY AUTOINCREMENT,
        bag_name TEXT NOT NULL, bag_brand TEXT DEFAULT 'Loungefly', franchise TEXT DEFAULT '',
        character TEXT DEFAULT '', item_type TEXT DEFAULT 'Mini Backpack', exclusive TEXT DEFAULT '',
        sku TEXT DEFAULT '', upc TEXT DEFAULT '', release_year TEXT DEFAULT '',
        msrp TEXT DEFAULT '', estimated_value TEXT DEFAULT '', rarity_notes TEXT DEFAULT '',
        source_url TEXT DEFAULT '', image_filename TEXT DEFAULT '',
        catalog_status TEXT DEFAULT 'approved', public_visible INTEGER DEFAULT 1,
        created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
    INSERT INTO catalog_bags (bag_name) VALUES ('Haunted Mansion');
)";

// Database::exec runs every statement in the string, so a whole multi-statement layout script goes
// through one call; the connection closes on return.
void run_sql(const fs::path& file, const std::string& sql) {
    SQLite::Database db = base::open_database(file);
    db.exec(sql);
}

TEST(TableUpkeep, FreshFilesGetEveryTableAndColumn) {
    testing::TestHome home;
    // A fresh home has no files, so both databases are created with their full layouts.
    init_database();

    // A fresh file must match every list exactly, order included, with is_default already present
    // in show_templates.
    for (const auto& [table, columns] : kCollectionTables)
        EXPECT_EQ(columns_in_order(get_active_db_file(), table), columns) << table;
    EXPECT_EQ(columns_in_order(catalog_db_file(), "catalog_bags"), kCatalogBags);
    EXPECT_EQ(columns_in_order(catalog_db_file(), "catalog_submissions"), kCatalogSubmissions);
    // The catalogue's images folder is made along with the catalogue file.
    EXPECT_TRUE(fs::is_directory(catalog_images_folder()));
    // The unique pairs hold: a bag is in a show once.
    SQLite::Database db = get_connection();
    db.exec("INSERT INTO show_items (show_id, bag_id) VALUES (1, 'LF-0001-SHOW1')");
    // The second identical pair breaks the UNIQUE(show_id, bag_id) constraint, so the insert
    // throws.
    EXPECT_THROW(db.exec("INSERT INTO show_items (show_id, bag_id) VALUES (1, 'LF-0001-SHOW1')"),
                 SQLite::Exception);
}

TEST(TableUpkeep, OlderFilesGetTheirLaterColumnsAndKeepTheirRows) {
    testing::TestHome home;
    // The collection file holds only the older seller tables and their rows, with no bags table
    // and no app_metadata.
    run_sql(get_active_db_file(), kOlderSellerTables);
    fs::create_directories(data_folder());
    run_sql(catalog_db_file(), kOlderCatalogue);

    init_database();

    // Older tables get their new columns appended after the old ones. Their order therefore
    // differs from a fresh file, so both lists are sorted before comparing.
    for (const auto& [table, columns] : kCollectionTables) {
        Columns expected = columns;
        // Templates get is_default only when they are first used.
        if (table == "show_templates") expected.pop_back();
        Columns actual = columns_in_order(get_active_db_file(), table);
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected) << table;
    }
    EXPECT_EQ(columns_in_order(catalog_db_file(), "catalog_bags"), kCatalogBags);
    EXPECT_EQ(columns_in_order(catalog_db_file(), "catalog_submissions"), kCatalogSubmissions);

    const fs::path file = get_active_db_file();
    // Existing rows receive values for the new columns. A show becomes Planning with target_spots
    // 0, and a show item gets quantity 1 and inventory_deducted 0. A bottom bag gets quantity 1,
    // and a sales list gets the compact layout, the BAGS FOR SALE headline and Draft status.
    EXPECT_EQ(
        text_of(file, "SELECT show_name || '|' || show_status || '|' || target_spots FROM shows"),
        "Friday Night|Planning|0");
    EXPECT_EQ(text_of(file, "SELECT quantity || '|' || inventory_deducted FROM show_items"), "1|0");
    EXPECT_EQ(text_of(file, "SELECT title || '|' || quantity FROM bottom_bags"), "Filler tote|1");
    EXPECT_EQ(text_of(file,
                      "SELECT layout_mode || '|' || sale_headline || '|' || list_status "
                      "FROM facebook_sales_lists"),
              "compact|BAGS FOR SALE|Draft");
    // The result "Haunted Mansion|" shows that aliases holds an empty string, because a NULL would
    // make the whole concatenation NULL.
    EXPECT_EQ(text_of(catalog_db_file(), "SELECT bag_name || '|' || aliases FROM catalog_bags"),
              "Haunted Mansion|");

    {
        SQLite::Database db = get_connection();
        // The first call appends is_default to show_templates; the second finds the column present
        // and must not throw.
        ensure_show_template_columns(db);
        ensure_show_template_columns(db);  // a second call finds it done
    }
    // is_default is appended last, so the exact order now matches a fresh file.
    EXPECT_EQ(columns_in_order(file, "show_templates"), kCollectionTables.at("show_templates"));
    // The existing template gets is_default 0.
    EXPECT_EQ(text_of(file, "SELECT template_name || '|' || is_default FROM show_templates"),
              "Weekly|0");
}

TEST(TableUpkeep, RepairsMendOldDataAndLeaveTheRestAlone) {
    testing::TestHome home;
    init_database();
    const fs::path file = get_active_db_file();

    struct Case {
        const char* table;
        const char* insert_values;  // the row as stored by an older version
        const char* column;
        const char* expected;
    };
    // Each case is one row as an older version stored it, paired with the value the ensure step
    // must leave. NULL or blank statuses become Planning, while a real status is kept. Show and
    // bottom item quantities that are missing, blank or below 1 become 1. Missing or blank
    // bottom_bags quantities become 1, but 0 stays 0 and a negative such as -4 is raised to 0.
    const Case cases[] = {
        {"shows (show_name, show_status)", "('a', NULL)", "show_status", "Planning"},
        {"shows (show_name, show_status)", "('b', '')", "show_status", "Planning"},
        {"shows (show_name, show_status)", "('c', '  ')", "show_status", "Planning"},
        {"shows (show_name, show_status)", "('d', 'Completed')", "show_status", "Completed"},
        {"show_items (show_id, bag_id, quantity)", "(1, 'a', NULL)", "quantity", "1"},
        {"show_items (show_id, bag_id, quantity)", "(1, 'b', '')", "quantity", "1"},
        {"show_items (show_id, bag_id, quantity)", "(1, 'c', 0)", "quantity", "1"},
        {"show_items (show_id, bag_id, quantity)", "(1, 'd', -2)", "quantity", "1"},
        {"show_items (show_id, bag_id, quantity)", "(1, 'e', 3)", "quantity", "3"},
        {"show_bottom_items (show_id, bottom_bag_id, quantity)", "(1, 1, NULL)", "quantity", "1"},
        {"show_bottom_items (show_id, bottom_bag_id, quantity)", "(1, 2, ' ')", "quantity", "1"},
        {"show_bottom_items (show_id, bottom_bag_id, quantity)", "(1, 3, 0)", "quantity", "1"},
        {"show_bottom_items (show_id, bottom_bag_id, quantity)", "(1, 4, 2)", "quantity", "2"},
        {"bottom_bags (title, quantity)", "('a', NULL)", "quantity", "1"},
        {"bottom_bags (title, quantity)", "('b', '')", "quantity", "1"},
        {"bottom_bags (title, quantity)", "('c', 0)", "quantity", "0"},  // used up stays used up
        {"bottom_bags (title, quantity)", "('d', -4)", "quantity", "0"},
        {"bottom_bags (title, quantity)", "('e', 5)", "quantity", "5"},
    };
    // Several cases share a table, so each row's rowid is kept in order to check that row alone.
    std::vector<long long> rowids;
    {
        SQLite::Database db = base::open_database(file);
        for (const Case& c : cases) {
            // Builds, for example, INSERT INTO shows (show_name, show_status) VALUES ('a', NULL).
            db.exec(std::string("INSERT INTO ") + c.table + " VALUES " + c.insert_values);
            rowids.push_back(db.getLastInsertRowid());
        }
    }

    init_database();

    for (size_t i = 0; i < std::size(cases); ++i) {
        // The table name is the first word of the case's table text, before its column list.
        std::string table = base::split(cases[i].table, ' ')[0];
        EXPECT_EQ(text_of(file, "SELECT " + std::string(cases[i].column) + " FROM " + table +
                                    " WHERE rowid = " + std::to_string(rowids[i])),
                  cases[i].expected)
            << cases[i].table << " " << cases[i].insert_values;
    }
}

TEST(TableUpkeep, UpToDateFilesAreNeverWritten) {
    testing::TestHome home;
    init_database();
    {
        SQLite::Database db = get_connection();
        // Rows in bags, shows and bottom_bags give the repairs something to inspect, and
        // ensure_show_template_columns adds the last column, so afterwards nothing is left to do.
        db.exec("INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0001', 'Haunted Mansion')");
        db.exec("INSERT INTO shows (show_name) VALUES ('Friday Night')");
        db.exec("INSERT INTO bottom_bags (title, quantity) VALUES ('Filler tote', 0)");
        ensure_show_template_columns(db);
    }
    init_database();  // whatever the first open still had to do is done now

    const fs::path files[] = {get_active_db_file(), catalog_db_file()};
    // Five years back, so any write would move the modification time forward.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);
    std::vector<std::string> contents;
    for (const fs::path& file : files) {
        fs::last_write_time(file, long_ago);
        // A full copy of the bytes, kept to compare after the opens.
        contents.push_back(base::read_file(file).value());
    }

    // Three rounds of opening and template checking, each of which must find both files current.
    for (int open = 0; open < 3; ++open) {
        init_database();
        SQLite::Database db = get_connection();
        ensure_show_template_columns(db);
    }

    for (size_t i = 0; i < std::size(files); ++i) {
        // The time must equal the one set, down to the clock's tick.
        EXPECT_EQ(fs::last_write_time(files[i]).time_since_epoch().count(),
                  long_ago.time_since_epoch().count())
            << files[i];
        EXPECT_EQ(fs::file_size(files[i]), contents[i].size()) << files[i];
        // EXPECT_TRUE on the comparison reports a mismatch without printing both whole files.
        EXPECT_TRUE(base::read_file(files[i]).value() == contents[i]) << files[i];
    }
}

TEST(TableUpkeep, ConcurrentFirstOpensOfAnOlderFileAllSucceed) {
    testing::TestHome home;
    // An older file gives the first open real work, so the threads race over the same upgrade.
    run_sql(get_active_db_file(), kOlderSellerTables);

    std::vector<std::thread> threads;
    // Atomic because several threads may fail at the same time.
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                init_database();
                SQLite::Database db = get_connection();
                ensure_show_template_columns(db);
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& thread : threads) thread.join();

    // All four opens succeed, the final layout is complete, and the single show row is neither
    // lost nor duplicated.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(columns_in_order(get_active_db_file(), "show_templates"),
              kCollectionTables.at("show_templates"));
    EXPECT_EQ(text_of(get_active_db_file(), "SELECT COUNT(*) FROM shows"), "1");
}

}  // namespace
}  // namespace quorlin

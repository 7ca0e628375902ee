/*
 * Tests how collection files are named, found and brought up to the current schema by
 * init_database, and tests the metadata kept inside them. Each test starts from a private TestHome
 * and writes SQLite files directly, shaped like older releases, crafted schemas or damaged data.
 * It then runs init_database and reads the result back through read-only connections. Safety
 * copies land in schema_upgrades_folder with names that record the collection and the versions
 * crossed, and the tests count them to tell whether an upgrade ran. Several tests also compare
 * file bytes, sizes and modification times to prove that a refusal or an up-to-date open writes
 * nothing.
 */
#include <gtest/gtest.h>

#include "base/database.h"
#include "base/files.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

namespace {

// Collects every entry of the safety-copy folder. When the folder does not exist, the iterator is
// built as the end iterator with `error` set, so the loop body never runs and the result is an
// empty list, not an exception. Tests can therefore count copies before any upgrade has happened.
std::vector<fs::path> schema_copies() {
    std::vector<fs::path> copies;
    std::error_code error;
    for (fs::directory_iterator it(schema_upgrades_folder(), error), end; !error && it != end; ++it)
        copies.push_back(it->path());
    return copies;
}

// Opens read-only so a check can never change the file it inspects, and returns the first column
// of the first row as text.
std::string text_of(const fs::path& file, const std::string& sql) {
    SQLite::Database db = base::open_database_read_only(file);
    return db.execAndGet(sql).getString();
}

// A collection file as an earlier release wrote it: `bags` with brand and grail columns but no
// catalogue columns, and no stored version.
void write_version_3_file(const fs::path& file) {
    // Makes the parent folder first so the file can be created even when its folder does not exist
    // yet.
    fs::create_directories(file.parent_path());
    SQLite::Database db = base::open_database(file);
    // A bags table with bag_brand and is_grail but no catalogue columns is the layout that
    // infer_schema_version maps to 3. No app_metadata table is made, so the file stores no
    // version.
    db.exec(R"(CREATE TABLE bags (id INTEGER PRIMARY KEY AUTOINCREMENT, bag_id TEXT UNIQUE,
        bag_name TEXT, bag_brand TEXT DEFAULT 'Loungefly', franchise TEXT, character TEXT,
        exclusive TEXT, condition TEXT, purchase_price TEXT, estimated_value TEXT,
        storage_location TEXT, image_filename TEXT, notes TEXT, status TEXT, quantity INTEGER,
        date_added TEXT, date_sold TEXT, sale_price TEXT, sales_location TEXT, is_grail INTEGER,
        created_at TEXT, updated_at TEXT))");
    // Each row feeds a different repair. LF-0001 has a whitespace brand, the old status 'Marked
    // For Show' and a NULL quantity. LF-0002 has the old 'Listed' status and a negative quantity.
    // LF-0003 is already valid and must come through unchanged.
    db.exec(R"(INSERT INTO bags (bag_id, bag_name, bag_brand, status, quantity) VALUES
        ('LF-0001', 'Blank brand', '   ', 'Marked For Show', NULL),
        ('LF-0002', 'Listed one', 'Loungefly', 'Listed', -2),
        ('LF-0003', 'Kept', 'Danielle Nicole', 'Personal Collection', 3))");
}

}  // namespace

TEST(CollectionNames, AreMadeSafe) {
    const std::pair<const char*, const char*> cases[] = {
        {"My Bags 2024!", "My_Bags_2024"}, {"My Bags!", "My_Bags"},
        {"???", "default_collection"},     {"", "default_collection"},
        {"  a.b-c_d  ", "a.b-c_d"},        {"../../etc", "....etc"},
        {"Café Crème", "Caf_Crme"},
    };
    for (auto [given, expected] : cases) EXPECT_EQ(safe_collection_name(given), expected) << given;
}

TEST(ActiveCollection, ReadsThePointerFile) {
    TestHome home;
    // Without a pointer file the default collection is used.
    EXPECT_EQ(get_active_collection_name(), "default_collection");
    // A pointer holding only whitespace counts as no pointer at all.
    write_text(collections_folder() / "active_collection.txt", "   \n");
    EXPECT_EQ(get_active_collection_name(), "default_collection");
    // Setting the name returns the sanitised name and stores exactly that, with no trailing
    // newline. The database file is that name plus .lfi in the collections folder.
    EXPECT_EQ(set_active_collection_name("Show Stock!"), "Show_Stock");
    EXPECT_EQ(base::read_file(collections_folder() / "active_collection.txt"), "Show_Stock");
    EXPECT_EQ(get_active_db_file(), collections_folder() / "Show_Stock.lfi");
}

TEST(Migrations, UpgradeAnOlderFileAfterASafetyCopy) {
    TestHome home;
    const fs::path file = get_active_db_file();
    // Written at the active collection's path so that init_database, called with no argument,
    // picks it up.
    write_version_3_file(file);

    init_database();

    // One upgrade yields one copy. Its name carries the collection, the inferred version 3 and the
    // target 7, followed by a part the test does not check.
    auto copies = schema_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(
        copies[0].filename().string().starts_with("default_collection_before_schema_3_to_7_"));
    EXPECT_EQ(text_of(copies[0], "SELECT count(*) FROM bags"), "3");
    // The copy has no app_metadata table, which shows it was taken before the first upgrade step
    // ran.
    EXPECT_EQ(text_of(copies[0], "SELECT count(*) FROM sqlite_master WHERE name = 'app_metadata'"),
              "0")
        << "the copy is the file as it was";

    // The version is now stored, as text, in app_metadata.
    EXPECT_EQ(text_of(file, "SELECT value FROM app_metadata WHERE key = 'schema_version'"), "7");
    // LF-0001 shows three repairs: the blank brand becomes Loungefly, 'Marked For Show' becomes
    // 'Reserved For Show', and the NULL quantity becomes 1.
    EXPECT_EQ(text_of(file, "SELECT bag_brand FROM bags WHERE bag_id = 'LF-0001'"), "Loungefly");
    EXPECT_EQ(text_of(file, "SELECT status FROM bags WHERE bag_id = 'LF-0001'"),
              "Reserved For Show");
    EXPECT_EQ(text_of(file, "SELECT quantity FROM bags WHERE bag_id = 'LF-0001'"), "1");
    // LF-0002 shows two more: 'Listed' becomes 'Listed / In Store', and the quantity -2 is raised
    // to 0.
    EXPECT_EQ(text_of(file, "SELECT status FROM bags WHERE bag_id = 'LF-0002'"),
              "Listed / In Store");
    EXPECT_EQ(text_of(file, "SELECT quantity FROM bags WHERE bag_id = 'LF-0002'"), "0");
    EXPECT_EQ(text_of(file, "SELECT bag_brand FROM bags WHERE bag_id = 'LF-0003'"),
              "Danielle Nicole");
    // Tables and indexes from the later steps must all exist; sqlite_master lists both kinds by
    // name.
    for (const char* name : {"bag_personal_photos", "wishlist_items", "metadata_sync_rules",
                             "idx_bag_personal_photos_bag_id", "idx_wishlist_catalog_id",
                             "idx_wishlist_record_sync_id", "idx_metadata_sync_rules_bag",
                             "idx_metadata_sync_rules_catalog"})
        EXPECT_EQ(text_of(file, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") +
                                    name + "'"),
                  "1")
            << name;
    EXPECT_EQ(
        text_of(file,
                "SELECT count(*) FROM pragma_table_info('bags') WHERE name = 'catalog_source'"),
        "1");
}

TEST(Migrations, NoUpgradeWithoutItsSafetyCopy) {
    TestHome home;
    Collection collection = active_collection();
    write_version_3_file(collection.file);
    // The bytes before the attempt, kept to prove afterwards that nothing was written.
    const std::string before = *base::read_file(collection.file);
    // The copies' folder cannot be made: a file stands where it belongs.
    write_text(schema_upgrades_folder(), "in the way");

    try {
        // The upgrade must be refused with a CollectionUnavailable whose message mentions the
        // safety copy; FAIL ends the test if no exception is thrown.
        init_database(collection);
        FAIL() << "an upgrade without its safety copy must not go ahead";
    } catch (const CollectionUnavailable& error) {
        EXPECT_NE(std::string(error.what()).find("safety copy"), std::string::npos) << error.what();
    }
    // Equal bytes and no rollback journal beside the file show that the refusal left no change and
    // no half-done transaction behind.
    EXPECT_EQ(base::read_file(collection.file), before) << "the file is exactly as it was";
    EXPECT_FALSE(fs::exists(fs::path(collection.file.string() + "-journal")));

    // Once copies can be written again, the upgrade goes ahead.
    fs::remove(schema_upgrades_folder());
    init_database(collection);
    EXPECT_EQ(schema_copies().size(), 1u);
    EXPECT_EQ(text_of(collection.file,
                      "SELECT value FROM app_metadata WHERE key = "
                      "'schema_version'"),
              "7");
}

TEST(EnsureStep, RefusesFilesHoldingWhatTheProgramNeverMakes) {
    TestHome home;
    struct Case {
        const char* label;
        const char* sql;
        const char* named;
    };
    // Each crafted schema holds an object the program never creates: a recursive view named bags
    // whose rows never end, and a trigger that inserts a megabyte blob each time app_metadata is
    // updated. The error must name the object's kind and name.
    const Case cases[] = {
        {"bags as an endless view",
         "CREATE VIEW bags AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT i AS quantity FROM n",
         "view named \"bags\""},
        {"a trigger on the metadata",
         "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value TEXT); CREATE TABLE junk (x);"
         "CREATE TRIGGER grow AFTER UPDATE ON app_metadata BEGIN "
         "INSERT INTO junk SELECT zeroblob(1000000); END",
         "trigger named \"grow\""},
    };
    for (const Case& c : cases) {
        // The same name is reused in every round, and the file is removed at the end of each round
        // so the next case starts empty.
        Collection collection = named_collection("Crafted");
        set_active_collection_name(collection.name);
        {
            // The inner block closes this connection before the file's bytes are read and before
            // init_database opens the file.
            SQLite::Database db = base::open_database(collection.file);
            db.exec(c.sql);
        }
        const std::string before = *base::read_file(collection.file);
        try {
            init_database(collection);
            ADD_FAILURE() << c.label << " must be refused";
        } catch (const CollectionUnavailable& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
        EXPECT_EQ(base::read_file(collection.file), before) << c.label;
        fs::remove(collection.file);
    }
}

TEST(EnsureStep, NeverRecreatesACollectionThatIsNoLongerActive) {
    TestHome home;
    Collection old_name = active_collection();
    // Creates the file so that the old path exists before the rename.
    init_database(old_name);
    // Another tab renames the collection after this request resolved it.
    fs::rename(old_name.file, collection_file("Renamed"));
    set_active_collection_name("Renamed");
    // The stale Collection still points at the old path; init_database refuses it instead of
    // making a new empty file there.
    EXPECT_THROW(init_database(old_name), CollectionUnavailable);
    // open_collection opens without creating, so the missing file raises a SQLite error.
    EXPECT_THROW(open_collection(old_name), SQLite::Exception);
    // Neither call left a file at the old path.
    EXPECT_FALSE(fs::exists(old_name.file));
    // The active collection's file is still made when it is missing (first start, a new name).
    Collection fresh = active_collection();
    // Removing the active file shows that the active collection is still the one whose file gets
    // created.
    fs::remove(fresh.file);
    init_database(fresh);
    EXPECT_TRUE(fs::exists(fresh.file));
}

TEST(Migrations, InferTheVersionOfFilesThatStoreNone) {
    TestHome home;
    struct Case {
        const char* layout;  // columns of `bags`, or empty for no table
        int version;
    };
    // Inference reads which columns bags has. No table gives 0 and only the first columns give 1.
    // quantity, date_added and sale_price give 2, bag_brand and is_grail give 3, and catalog_id
    // and catalog_match_status give 4.
    const Case cases[] = {
        {"", 0},
        {"id INTEGER, bag_id TEXT, bag_name TEXT", 1},
        {"id INTEGER, quantity INTEGER, date_added TEXT, sale_price TEXT", 2},
        {"id INTEGER, bag_brand TEXT, is_grail INTEGER", 3},
        {"id INTEGER, catalog_id TEXT, catalog_match_status TEXT", 4},
    };
    for (const Case& c : cases) {
        // Each case gets its own file, so a table from one layout cannot carry over into the next.
        const fs::path file = home.path() / (std::to_string(c.version) + ".lfi");
        SQLite::Database db = base::open_database(file);
        // An empty layout has a zero first character, so no table is made and the file infers 0.
        if (*c.layout) db.exec(std::string("CREATE TABLE bags (") + c.layout + ")");
        EXPECT_EQ(infer_schema_version(db), c.version) << c.layout;
    }
}

TEST(Migrations, ANewFileGetsEveryStepAndAWordVersionIsInferred) {
    TestHome home;
    // A missing file is created and taken through every step from 0, with a safety copy even
    // though the file held nothing.
    init_database();
    auto copies = schema_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(
        copies[0].filename().string().starts_with("default_collection_before_schema_0_to_7_"));

    const fs::path file = get_active_db_file();
    {
        SQLite::Database db = base::open_database(file);
        // A stored version that is not a number is ignored and the version is inferred from the
        // layout instead.
        db.exec("UPDATE app_metadata SET value = 'seven' WHERE key = 'schema_version'");
        db.exec(
            "UPDATE app_metadata SET value = 'v0.9 Collector' WHERE key = 'created_by_version'");
    }
    init_database();
    // Inferred as 4 from the full bags layout: a copy with that reason, created_by kept.
    copies = schema_copies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(text_of(file, "SELECT value FROM app_metadata WHERE key = 'schema_version'"), "7");
    EXPECT_EQ(text_of(file, "SELECT value FROM app_metadata WHERE key = 'created_by_version'"),
              "v0.9 Collector");
    // The directory listing has no fixed order, so the search checks every copy's name.
    bool found = false;
    for (const auto& copy : copies)
        found |= copy.filename().string().find("before_schema_4_to_7") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST(Migrations, AFileAboveTheCurrentVersionIsTreatedAsCurrent) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    {
        // 9 is above the current version 7.
        base::open_database(file).exec(
            "UPDATE app_metadata SET value = '9' WHERE key = 'schema_version'");
    }
    size_t copies_before = schema_copies().size();
    // No safety copy is made because no step runs, and afterwards the stored version reads 7
    // again.
    init_database();
    EXPECT_EQ(schema_copies().size(), copies_before);
    EXPECT_EQ(text_of(file, "SELECT value FROM app_metadata WHERE key = 'schema_version'"), "7");
}

TEST(Migrations, ForeignFilesWithoutTimeStampsGetThem) {
    TestHome home;
    const fs::path file = get_active_db_file();
    {
        SQLite::Database db = base::open_database(file);
        // A file from elsewhere: bags lacks created_at and updated_at, and there is no
        // app_metadata.
        db.exec(
            "CREATE TABLE bags (id INTEGER PRIMARY KEY, bag_id TEXT UNIQUE, bag_name TEXT, status "
            "TEXT)");
        db.exec("INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0001', 'Old')");
    }
    init_database();
    // The existing row gets both time stamps filled; neither is left empty.
    EXPECT_FALSE(text_of(file, "SELECT created_at FROM bags").empty());
    EXPECT_FALSE(text_of(file, "SELECT updated_at FROM bags").empty());
}

TEST(EnsureStep, LeavesAnUpToDateFileUntouched) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    // Moves the modification time an hour back so any write would show as a later time.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file, old_time);
    auto size = fs::file_size(file);
    // Five opens of a current file must perform no write at all.
    for (int i = 0; i < 5; ++i) init_database();
    EXPECT_EQ(fs::last_write_time(file), old_time);
    EXPECT_EQ(fs::file_size(file), size);
    // No journal or WAL file may be left beside the file either.
    EXPECT_FALSE(fs::exists(fs::path(file.string() + "-journal")));
    EXPECT_FALSE(fs::exists(fs::path(file.string() + "-wal")));
}

TEST(EnsureStep, ADamagedFileIsReportedAndLeftAsItIs) {
    TestHome home;
    const fs::path file = get_active_db_file();
    // 4096 bytes of 'x' carry no SQLite header, so the file cannot be read as a database.
    const std::string garbage(4096, 'x');
    write_text(file, garbage);
    try {
        init_database();
        FAIL() << "a damaged file must be reported";
    } catch (const CollectionUnavailable& error) {
        // The error carries the damaged file's path, and its message names the file.
        EXPECT_EQ(error.file, file);
        EXPECT_NE(std::string(error.what()).find("default_collection.lfi"), std::string::npos);
    }
    // The damaged file is neither replaced nor repaired.
    EXPECT_EQ(base::read_file(file), garbage);
}

TEST(CollectionId, IsCanonicalAndStoredOnce) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    // 36 characters is the length of canonical UUID text: 32 hex digits and four dashes.
    std::string id = ensure_collection_id(file);
    EXPECT_EQ(id.size(), 36u);
    // A second call returns the stored id instead of making a new one.
    EXPECT_EQ(ensure_collection_id(file), id);

    // A braced, upper-case UUID is still accepted: ensure_collection_id returns it in lower-case
    // canonical form but leaves the stored text as written.
    collection_metadata_set(file, "collection_id", "{6FA459EA-EE8A-3CA4-894E-DB77E160355E}");
    EXPECT_EQ(ensure_collection_id(file), "6fa459ea-ee8a-3ca4-894e-db77e160355e");
    EXPECT_EQ(collection_metadata_get(file, "collection_id"),
              "{6FA459EA-EE8A-3CA4-894E-DB77E160355E}");

    // A value that is not a UUID is replaced by a fresh id, and the fresh id is stored.
    collection_metadata_set(file, "collection_id", "not-a-uuid");
    std::string fresh = ensure_collection_id(file);
    EXPECT_NE(fresh, "not-a-uuid");
    EXPECT_EQ(collection_metadata_get(file, "collection_id"), fresh);
}

TEST(CollectionMetadata, ReadsOtherFilesWithoutCreatingThem) {
    TestHome home;
    const fs::path missing = collections_folder() / "nope.lfi";
    // Reading a missing file returns the given fallback and does not create the file.
    EXPECT_EQ(collection_metadata_get(missing, "collection_notes", "fallback"), "fallback");
    EXPECT_FALSE(fs::exists(missing));
    // Metadata of a missing file reports Unknown instead of throwing.
    DatabaseMetadata unknown = get_database_metadata(missing);
    EXPECT_EQ(unknown.schema_version, "Unknown");

    const fs::path old = collections_folder() / "old.lfi";
    write_version_3_file(old);
    auto before = fs::last_write_time(old);
    // The version-3 file stores no version, so its version is inferred while the app version stays
    // Unknown. The unchanged modification time shows that the read wrote nothing.
    DatabaseMetadata inferred = get_database_metadata(old);
    EXPECT_EQ(inferred.schema_version, "3");
    EXPECT_EQ(inferred.app_version, "Unknown");
    EXPECT_EQ(fs::last_write_time(old), before);

    // Notes of 95 characters: the preview keeps the first 90 and adds a single ellipsis character.
    std::string long_notes(95, 'n');
    ASSERT_TRUE(collection_metadata_set(old, "collection_notes", long_notes));
    CollectionInfo info = get_collection_info(old);
    EXPECT_EQ(info.notes, long_notes);
    EXPECT_EQ(info.notes_preview, std::string(90, 'n') + "\u2026");
    // The created time is filled once, and the second call keeps the first value.
    ensure_collection_created_metadata(old);
    std::string created = collection_metadata_get(old, "collection_created_at");
    EXPECT_EQ(created.size(), 19u);
    ensure_collection_created_metadata(old);
    EXPECT_EQ(collection_metadata_get(old, "collection_created_at"), created);
}

TEST(EnsureStep, ADamagedCatalogueDoesNotLockTheCollection) {
    TestHome home;
    // A garbage catalogue file must not stop the collection's own upgrade.
    write_text(catalog_db_file(), std::string(4096, 'x'));
    EXPECT_NO_THROW(init_database());
    EXPECT_EQ(text_of(get_active_db_file(),
                      "SELECT value FROM app_metadata WHERE key = 'schema_version'"),
              "7");
}

TEST(EnsureStep, RepairsRowsWrittenAfterTheLastOpen) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    {
        // Another program (an older release, a phone import) writes old-style values.
        SQLite::Database db = base::open_database(file);
        // A row written after the upgrade carries the old spellings and values.
        db.exec(
            "INSERT INTO bags (bag_id, bag_name, bag_brand, status, quantity) "
            "VALUES ('LF-0009', 'Late', ' ', 'Listed', -1)");
    }
    // The next open repairs the row, so repairs run on every open and not only during an upgrade.
    // The concatenation yields Loungefly|Listed / In Store|0.
    init_database();
    EXPECT_EQ(text_of(file, "SELECT bag_brand || '|' || status || '|' || quantity FROM bags"),
              "Loungefly|Listed / In Store|0");
}

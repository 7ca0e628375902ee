// Files from elsewhere: what a crafted database can and cannot do to the program that opens it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "base/database.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::TestHome;

namespace {

std::atomic<int> calls{0};

// An application function of the kind a program registers (not marked harmless). A crafted file
// would call such functions from its triggers and views.
void counting_function(sqlite3_context* context, int, sqlite3_value**) {
    ++calls;
    sqlite3_result_int(context, 1);
}

void register_counting_function(SQLite::Database& db) {
    sqlite3_create_function(db.getHandle(), "tally", 0, SQLITE_UTF8, nullptr, counting_function,
                            nullptr, nullptr);
}

// A collection-shaped file whose metadata table fires a trigger, whose `bags` is a view over the
// function, and whose schema hides a second trigger behind an index name.
fs::path crafted_file(const fs::path& folder) {
    const fs::path file = folder / "crafted.lfi";
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    sqlite3_create_function(raw, "tally", 0, SQLITE_UTF8, nullptr, counting_function, nullptr,
                            nullptr);
    sqlite3_exec(raw,
                 "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value TEXT);"
                 "CREATE TABLE real_bags (bag_id TEXT);"
                 "INSERT INTO real_bags VALUES ('LF-0001');"
                 "CREATE VIEW bags AS SELECT bag_id, tally() AS grail FROM real_bags;"
                 "CREATE TRIGGER grow AFTER INSERT ON app_metadata BEGIN "
                 "  SELECT tally(); END;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return file;
}

}  // namespace

TEST(CraftedDatabase, ItsTriggersAndViewsCannotRunTheProgramsFunctions) {
    TestHome home;
    const fs::path file = crafted_file(home.path());
    const std::string before = std::to_string(fs::file_size(file));

    SQLite::Database db = base::open_database(file, false);
    EXPECT_TRUE(base::is_distrusting(db));
    register_counting_function(db);
    calls = 0;

    // Reading the view and writing the table with the trigger both fail instead of calling it.
    EXPECT_THROW(db.execAndGet("SELECT count(grail) FROM bags"), SQLite::Exception);
    EXPECT_THROW(db.exec("INSERT INTO app_metadata VALUES ('k', 'v')"), SQLite::Exception);
    EXPECT_EQ(calls.load(), 0);
    // The program's own direct use of a function is unaffected.
    EXPECT_EQ(db.execAndGet("SELECT tally()").getInt(), 1);

    // The schema cannot be written around SQLite's checks, so the file cannot be corrupted that
    // way either.
    EXPECT_THROW(db.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x' WHERE "
                         "name = 'bags'"),
                 SQLite::Exception);
    SQLite::Database reader = base::open_database_read_only(file);
    EXPECT_TRUE(base::is_distrusting(reader));
    EXPECT_EQ(base::database_problem(file), std::nullopt) << "the file is still sound";
    EXPECT_EQ(std::to_string(fs::file_size(file)), before);
}

TEST(ReadBound, StopsAnEndlessViewAndLeavesOrdinaryReadsAlone) {
    TestHome home;
    const fs::path file = home.path() / "endless.lfi";
    {
        SQLite::Database db = base::open_database(file);
        db.exec(
            "CREATE VIEW bags AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
            "SELECT i AS quantity FROM n;"
            "CREATE TABLE wishlist_items (id INTEGER);"
            "INSERT INTO wishlist_items VALUES (1), (2)");
    }
    SQLite::Database db = base::open_database_read_only(file);
    {
        base::ReadBound bound(db, 1'000'000);
        EXPECT_THROW(db.execAndGet("SELECT count(*) FROM bags"), SQLite::Exception);
        EXPECT_TRUE(bound.exceeded());
    }
    // Once the bound is gone, the connection reads as before.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM wishlist_items").getInt(), 2);
    base::ReadBound generous(db, 1'000'000);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM wishlist_items").getInt(), 2);
    EXPECT_FALSE(generous.exceeded());
}

// Copies of SQLite files under concurrency: copies that want the same name never replace one
// another, and a copy is one consistent state of a file that is being written meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "base/database.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

// In each round eight threads copy one source to the same wanted name at once. Every copy must
// succeed, each under a name of its own, and each must pass database_problem.
TEST(CopyDatabaseFileToFreeName, CopiesRacingForOneNameAllGetTheirOwnFile) {
    TestHome home;
    const fs::path source = home.path() / "c.lfi";
    {
        SQLite::Database db = base::open_database(source);
        db.exec("CREATE TABLE bags (bag_id TEXT); INSERT INTO bags VALUES ('LF-0001')");
    }
    // The race is won differently each time: several rounds, each on a name of its own.
    constexpr int kRounds = 4;
    constexpr int kCopies = 8;
    const fs::path folder = home.path() / "copies";
    fs::create_directories(folder);
    for (int round = 0; round < kRounds; ++round) {
        // A new stem each round means files left by earlier rounds never take this round's names.
        const std::string stem = "c_backup_2026-01-02_03-04-0" + std::to_string(round);
        std::vector<base::CopyResult> results(kCopies);
        std::vector<std::thread> threads;
        for (int i = 0; i < kCopies; ++i)
            threads.emplace_back([&, i] {
                results[i] =
                    base::copy_database_file_to_free_name(source, folder / (stem + ".lfi"));
            });
        for (auto& thread : threads) thread.join();

        std::set<std::string> names;
        for (const auto& result : results) {
            ASSERT_TRUE(result.ok) << result.error;
            names.insert(result.path.filename().string());
            EXPECT_EQ(base::database_problem(result.path), std::nullopt);
        }
        // The first name is the bare stem and the other seven are _2 to _8 before the extension:
        // no number may be skipped or given twice.
        std::set<std::string> expected = {stem + ".lfi"};
        for (int n = 2; n <= kCopies; ++n) expected.insert(stem + "_" + std::to_string(n) + ".lfi");
        EXPECT_EQ(names, expected);
    }
    // Nothing but the copies is left in the folder: no temporary files.
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(folder)) ++entries;
    // 4 rounds of 8 copies give 32 entries, so any temporary file a copy left behind would raise
    // the count.
    EXPECT_EQ(entries, static_cast<size_t>(kRounds * kCopies));
}

TEST(CopyDatabaseFileToFreeName, RefusesADamagedSourceAndLeavesNothingBehind) {
    TestHome home;
    const fs::path source = home.path() / "damaged.lfi";
    // 8192 bytes of 'x' are not a database, so the copy must fail with a message and leave the
    // target folder empty.
    write_text(source, std::string(8192, 'x'));
    const fs::path folder = home.path() / "copies";
    fs::create_directories(folder);

    auto result = base::copy_database_file_to_free_name(source, folder / "damaged_copy.lfi");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(CopyDatabaseFile, TakesOneConsistentStateWhileAWriterKeepsCommitting) {
    TestHome home;
    const fs::path source = home.path() / "c.lfi";
    {
        SQLite::Database db = base::open_database(source);
        // Two tables the writer keeps equal in one transaction each: a torn copy would differ.
        db.exec(
            "CREATE TABLE bags (bag_id TEXT, notes TEXT); CREATE TABLE counts (n INTEGER);"
            "INSERT INTO counts VALUES (0)");
    }
    std::atomic<bool> stop{false};
    std::atomic<int> writer_failures{0};
    // A failed commit is counted instead of ending the thread, and the test demands a count of 0,
    // so taking copies must never make a writer transaction fail.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            try {
                SQLite::Database db = base::open_database(source);
                SQLite::Transaction transaction(db);
                // hex(randomblob(2000)) makes each row about 4000 characters, so the file keeps
                // growing by pages while copies are taken.
                db.exec("INSERT INTO bags VALUES ('LF-" + std::to_string(i) +
                        "', hex(randomblob(2000)))");
                db.exec("UPDATE counts SET n = n + 1");
                transaction.commit();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } catch (const std::exception&) {
                ++writer_failures;
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto result = base::copy_database_file_to_free_name(
            source, home.path() / ("copy" + std::to_string(i) + ".lfi"));
        ASSERT_TRUE(result.ok) << result.error;
        SQLite::Database copy = base::open_database_read_only(result.path);
        // A row in bags and one step of the counter are committed together, so equal numbers mean
        // the copy caught a state between commits and not partway through one.
        EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM bags").getInt(),
                  copy.execAndGet("SELECT n FROM counts").getInt());
    }
    // This is set only after all 20 copies, so every copy was taken while the writer was running.
    stop = true;
    writer.join();
    EXPECT_EQ(writer_failures, 0);
}

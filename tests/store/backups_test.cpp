// Startup backups, manual backups and the manual restore, through the functions and the routes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ground/data_folder.h"
#include "store/backups.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"
#include "tests/store/store_test_support.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using testing::add_bag;
using testing::bag_ids;
using testing::files_in;
using testing::RecordingOpener;
using testing::TestHome;
using testing::TestServer;

// Returns the files in `folder` whose names contain `fragment` anywhere, so callers can tell
// copies apart by name.
std::vector<fs::path> matching(const fs::path& folder, const std::string& fragment) {
    std::vector<fs::path> found;
    for (const fs::path& file : files_in(folder))
        if (file.filename().string().find(fragment) != std::string::npos) found.push_back(file);
    return found;
}

// Makes a minimal SQLite file with one bags table, closes it by ending the block, and then
// backdates or sets its modification time. Retention and restore choose copies by that time.
void write_collection_copy(const fs::path& file, fs::file_time_type time) {
    {
        SQLite::Database db = base::open_database(file);
        db.exec("CREATE TABLE bags (bag_id TEXT)");
    }
    fs::last_write_time(file, time);
}

// After 21 startups there are 23 matching copies: two backdated ones plus 21 new ones. Keeping the
// newest 20 by time removes both backdated copies and the first new one.
TEST(StartupBackup, KeepsTheNewest20OfTheActiveCollectionOnly) {
    TestHome home;
    init_database();
    const fs::path folder = startup_backups_folder();
    fs::create_directories(folder);
    // Four hundred days ago, far older than anything made in the test, while the names' 2099 dates
    // would sort after the new ones.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // Older by modification time, though their names sort last: they go first.
    write_collection_copy(folder / "default_collection_startup_backup_2099-01-01_00-00-00.lfi",
                          long_ago);
    write_collection_copy(folder / "default_collection_startup_backup_2099-01-01_00-00-00_2.lfi",
                          long_ago);
    // Another collection's backups and unrelated files are never touched.
    const std::vector<fs::path> others = {
        folder / "other_startup_backup_2020-01-01_00-00-00.lfi",
        folder / "default_collection_x_startup_backup_2020-01-01_00-00-00.lfi",
        folder / "default_collection_startup_backup_notes.txt"};
    // These names must not count as the active collection's startup backups: another collection, a
    // longer collection name, and a file that is not .lfi.
    for (const fs::path& other : others) write_collection_copy(other, long_ago);

    std::vector<fs::path> made;
    for (int start = 0; start < 21; ++start) {
        auto copy = auto_backup_database_on_startup(active_collection());
        ASSERT_TRUE(copy.has_value());
        made.push_back(*copy);
        // Each copy carries the live file's modification time, not the time it was made.
        EXPECT_EQ(fs::last_write_time(*copy), fs::last_write_time(get_active_db_file()));
    }

    auto kept = list_collection_copies(folder, "default_collection", kStartupBackupKind);
    EXPECT_EQ(kept.size(), 20u);
    std::sort(kept.begin(), kept.end());
    // Drops `made[0]`, the one new copy expected to be pruned.
    std::vector<fs::path> newest_20(made.begin() + 1, made.end());
    std::sort(newest_20.begin(), newest_20.end());
    EXPECT_EQ(kept, newest_20);  // made in one go, the very first copy is the oldest
    for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
}

TEST(StartupBackup, AMissingCollectionFileMakesNoCopy) {
    TestHome home;
    set_active_collection_name("never_opened");
    // No file means no copy. The startup folder is still created, and no collection file appears
    // for the missing name.
    EXPECT_EQ(auto_backup_database_on_startup(active_collection()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(startup_backups_folder()));
    EXPECT_TRUE(files_in(startup_backups_folder()).empty());
    EXPECT_FALSE(fs::exists(get_active_db_file()));
}

TEST(BackupRoutes, BackUpAndRestoreTheActiveCollection) {
    TestHome home;
    // Records the folder-open requests the routes make, which the test checks last.
    RecordingOpener opener(home.path());
    TestServer server;  // starting takes a startup backup
    // Starting the server has already taken one startup backup.
    EXPECT_EQ(matching(startup_backups_folder(), "default_collection_startup_backup_").size(), 1u);

    const fs::path file = get_active_db_file();
    add_bag(file, "LF-0001");
    auto backed_up = server.get("/backup-database");
    ASSERT_TRUE(backed_up);
    EXPECT_EQ(backed_up->status, 302);
    // The redirect carries the backup flash and the new file's name.
    EXPECT_TRUE(backed_up->get_header_value("Location")
                    .starts_with("/collection?flash=backup&flash_file=default_collection_backup_"));
    auto backups = matching(db_backups_folder(), "default_collection_backup_");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(fs::last_write_time(backups[0]), fs::last_write_time(file));

    add_bag(file, "LF-0002");
    auto restored = server.get("/restore-database");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, 302);
    // The restore took the one backup, so LF-0002 is gone.
    EXPECT_EQ(bag_ids(file), std::set<std::string>{"LF-0001"});
    // The state before the restore is kept, and is never itself picked as the backup to restore.
    auto safety = matching(db_backups_folder(), "default_collection_pre_restore_");
    ASSERT_EQ(safety.size(), 1u);
    // The pre-restore copy holds the state that was replaced, both bags.
    EXPECT_EQ(bag_ids(safety[0]), (std::set<std::string>{"LF-0001", "LF-0002"}));
    // A second restore again picks the backup, not the pre-restore copy, so the result is
    // unchanged.
    ASSERT_EQ(server.get("/restore-database")->status, 302);
    EXPECT_EQ(bag_ids(file), std::set<std::string>{"LF-0001"});

    // Both routes opened the backup folder on the desktop.
    EXPECT_EQ(opener.opened(3), std::vector<std::string>(3, db_backups_folder().string()));
}

// Each route is asked with a foreign Origin. Both must refuse, and no .lfi file may be made.
TEST(BackupRoutes, OtherSitesCannotTriggerThem) {
    TestHome home;
    RecordingOpener opener(home.path());
    TestServer server;
    for (const char* path : {"/backup-database", "/restore-database"}) {
        auto answer = server.client().Get(path, {{"Origin", "https://evil.example"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403) << path;
    }
    EXPECT_TRUE(matching(db_backups_folder(), ".lfi").empty());
}

TEST(BackupRoutes, AnswerPlainTextWhenThereIsNothingToCopy) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* path;
        std::string expected;
    };
    TestHome home;
    TestServer server;
    // The cases run in order on one server, each building on the last. The folder is removed, then
    // recreated with only a pre-restore copy, then given another collection's backup, and finally
    // the active collection becomes one with no file.
    const Case cases[] = {
        {"no backup folder", [] { fs::remove_all(db_backups_folder()); }, "/restore-database",
         "No backup folder found."},
        {"only a pre-restore copy",
         [] {
             fs::create_directories(db_backups_folder());
             write_collection_copy(
                 db_backups_folder() / "default_collection_pre_restore_2026-01-01_00-00-00.lfi",
                 fs::file_time_type::clock::now());
         },
         "/restore-database", "No database backups found."},
        {"another collection's backup only",
         [] {
             write_collection_copy(db_backups_folder() / "other_backup_2026-01-01_00-00-00.lfi",
                                   fs::file_time_type::clock::now());
         },
         "/restore-database", "No database backups found."},
        {"no active collection file", [] { set_active_collection_name("ghost"); },
         "/backup-database",
         "Database file not found. Expected: " + collection_file("ghost").string()},
    };
    for (const Case& c : cases) {
        c.prepare();
        auto answer = server.get(c.path);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, 404) << c.name;
        EXPECT_EQ(answer->body, c.expected) << c.name;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
    // The failed backup request must not create the missing collection's file.
    EXPECT_FALSE(fs::exists(collection_file("ghost")));
}

TEST(ManualRestore, PicksTheNewestBackupAndRefusesADamagedOne) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    const auto now = fs::file_time_type::clock::now();
    fs::create_directories(db_backups_folder());

    // Three bags are written around two copies. The copy whose name says 2099 is backdated two
    // hours and the one named 2026 one hour, so the 2026 copy is newest by time. The restore
    // yields LF-OLD and LF-NEW but not LF-LATEST.
    add_bag(file, "LF-OLD");
    auto older = base::copy_database_file(
        file, db_backups_folder() / "default_collection_backup_2099-12-31_00-00-00.lfi");
    ASSERT_TRUE(older.ok);
    fs::last_write_time(older.path, now - std::chrono::hours(2));
    add_bag(file, "LF-NEW");
    auto newer = base::copy_database_file(
        file, db_backups_folder() / "default_collection_backup_2026-01-01_00-00-00.lfi");
    ASSERT_TRUE(newer.ok);
    fs::last_write_time(newer.path, now - std::chrono::hours(1));
    add_bag(file, "LF-LATEST");

    // Newest by modification time, whatever the names say.
    BackupOutcome outcome = restore_newest_backup(active_collection());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.file, newer.path);
    EXPECT_EQ(bag_ids(file), (std::set<std::string>{"LF-OLD", "LF-NEW"}));

    // A damaged newest backup is refused: nothing changes and no safety copy is needed.
    testing::write_text(db_backups_folder() / "default_collection_backup_2026-02-01_00-00-00.lfi",
                        std::string(4096, 'x'));
    // 4096 bytes of 'x' are not a database, and with a fresh modification time this file is now
    // the newest backup. The live file's bytes and the backup count are taken before the restore.
    const auto before = base::read_file(file);
    const size_t copies_before = files_in(db_backups_folder()).size();
    outcome = restore_newest_backup(active_collection());
    EXPECT_FALSE(outcome.ok);
    // The failure is marked damaged and names the file. The live file is unchanged, and no
    // pre-restore copy was added.
    EXPECT_EQ(outcome.failure, Failure::damaged);
    EXPECT_NE(outcome.message.find("default_collection_backup_2026-02-01_00-00-00.lfi"),
              std::string::npos);
    EXPECT_NE(outcome.message.find("left as it was"), std::string::npos);
    EXPECT_TRUE(base::read_file(file) == before);
    EXPECT_EQ(files_in(db_backups_folder()).size(), copies_before);
}

// Restore points taken since the backup stay listed after it is restored, so the state it
// replaced can still be brought back from one of them.
TEST(ManualRestore, KeepsTheRestorePointsTakenSinceTheBackup) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    add_bag(file, "LF-0001");
    // The backup is taken by direct call while only LF-0001 exists. The restore point comes after
    // LF-0002 is added.
    BackupOutcome backup = backup_collection(active_collection());
    ASSERT_TRUE(backup.ok) << backup.message;
    add_bag(file, "LF-0002");
    auto point = create_restore_point(active_collection(), "After the second bag");
    ASSERT_TRUE(point.ok) << point.error;

    BackupOutcome outcome = restore_newest_backup(active_collection());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(bag_ids(file), std::set<std::string>{"LF-0001"});
    EXPECT_TRUE(
        outcome.safety_file.filename().string().starts_with("default_collection_pre_restore_"));
    EXPECT_EQ(bag_ids(outcome.safety_file), (std::set<std::string>{"LF-0001", "LF-0002"}));
    // After restoring the older backup, the one restore point is still listed under the same ID.
    auto points = get_restore_points(active_collection());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].restore_id, point.restore_id);

    // Restoring that point brings back the state the backup restore replaced, with both bags.
    ASSERT_TRUE(restore_from_restore_point(active_collection(), point.restore_id).ok);
    EXPECT_EQ(bag_ids(file), (std::set<std::string>{"LF-0001", "LF-0002"}));
}

}  // namespace
}  // namespace quorlin

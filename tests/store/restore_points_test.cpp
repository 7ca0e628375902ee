// Restore points and the activity log: names that never clash, rows that travel with the file,
// and restores that either complete or change nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"
#include "tests/store/store_test_support.h"
#include "tests/support/active_collection.h"

namespace quorlin {
namespace {

using testing::add_bag;
using testing::bag_ids;
using testing::files_in;
using testing::TestHome;

std::vector<long long> listed_ids() {
    std::vector<long long> ids;
    for (const RestorePoint& point : get_restore_points(active_collection()))
        ids.push_back(point.restore_id);
    return ids;
}

TEST(RestorePoints, ARestoreKeepsEveryPointListedAndCanBeUndone) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    for (int i = 1; i <= 5; ++i) {
        add_bag(file, "LF-000" + std::to_string(i));
        auto point = create_restore_point(active_collection(), "Point " + std::to_string(i));
        ASSERT_TRUE(point.ok) << point.error;
        EXPECT_EQ(point.restore_id, i);
    }
    EXPECT_EQ(listed_ids(), (std::vector<long long>{5, 4, 3, 2, 1}));

    RestoreOutcome outcome = restore_from_restore_point(active_collection(), 3);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "Restore complete.");
    EXPECT_EQ(outcome.safety_restore_id, 6);
    EXPECT_EQ(bag_ids(file), (std::set<std::string>{"LF-0001", "LF-0002", "LF-0003"}));
    // The point just used and the safety point taken before the restore stay listed, as does
    // every later one: their copies are all still on disk.
    EXPECT_EQ(listed_ids(), (std::vector<long long>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(files_in(restore_points_folder()).size(), 6u);
    auto points = get_restore_points(active_collection());
    EXPECT_EQ(points[0].label, "Before restore to Point 3");
    EXPECT_EQ(points[0].action_type, "Pre-Restore Safety Backup");
    EXPECT_EQ(points[0].details, "Created automatically before restoring restore point #3");
    auto log = get_activity_log(active_collection());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].action_type, "Database Restored");
    EXPECT_EQ(log[0].details, "Restored to: Point 3");
    EXPECT_EQ(log[0].restore_id, 3);
    EXPECT_EQ(log[0].restore_label, "Point 3");

    // Restoring the safety point undoes the restore: all five bags are back, nothing listed is
    // lost, and a new point is numbered after every earlier one.
    RestoreOutcome undo = restore_from_restore_point(active_collection(), 6);
    ASSERT_TRUE(undo.ok) << undo.message;
    EXPECT_EQ(bag_ids(file),
              (std::set<std::string>{"LF-0001", "LF-0002", "LF-0003", "LF-0004", "LF-0005"}));
    EXPECT_EQ(listed_ids(), (std::vector<long long>{7, 6, 5, 4, 3, 2, 1}));
    auto next = create_restore_point(active_collection(), "After undo");
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.restore_id, 8);
    EXPECT_EQ(base::database_problem(file), std::nullopt);
}

TEST(RestorePoints, NamesComeFromTheLabelAndNeverClash) {
    TestHome home;
    init_database();
    const struct {
        std::string label;
        std::string action_type;
        std::string name_start;
    } cases[] = {
        {"Before show: Friday!", kManualRestorePoint, "default_collection_Before_show_Friday_"},
        {"", "Before Show Delete", "default_collection_Before_Show_Delete_"},
        {"?!", "Before Show Reconcile", "default_collection_Before_Show_Reconcile_"},
        {"", "", "default_collection_restore_point_"},
        {std::string(300, 'a'), kManualRestorePoint,
         "default_collection_" + std::string(80, 'a') + "_"},
    };
    for (const auto& c : cases) {
        auto point = create_restore_point(active_collection(), c.label, c.action_type);
        ASSERT_TRUE(point.ok) << point.error;
        EXPECT_TRUE(point.backup_filename.starts_with(c.name_start)) << point.backup_filename;
        EXPECT_EQ(point.backup_filename.size(), c.name_start.size() + 19 + 4)
            << point.backup_filename;
    }

    // Two points in the same second with the same label: each row names its own file, so the
    // earlier point restores the earlier state.
    const fs::path file = get_active_db_file();
    add_bag(file, "LF-0001");
    auto first = create_restore_point(active_collection(), "Same");
    add_bag(file, "LF-0002");
    auto second = create_restore_point(active_collection(), "Same");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.backup_filename, second.backup_filename);
    ASSERT_TRUE(restore_from_restore_point(active_collection(), first.restore_id).ok);
    EXPECT_EQ(bag_ids(file), std::set<std::string>{"LF-0001"});
}

TEST(RestorePoints, ARestoreThatCannotGoAheadChangesNothing) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    add_bag(file, "LF-0001");
    auto good = create_restore_point(active_collection(), "Good");
    ASSERT_TRUE(good.ok);
    add_bag(file, "LF-0002");

    // Rows as another file might carry them: a file that is gone, one outside the folder, a
    // damaged copy.
    testing::write_text(restore_points_folder() / "damaged.lfi", std::string(4096, 'x'));
    ASSERT_TRUE(base::copy_database_file(file, data_folder() / "elsewhere.lfi").ok);
    {
        SQLite::Database db = get_connection();
        db.exec(
            "INSERT INTO restore_points (restore_id, label, backup_filename) VALUES "
            "(100, 'gone', 'default_collection_gone_2026-01-01_00-00-00.lfi'), "
            "(101, 'outside', '../../elsewhere.lfi'), "
            "(102, 'absolute', '" +
            (data_folder() / "elsewhere.lfi").string() +
            "'), "
            "(103, 'damaged', 'damaged.lfi')");
    }
    const struct {
        long long restore_id;
        std::string message_start;
    } cases[] = {
        {99, "Restore point not found."},
        {100, "Restore point file is missing."},
        {101, "Restore point file is missing."},
        {102, "Restore point file is missing."},
        {103, "The restore point file damaged.lfi cannot be restored"},
    };
    const auto before = base::read_file(file);
    const size_t copies_before = files_in(restore_points_folder()).size();
    for (const auto& c : cases) {
        RestoreOutcome outcome = restore_from_restore_point(active_collection(), c.restore_id);
        EXPECT_FALSE(outcome.ok) << c.restore_id;
        EXPECT_TRUE(outcome.message.starts_with(c.message_start)) << outcome.message;
        EXPECT_TRUE(base::read_file(file) == before) << c.restore_id;
    }
    EXPECT_EQ(files_in(restore_points_folder()).size(), copies_before);
}

// The disk fills up while the restore is writing: the collection keeps what it held before.
TEST(RestorePoints, ARestoreThatFailsPartWayLeavesThePreviousContent) {
    TestHome home;
    init_database();
    const fs::path file = get_active_db_file();
    add_bag(file, "LF-BIG", std::string(3'000'000, 'n'));
    auto big = create_restore_point(active_collection(), "Big");
    ASSERT_TRUE(big.ok);
    {
        SQLite::Database db = get_connection();
        db.exec("DELETE FROM bags; VACUUM");
    }
    add_bag(file, "LF-SMALL");
    const auto small_size = fs::file_size(file);
    ASSERT_LT(small_size, 500'000u);

    // Files of this process may not grow beyond 1 MB until the restore has failed.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous_signal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1'000'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    RestoreOutcome outcome = restore_from_restore_point(active_collection(), big.restore_id);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous_signal);

    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.starts_with("The restore could not be completed"))
        << outcome.message;
    EXPECT_NE(outcome.message.find("left as it was"), std::string::npos);
    EXPECT_EQ(base::database_problem(file), std::nullopt);
    EXPECT_EQ(bag_ids(file), std::set<std::string>{"LF-SMALL"});
    for (const ActivityEntry& entry : get_activity_log(active_collection()))
        EXPECT_NE(entry.action_type, "Database Restored");
    EXPECT_EQ(files_in(file.parent_path()), std::vector<fs::path>{file});  // no half copy left

    // With room on the disk the same restore goes through.
    EXPECT_TRUE(restore_from_restore_point(active_collection(), big.restore_id).ok);
    EXPECT_EQ(bag_ids(file), std::set<std::string>{"LF-BIG"});
}

TEST(ActivityLog, EntriesCarryTheirRestorePointAndShowAndLoggingNeverFails) {
    TestHome home;
    init_database();
    {
        SQLite::Database db = get_connection();
        db.exec("INSERT INTO shows (show_id, show_name) VALUES (7, 'Friday Night')");
    }
    auto point =
        create_restore_point(active_collection(), "Before completing show Friday Night",
                             "Before Show Completion", "Automatic restore point.", 7, "LF-0001");
    ASSERT_TRUE(point.ok);
    log_activity(active_collection(), "Show Completed", "Show marked completed: Friday Night", 7);
    log_activity(active_collection(), "Orvane Sync");

    auto log = get_activity_log(active_collection());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].action_type, "Orvane Sync");
    EXPECT_EQ(log[0].show_name, "");
    EXPECT_EQ(log[0].related_show_id, std::nullopt);
    EXPECT_EQ(log[1].show_name, "Friday Night");
    EXPECT_EQ(log[1].restore_id, std::nullopt);
    EXPECT_EQ(log[2].action_type, "Before Show Completion");
    EXPECT_EQ(log[2].restore_id, point.restore_id);
    EXPECT_EQ(log[2].restore_label, "Before completing show Friday Night");
    EXPECT_EQ(log[2].backup_filename, point.backup_filename);
    EXPECT_EQ(log[2].related_bag_id, "LF-0001");
    EXPECT_EQ(log[2].show_name, "Friday Night");
    auto points = get_restore_points(active_collection());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].related_show_id, 7);
    EXPECT_EQ(points[0].details, "Automatic restore point.");

    // No collection file: the entry is lost, nothing is created and nothing is thrown.
    set_active_collection_name("never_opened");
    log_activity(active_collection(), "Show Completed");
    EXPECT_FALSE(fs::exists(get_active_db_file()));
}

}  // namespace
}  // namespace quorlin

// Backups and restore points taken while four threads keep adding and editing bags through the
// program's routes: every copy is a file of its own, passes SQLite's integrity check, and holds
// every bag whose add had been answered with its redirect before the copy started.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"
#include "tests/store/store_test_support.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using Clock = std::chrono::steady_clock;
using testing::files_in;

// Four writers run for ten seconds. Four bursts each take five backups and five restore points, so
// there are 20 of each kind and 40 copies in all.
constexpr int kWriters = 4;
constexpr auto kWritingTime = std::chrono::seconds(10);
constexpr int kBursts = 4;
constexpr int kCopiesPerBurst = 5;  // of each kind

// The names of the bags whose add has been confirmed, in the order the confirmations arrived.
class ConfirmedBags {
  public:
    // Names are appended under the lock in confirmation order. Any prefix of the list is therefore
    // exactly the set of bags confirmed up to some moment.
    void add(std::string name) {
        std::lock_guard lock(mutex_);
        ids_.push_back(std::move(name));
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }
    // `count` must not exceed the current size. Callers pass a value read earlier from `count()`,
    // and the list only grows, so the range stays valid.
    std::vector<std::string> first(size_t count) const {
        std::lock_guard lock(mutex_);
        return {ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(count)};
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> ids_;
};

// The status of an answer, or why there was none.
std::string outcome(const httplib::Result& answer) {
    // An `httplib::Result` is false when no response arrived at all. In that case its error is
    // turned into text instead of a status.
    return answer ? std::to_string(answer->status) : "nothing: " + httplib::to_string(answer.error());
}

// Adds and edits bags through the program's own routes, as the browser does.
struct Writer {
    const testing::TestServer& server;
    fs::path file;
    int number;

    // This one form serves both /add and /edit. Only the value differs between rounds.
    static httplib::MultipartFormDataItems form(const std::string& name, const std::string& value) {
        return {{"bag_name", name, "", ""},
                {"bag_brand", "Loungefly", "", ""},
                {"status", "Personal Collection", "", ""},
                {"quantity", "1", "", ""},
                {"value", value, "", ""},
                {"notes", "Written during the reliability check.", "", ""}};
    }

    // True when the add was answered with its redirect: from then on the bag is confirmed.
    bool add(const std::string& name) {
        // A bag counts as confirmed only on a 302 whose Location starts with the added-flash
        // address. Any other answer throws, and the writer loop counts that as a failure.
        auto answer = server.post("/add", form(name, "$10.00"));
        if (!answer || answer->status != 302 ||
            !answer->get_header_value("Location").starts_with("/collection?flash=added"))
            throw std::runtime_error("add answered " + outcome(answer));
        return true;
    }

    void edit(const std::string& name, int round) {
        std::string bag_id;
        {
            // The inner block ends this read-only connection before the edit is posted.
            SQLite::Database db = base::open_database_read_only(file);
            SQLite::Statement query(db, "SELECT bag_id FROM bags WHERE bag_name = ?");
            query.bind(1, name);
            if (!query.executeStep()) throw std::runtime_error(name + " is not in the collection");
            bag_id = query.getColumn(0).getString();
        }
        // The bag ID is URL-encoded into the path. The value follows the round, so round 7 posts
        // "$7.00".
        auto answer = server.post("/edit/" + base::url_encode(bag_id),
                                  form(name, "$" + std::to_string(round) + ".00"));
        if (!answer || answer->status != 302)
            throw std::runtime_error("edit answered " + outcome(answer));
    }
};

// The names of the bags a copy holds (the program gives each bag its ID; the names are ours).
std::set<std::string> bag_names(const fs::path& file) {
    SQLite::Database db = base::open_database_read_only(file);
    SQLite::Statement query(db, "SELECT bag_name FROM bags");
    std::set<std::string> names;
    while (query.executeStep()) names.insert(query.getColumn(0).getString());
    return names;
}

// Pairs a copy with the count of confirmed bags read just before it was requested. That count
// selects the prefix of ConfirmedBags that the copy must hold.
struct Copy {
    fs::path file;
    size_t confirmed_before;  // bags confirmed before the copy started
};

class QuietOpener {
  public:
    // Sets QUORLIN_OPENER to "true" for the object's lifetime and removes it afterwards. The
    // object is created before the server starts.
    QuietOpener() { ::setenv("QUORLIN_OPENER", "true", 1); }
    ~QuietOpener() { ::unsetenv("QUORLIN_OPENER"); }
};

TEST(BackupReliability, CopiesTakenDuringHeavyWritingAreWholeAndComplete) {
    testing::TestHome home;
    QuietOpener opener;
    testing::TestServer server;
    // The collection is initialised before any writer starts, so the file that writers read bag
    // IDs from already exists.
    const fs::path file = get_active_db_file();
    init_database();

    ConfirmedBags confirmed;
    std::atomic<bool> stop{false};
    std::atomic<int> write_failures{0};
    std::atomic<int> adds{0};
    std::atomic<int> edits{0};
    const auto started = Clock::now();

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            Writer writer{server, file, w};
            std::mt19937 random(static_cast<unsigned>(w));
            std::vector<std::string> mine;
            for (int n = 0; !stop; ++n) {
                try {
                    std::string name = "Writer " + std::to_string(w) + " bag " + std::to_string(n);
                    if (writer.add(name)) {
                        confirmed.add(name);
                        mine.push_back(name);
                        ++adds;
                    }
                    writer.edit(mine[random() % mine.size()], n);
                    ++edits;
                } catch (const std::exception& e) {
                    ++write_failures;
                    ADD_FAILURE() << "writer " << w << ": " << e.what();
                }
            }
        });

    auto wait_for_burst = [&](int burst) {
        // Bursts start 1000 + 2500·burst ms after the start, at 1 s, 3.5 s, 6 s and 8.5 s. Both
        // takers share this schedule, so backups and restore points overlap each other and the
        // writers.
        std::this_thread::sleep_until(started + std::chrono::milliseconds(1000 + 2500 * burst));
    };
    std::vector<Copy> backups;
    std::thread backup_taker([&] {
        for (int burst = 0; burst < kBursts; ++burst) {
            wait_for_burst(burst);
            for (int i = 0; i < kCopiesPerBurst; ++i) {
                // The file listing and the confirmed count are both taken before the request. Any
                // file that is new afterwards is credited to this backup, with that count.
                auto before_files = files_in(db_backups_folder());
                size_t before = confirmed.count();
                auto answer = server.get("/backup-database");
                // A failed backup records no copy, so the size check after the join fails as well.
                if (!answer || answer->status != 302) {
                    ADD_FAILURE() << "backup answered " << outcome(answer);
                    continue;
                }
                for (const fs::path& now : files_in(db_backups_folder()))
                    if (std::find(before_files.begin(), before_files.end(), now) ==
                        before_files.end())
                        backups.push_back({now, before});
            }
        }
    });
    std::vector<Copy> points;
    std::thread point_taker([&] {
        for (int burst = 0; burst < kBursts; ++burst) {
            wait_for_burst(burst);
            for (int i = 0; i < kCopiesPerBurst; ++i) {
                size_t before = confirmed.count();
                // Restore points are made by direct call, not over HTTP. The returned file name is
                // joined to the restore points folder.
                RestorePointResult point =
                    create_restore_point(active_collection(), "Reliability check");
                if (!point.ok) {
                    ADD_FAILURE() << point.error;
                    continue;
                }
                points.push_back({restore_points_folder() / point.backup_filename, before});
            }
        }
    });
    // The takers finish after the last burst, at about 8.5 s. The writers keep going until ten
    // seconds have passed, and are only then stopped and joined.
    backup_taker.join();
    point_taker.join();
    std::this_thread::sleep_until(started + kWritingTime);
    stop = true;
    for (auto& writer : writers) writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    EXPECT_EQ(write_failures, 0);
    ASSERT_EQ(backups.size(), static_cast<size_t>(kBursts * kCopiesPerBurst));
    ASSERT_EQ(points.size(), static_cast<size_t>(kBursts * kCopiesPerBurst));

    // 40 files of their own, and the restore point rows name exactly their files.
    std::set<fs::path> distinct;
    for (const auto& list : {backups, points})
        for (const Copy& copy : list) distinct.insert(copy.file);
    // Distinct paths equal the total, so no copy replaced another. The folder counts show that the
    // folders hold no other files.
    EXPECT_EQ(distinct.size(), backups.size() + points.size());
    EXPECT_EQ(files_in(db_backups_folder()).size(), backups.size());
    EXPECT_EQ(files_in(restore_points_folder()).size(), points.size());
    std::set<std::string> recorded;
    for (const RestorePoint& point : get_restore_points(active_collection()))
        recorded.insert(point.backup_filename);
    std::set<std::string> point_names;
    for (const Copy& copy : points) point_names.insert(copy.file.filename().string());
    EXPECT_EQ(recorded, point_names);
    // Copies were taken within the same second: some names carry a number.
    const std::regex numbered(R"(.*_\d{2}-\d{2}-\d{2}_\d+\.lfi)");
    auto count_numbered = [&](const std::vector<Copy>& copies) {
        return std::count_if(copies.begin(), copies.end(), [&](const Copy& copy) {
            return std::regex_match(copy.file.filename().string(), numbered);
        });
    };
    EXPECT_GT(count_numbered(backups), 0);
    EXPECT_GT(count_numbered(points), 0);

    size_t bags_checked = 0;
    for (const auto& list : {backups, points})
        for (const Copy& copy : list) {
            // `database_problem` gives nullopt when the copy has no problem. A copy made after 120
            // confirmations, for example, must hold the first 120 confirmed names.
            EXPECT_EQ(base::database_problem(copy.file), std::nullopt) << copy.file;
            std::set<std::string> held = bag_names(copy.file);
            for (const std::string& name : confirmed.first(copy.confirmed_before)) {
                EXPECT_TRUE(held.contains(name)) << name << " missing from " << copy.file;
                ++bags_checked;
            }
        }

    std::cout << "Reliability figures: " << distinct.size() << " copies (" << backups.size()
              << " manual backups over HTTP, " << points.size() << " restore points), " << kWriters
              << " writers made " << adds << " adds and " << edits << " edits over HTTP in "
              << seconds << " s, " << bags_checked << " bag presences checked, " << write_failures
              << " write failures\n";
    // The counts are also stored as test properties, alongside the printed line.
    RecordProperty("copies", static_cast<int>(distinct.size()));
    RecordProperty("bags_checked", static_cast<int>(bags_checked));
    RecordProperty("adds", adds.load());
}

}  // namespace
}  // namespace quorlin

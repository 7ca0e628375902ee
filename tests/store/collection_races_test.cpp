// Switching and renaming collections while other threads write: each request stays on the one
// collection it resolved, and no file is recreated or written under a name that went away.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/restore_points.h"
#include "store/schema.h"
#include "tests/store/store_test_support.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace quorlin::testing;

namespace {

std::set<std::string> activity_details(const fs::path& file) {
    SQLite::Database db = base::open_database_read_only(file);
    SQLite::Statement query(db, "SELECT details FROM activity_log WHERE action_type = 'Write'");
    std::set<std::string> details;
    while (query.executeStep()) details.insert(query.getColumn(0).getString());
    return details;
}

std::vector<std::string> collection_files() {
    std::vector<std::string> names;
    for (const fs::path& file : files_in(collections_folder()))
        if (file.extension() == ".lfi") names.push_back(file.filename().string());
    return names;
}

// One request as a route makes it: resolve once, then write a bag and its log entry there.
// The id of the bag when both were written.
std::optional<std::string> one_request(const std::string& bag_id) {
    try {
        Collection collection = active_collection();
        init_database(collection);
        {
            SQLite::Database db = open_collection(collection);
            SQLite::Statement insert(db, "INSERT INTO bags (bag_id, bag_name) VALUES (?, 'x')");
            insert.bind(1, bag_id);
            insert.exec();
        }
        log_activity(collection, "Write", bag_id);
        return bag_id;
    } catch (const std::exception&) {
        return std::nullopt;  // refused honestly: the collection moved under the request
    }
}

}  // namespace

TEST(CollectionRaces, ASwitchNeverSplitsARequest) {
    TestHome home;
    for (const char* name : {"First", "Second"}) {
        Collection collection = named_collection(name);
        set_active_collection_name(name);
        init_database(collection);
    }
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; !done; ++i) switch_collection(named_collection(i % 2 ? "First" : "Second"));
    });
    std::vector<std::thread> writers;
    std::mutex written_mutex;
    std::set<std::string> written;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                auto id = one_request("T" + std::to_string(t) + "-" + std::to_string(i));
                std::lock_guard lock(written_mutex);
                if (id) written.insert(*id);
            }
        });
    for (auto& writer : writers) writer.join();
    done = true;
    switcher.join();

    std::set<std::string> found;
    for (const char* name : {"First", "Second"}) {
        const fs::path file = collection_file(name);
        // Each bag's log entry is in the same file as the bag.
        EXPECT_EQ(bag_ids(file), activity_details(file)) << name;
        for (const std::string& id : bag_ids(file)) found.insert(id);
    }
    EXPECT_EQ(found, written) << "every acknowledged write is in one of the two files";
    EXPECT_EQ(written.size(), 180u) << "a switch alone refuses no request";
}

TEST(CollectionRaces, ARenameNeverRecreatesTheOldFileNorLosesAWrite) {
    TestHome home;
    {
        Collection collection = named_collection("Shop_A");
        set_active_collection_name(collection.name);
        init_database(collection);
    }
    std::atomic<bool> done{false};
    std::atomic<int> renames{0};
    std::thread renamer([&] {
        for (int i = 0; !done; ++i) {
            Collection current = active_collection();
            CollectionChange change =
                rename_collection(current, current.name == "Shop_A" ? "Shop_B" : "Shop_A");
            if (change.ok()) ++renames;
        }
    });
    std::vector<std::thread> writers;
    std::mutex written_mutex;
    std::set<std::string> written;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                auto id = one_request("T" + std::to_string(t) + "-" + std::to_string(i));
                std::lock_guard lock(written_mutex);
                if (id) written.insert(*id);
                // No file ever comes back under the other name.
                EXPECT_LE(collection_files().size(), 1u);
            }
        });
    for (auto& writer : writers) writer.join();
    done = true;
    renamer.join();

    EXPECT_GT(renames.load(), 0);
    ASSERT_EQ(collection_files().size(), 1u);
    const fs::path file = active_collection().file;
    ASSERT_TRUE(fs::exists(file)) << "the pointer names the one file";
    // Every acknowledged bag is there; a request refused part-way may have left its bag
    // without its log entry, never the other way round.
    std::set<std::string> bags = bag_ids(file);
    for (const std::string& id : written) EXPECT_TRUE(bags.contains(id)) << id;
    EXPECT_FALSE(fs::exists(fs::path(file.string() + "-journal")));
}

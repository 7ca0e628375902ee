// The seller's overview pages on a generated 10,000-bag collection with 500 shows of 20 items
// each (16 collection items and 4 bottom items), 150 activity entries and 100 restore points.
//
//   build/bench/seller_dashboard [--bags 10000] [--shows 500] [--items 20] [--requests 15]
//
// Client-timed against the real build/quorlin (fresh connection per request, median after a
// warm-up): the dashboard, tracking, analytics, archive and activity pages.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "store/collections.h"
#include "store/schema.h"

namespace {}  // namespace

int main(int argc, char** argv) {
    size_t bags = 10000, shows = 500, items = 20;
    int requests = 15;
    // Arguments are read in flag and value pairs; unknown flags are skipped, and a last flag with
    // no value after it is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bags")) bags = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--shows")) shows = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--items")) items = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::stoi(argv[i + 1]);
    }
    const auto binary = bench::build_folder() / "quorlin";
    const auto home = bench::make_home_with_collection(bags);
    ::setenv("HOME", home.c_str(), 1);
    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);
    {
        // The database object is destroyed when this block ends, so the connection is closed
        // before the server starts further down.
        SQLite::Database db = quorlin::open_collection(collection);
        std::vector<std::string> ids;
        SQLite::Statement query(db, "SELECT bag_id FROM bags ORDER BY bag_id");
        while (query.executeStep()) ids.push_back(query.getColumn(0).getString());
        // A single transaction covers every insert below, so the generated rows land in one
        // commit.
        SQLite::Transaction transaction(db);
        for (int b = 0; b < 40; ++b) {
            SQLite::Statement insert(db,
                                     "INSERT INTO bottom_bags (title, quantity, estimated_value) "
                                     "VALUES (?, 50, '$4.50')");
            insert.bind(1, "Filler " + std::to_string(b));
            insert.exec();
        }
        // One fifth of each show's items are bottom items and the rest are collection items, with
        // the division rounding down; 20 gives 4 and 16, and 3 gives 0 and 3.
        const size_t bottom_per_show = items / 5;
        const size_t hits_per_show = items - bottom_per_show;
        // Shows cycle through these five statuses by index, so two in every five are Completed.
        const char* statuses[] = {"Completed", "Planning", "Completed", "Cancelled", "Live"};
        for (size_t s = 0; s < shows; ++s) {
            SQLite::Statement show(db,
                                   "INSERT INTO shows (show_name, show_date, show_status, "
                                   "gross_sales, platform_fees, shipping_cost, notes) VALUES "
                                   "(?, ?, ?, ?, ?, ?, ?)");
            const char* status = statuses[s % 5];
            // Only Completed shows get money figures; shows with any other status store empty
            // strings for gross sales, fees and shipping.
            const bool sold = std::string(status) == "Completed";
            char date[16];
            // Month and day come from the show index; for example, s = 13 gives "2025-02-14".
            std::snprintf(date, sizeof date, "2025-%02zu-%02zu", s % 12 + 1, s % 28 + 1);
            show.bind(1, "Show " + std::to_string(s + 1));
            show.bind(2, date);
            show.bind(3, status);
            show.bind(4, sold ? "$" + std::to_string(400 + s % 300) + ".00" : "");
            show.bind(5, sold ? "$40.00" : "");
            show.bind(6, sold ? "$25.50" : "");
            show.bind(7,
                      "Notes for a generated show that run past the preview length of eighty "
                      "characters on purpose.");
            show.exec();
            const long long show_id = db.getLastInsertRowid();
            // Each show takes the next run of bag ids in bag_id order and wraps around at the end.
            // With s = 1 and 16 items per show, the run starts at index 16, and 500 shows of 16
            // use 8,000 of 10,000 bags without repeating any.
            for (size_t i = 0; i < hits_per_show && !ids.empty(); ++i) {
                SQLite::Statement item(db,
                                       "INSERT INTO show_items (show_id, bag_id, quantity, "
                                       "inventory_deducted) VALUES (?, ?, ?, 1)");
                item.bind(1, static_cast<int64_t>(show_id));
                item.bind(2, ids[(s * hits_per_show + i) % ids.size()]);
                // Item quantities alternate between 1 and 2.
                item.bind(3, static_cast<int64_t>(1 + i % 2));
                item.exec();
            }
            for (size_t i = 0; i < bottom_per_show; ++i) {
                SQLite::Statement item(db,
                                       "INSERT INTO show_bottom_items (show_id, bottom_bag_id, "
                                       "quantity, inventory_deducted) VALUES (?, ?, 2, 1)");
                item.bind(1, static_cast<int64_t>(show_id));
                // Bottom ids cycle through 1 to 40, starting at the show index; for example, s =
                // 38 gives 39, 40, 1 and 2.
                item.bind(2, static_cast<int64_t>(1 + (s + i) % 40));
                item.exec();
            }
        }
        for (int a = 0; a < 300; ++a) {
            SQLite::Statement entry(db,
                                    "INSERT INTO activity_log (action_type, details, "
                                    "related_show_id, restore_id) VALUES (?, ?, ?, ?)");
            // One entry in three (a divisible by 3) is a "Before Show Completion" entry, and the
            // rest are "Show Items Marked" entries.
            entry.bind(1, a % 3 ? "Show Items Marked" : "Before Show Completion");
            entry.bind(2, "Generated activity entry " + std::to_string(a));
            // Entries point at show ids 1 up to the show count, in turn.
            entry.bind(3, static_cast<int64_t>(1 + a % static_cast<int>(shows)));
            // Only the completion entries get a restore id, from 1 (a = 0) up to 100 (a = 297).
            // The other entries leave the parameter unbound, and SQLite stores an unbound
            // parameter as NULL.
            if (a % 3 == 0) entry.bind(4, static_cast<int64_t>(1 + a / 3));
            entry.exec();
        }
        // Each of the 120 restore points names show 1 + r and has its own backup filename.
        for (int r = 0; r < 120; ++r) {
            SQLite::Statement point(db,
                                    "INSERT INTO restore_points (label, backup_filename, "
                                    "action_type, related_show_id) VALUES (?, ?, ?, ?)");
            point.bind(1, "Before completing show " + std::to_string(r + 1));
            point.bind(2, "default_collection_point_" + std::to_string(r) + ".lfi");
            point.bind(3, "Before Show Completion");
            point.bind(4, static_cast<int64_t>(1 + r));
            point.exec();
        }
        transaction.commit();
    }
    std::printf("%zu bags, %zu shows of %zu items\n", bags, shows, items);

    bench::RunningQuorlin quorlin(binary, home);
    for (const char* path :
         {"/seller-tools", "/seller-tools/show-tracking", "/seller-tools/show-analytics",
          "/seller-tools/show-archive", "/seller-tools/activity"}) {
        // Each page is timed over the requested number of runs. The first status other than 200
        // stops the run with exit code 1, so no timings are printed for a page that answers with
        // an error.
        bench::Timing timing = bench::time_get(quorlin.port(), path, requests);
        if (timing.status != 200) {
            std::fprintf(stderr, "GET %s answered %d\n", path, timing.status);
            return 1;
        }
        bench::print_timing(path, timing);
    }
    return 0;
}

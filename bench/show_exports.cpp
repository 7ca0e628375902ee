// The show exports and the pull checklist page on a generated 10,000-bag collection.
//
//   build/bench/show_exports [--bags 10000] [--requests 15] [--items 500]
//
// Two shows of `items` items each: one of 1,000 units (half the items with one unit, half with
// three) and one of 10,000 units (twenty each). Every download and the checklist page are timed
// against the real build/quorlin from the client (fresh connection per request, median after a
// warm-up). Each download writes a new file into output/seller_exports, as it does for a seller.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "store/collections.h"
#include "store/schema.h"

namespace {

long long new_show(SQLite::Database& db, const std::string& name,
                   const std::vector<std::string>& bag_ids, int (*quantity)(size_t)) {
    SQLite::Statement insert(db,
                             "INSERT INTO shows (show_name, show_date) VALUES (?, '2026-12-18')");
    insert.bind(1, name);
    insert.exec();
    const long long show = db.getLastInsertRowid();
    SQLite::Transaction transaction(db);
    SQLite::Statement item(db,
                           "INSERT INTO show_items (show_id, bag_id, quantity, starting_bid, "
                           "inventory_deducted) VALUES (?, ?, ?, '1', 1)");
    for (size_t i = 0; i < bag_ids.size(); ++i) {
        item.bind(1, static_cast<int64_t>(show));
        item.bind(2, bag_ids[i]);
        item.bind(3, quantity(i));
        item.exec();
        item.reset();
    }
    transaction.commit();
    return show;
}

void print(const std::string& what, const bench::Timing& t) {
    std::printf("%-58s median %8.1f ms  (p90 %.1f, min %.1f, max %.1f)  %zu bytes\n", what.c_str(),
                t.median_ms, t.p90_ms, t.min_ms, t.max_ms, t.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    size_t bags = 10000;
    int requests = 15;
    size_t items = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bags")) bags = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::stoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--items")) items = std::stoul(argv[i + 1]);
    }
    const auto binary = bench::build_folder() / "quorlin";
    const auto home = bench::make_home_with_collection(bags);
    ::setenv("HOME", home.c_str(), 1);
    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);

    std::vector<long long> shows;
    {
        SQLite::Database db = quorlin::open_collection(collection);
        std::vector<std::string> ids;
        SQLite::Statement query(db, "SELECT bag_id FROM bags ORDER BY bag_id");
        std::vector<std::string> all;
        while (query.executeStep()) all.push_back(query.getColumn(0).getString());
        const size_t stride = std::max<size_t>(1, all.size() / items);
        for (size_t i = 0; i < all.size() && ids.size() < items; i += stride) ids.push_back(all[i]);
        shows.push_back(
            new_show(db, "Thousand Units", ids, [](size_t i) { return i % 2 == 0 ? 1 : 3; }));
        shows.push_back(new_show(db, "Ten Thousand Units", ids, [](size_t) { return 20; }));
        std::printf("%zu bags, shows of %zu items: 1,000 and %zu units\n", bags, ids.size(),
                    ids.size() * 20);
    }

    bench::RunningQuorlin quorlin(binary, home);
    const char* routes[] = {
        "export-csv",       "export-whatnot",        "export-surprise-set-txt",
        "export-spot-list", "export-pull-checklist", "export-pull-checklist-txt",
        "pull-checklist"};
    const char* sizes[] = {"1,000 units", "10,000 units"};
    for (size_t s = 0; s < shows.size(); ++s) {
        for (const char* route : routes) {
            const std::string path =
                "/seller-tools/shows/" + std::to_string(shows[s]) + "/" + route;
            bench::Timing timing = bench::time_get(quorlin.port(), path, requests);
            if (timing.status != 200) {
                std::fprintf(stderr, "GET %s answered %d\n", path.c_str(), timing.status);
                return 1;
            }
            print(std::string(route) + ", " + sizes[s], timing);
        }
    }
    std::filesystem::remove_all(home);
    return 0;
}

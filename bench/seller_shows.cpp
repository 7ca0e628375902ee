// The seller's show page and unit moves on a generated 10,000-bag collection.
//
//   build/bench/seller_shows [--bags 10000] [--requests 15] [--items 500]
//
// Client-timed against the real build/quorlin (fresh connection per request, median after a
// warm-up): GET of a show page offering thousands of bags, and POST add-items reserving
// `items` bags in one request. In process, on the same file: reconciling, completing and
// deleting a show of `items` items, each move timed alone, and the restore-point copy that the
// routes take before them timed separately.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <httplib.h>

#include "bench/bench_support.h"
#include "seller/seller_pages.h"
#include "seller/show_moves.h"
#include "seller/shows.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long long new_show(SQLite::Database& db, const std::string& name) {
    SQLite::Statement insert(db, "INSERT INTO shows (show_name) VALUES (?)");
    insert.bind(1, name);
    insert.exec();
    return db.getLastInsertRowid();
}

// `count` bags that can each give a unit, spread over the whole collection.
std::vector<std::string> offered_ids(SQLite::Database& db, size_t count) {
    SQLite::Statement query(db,
                            "SELECT bag_id FROM bags WHERE status <> 'Sold' AND quantity > 0 "
                            "AND bag_id NOT LIKE '%-SHOW%' ORDER BY bag_id");
    std::vector<std::string> all;
    while (query.executeStep()) all.push_back(query.getColumn(0).getString());
    std::vector<std::string> picked;
    const size_t stride = std::max<size_t>(1, all.size() / count);
    for (size_t i = 0; i < all.size() && picked.size() < count; i += stride)
        picked.push_back(all[i]);
    return picked;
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
    SQLite::Database db = quorlin::open_collection(collection);
    const std::vector<std::string> ids = offered_ids(db, items);
    std::printf("%zu bags, %zu offered bags picked for the moves\n", bags, ids.size());

    // The show page: a show holding 60 bags, offering the rest of the collection.
    const long long page_show = new_show(db, "Page");
    {
        std::vector<quorlin::ReserveRequest> some;
        for (size_t i = 0; i < 60 && i < ids.size(); ++i) some.push_back({ids[i], "1"});
        quorlin::reserve_collection_bags(db, page_show, some);
    }

    // Where the show page's time goes, in process.
    {
        std::vector<double> offered_ms, rows_ms, view_ms;
        for (int i = 0; i <= requests; ++i) {
            auto start = Clock::now();
            auto offered = quorlin::get_available_bags_for_show(db, page_show);
            const double a = ms_since(start);
            start = Clock::now();
            std::string rows = quorlin::available_bags_for_script(offered);
            const double b = ms_since(start);
            start = Clock::now();
            auto show = quorlin::get_show(db, page_show);
            auto view = quorlin::show_builder_view(db, *show, collection.name);
            const double c = ms_since(start);
            if (i == 0) continue;
            offered_ms.push_back(a);
            rows_ms.push_back(b);
            view_ms.push_back(c);
        }
        bench::print_timing("  bags offered to the show (in process)",
                            bench::summarise(offered_ms));
        bench::print_timing("  their rows as page data (in process)", bench::summarise(rows_ms));
        bench::print_timing("  the rest of the page's view (in process)",
                            bench::summarise(view_ms));
    }

    {
        bench::RunningQuorlin quorlin(binary, home);
        const std::string page_path = "/seller-tools/shows/" + std::to_string(page_show);
        bench::Timing page = bench::time_get(quorlin.port(), page_path, requests);
        std::printf("GET %s: status %d, %zu bytes\n", page_path.c_str(), page.status, page.bytes);
        bench::print_timing("show page (client-timed)", page);

        // POST add-items with every picked bag, into a fresh show each time; the show is deleted
        // again (untimed) so every request reserves the same units.
        httplib::MultipartFormDataItems form;
        for (const std::string& id : ids) {
            form.push_back({"bag_ids", id, "", ""});
            form.push_back({"qty_" + id, "1", "", ""});
        }
        std::vector<double> samples;
        for (int i = 0; i <= requests; ++i) {
            const long long show = new_show(db, "Reserve " + std::to_string(i));
            httplib::Client client("127.0.0.1", quorlin.port());
            client.set_keep_alive(false);
            client.set_read_timeout(120);
            const auto start = Clock::now();
            auto result =
                client.Post("/seller-tools/shows/" + std::to_string(show) + "/add-items", form);
            const double elapsed = ms_since(start);
            if (!result || result->status != 302) {
                std::fprintf(stderr, "add-items failed\n");
                return 1;
            }
            if (i > 0) samples.push_back(elapsed);
            quorlin::delete_show(db, show);
        }
        bench::print_timing(
            ("reserve " + std::to_string(ids.size()) + " bags, POST add-items (client-timed)")
                .c_str(),
            bench::summarise(samples));
    }

    // The moves in process, each on a show of `items` items.
    std::vector<double> reserve, reconcile, complete, remove, restore_point;
    std::vector<quorlin::ReserveRequest> all;
    for (const std::string& id : ids) all.push_back({id, "1"});
    for (int i = 0; i <= requests; ++i) {
        const long long show = new_show(db, "Moves " + std::to_string(i));
        auto start = Clock::now();
        quorlin::reserve_collection_bags(db, show, all);
        const double reserve_ms = ms_since(start);

        start = Clock::now();
        auto point = quorlin::create_restore_point(
            quorlin::active_collection(), "Before reconciling show", "Before Show Reconcile");
        const double point_ms = ms_since(start);
        if (!point.ok) {
            std::fprintf(stderr, "restore point failed: %s\n", point.error.c_str());
            return 1;
        }

        start = Clock::now();
        quorlin::reconcile_show_inventory(db, show);
        const double reconcile_ms = ms_since(start);

        db.exec("UPDATE shows SET show_status = 'Completed' WHERE show_id = " +
                std::to_string(show));
        start = Clock::now();
        quorlin::reconcile_show_inventory(db, show);
        const double complete_ms = ms_since(start);

        // Back to reserved (untimed), so deleting returns every unit and the next round finds
        // the same stock.
        db.exec("UPDATE shows SET show_status = 'Planning' WHERE show_id = " +
                std::to_string(show));
        db.exec(
            "UPDATE bags SET status = 'Reserved For Show', date_sold = '' WHERE bag_id LIKE "
            "'%-SHOW" +
            std::to_string(show) + "'");
        start = Clock::now();
        quorlin::delete_show(db, show);
        const double delete_ms = ms_since(start);
        if (i == 0) continue;  // warm-up
        reserve.push_back(reserve_ms);
        restore_point.push_back(point_ms);
        reconcile.push_back(reconcile_ms);
        complete.push_back(complete_ms);
        remove.push_back(delete_ms);
    }
    const std::string n = std::to_string(ids.size());
    bench::print_timing(("reserve " + n + " bags (in process)").c_str(), bench::summarise(reserve));
    bench::print_timing(("reconcile a " + n + "-item show (in process)").c_str(),
                        bench::summarise(reconcile));
    bench::print_timing(("complete a " + n + "-item show (in process)").c_str(),
                        bench::summarise(complete));
    bench::print_timing(("delete a " + n + "-item show (in process)").c_str(),
                        bench::summarise(remove));
    bench::print_timing("restore point copy of the collection (in process)",
                        bench::summarise(restore_point));
    std::filesystem::remove_all(home);
    return 0;
}

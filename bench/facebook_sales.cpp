// The Facebook sales list pages and listing on a generated 10,000-bag collection.
//
//   build/bench/facebook_sales [--bags 10000] [--requests 15] [--items 100] [--lists 200]
//
// Client-timed against the real build/quorlin (fresh connection per request, median after a
// warm-up): GET of a list page holding `items` items and offering the rest of the collection,
// POST add-items listing `items` bags in one request (into a fresh list each time, its units
// returned untimed afterwards), and GET of the lists page with `lists` lists.

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "facebook_sales/facebook_moves.h"
#include "facebook_sales/facebook_sales.h"
#include "store/collections.h"
#include "store/schema.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long long new_list(SQLite::Database& db, const std::string& name) {
    quorlin::NewFacebookList form;
    form.list_name = name;
    form.sale_headline = quorlin::kDefaultSaleHeadline;
    return quorlin::create_facebook_sales_list(db, form);
}

// `count` bags that can each give a unit, spread over the whole collection.
std::vector<std::string> offered_ids(SQLite::Database& db, long long list, size_t count,
                                     size_t skip) {
    std::vector<std::string> all;
    for (const quorlin::Bag& bag : quorlin::get_available_bags_for_facebook_list(db, list))
        all.push_back(bag.id);
    std::vector<std::string> picked;
    const size_t stride = std::max<size_t>(1, all.size() / count);
    for (size_t i = skip % stride; i < all.size() && picked.size() < count; i += stride)
        picked.push_back(all[i]);
    return picked;
}

void return_all(SQLite::Database& db, long long list) {
    for (const quorlin::FacebookSalesItem& item : quorlin::get_facebook_sales_items(db, list))
        quorlin::return_facebook_item(db, list, item.bag_id);
}

}  // namespace

int main(int argc, char** argv) {
    size_t bags = 10000;
    int requests = 15;
    size_t items = 100;
    size_t lists = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bags")) bags = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::stoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--items")) items = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--lists")) lists = std::stoul(argv[i + 1]);
    }
    const auto binary = bench::build_folder() / "quorlin";
    const auto home = bench::make_home_with_collection(bags);
    ::setenv("HOME", home.c_str(), 1);
    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);
    SQLite::Database db = quorlin::open_collection(collection);

    // The page's list: `items` bags listed, two units each where they have them.
    const long long page_list = new_list(db, "Page");
    {
        std::vector<quorlin::FacebookListing> listings;
        for (const std::string& id : offered_ids(db, page_list, items, 0))
            listings.push_back({id, "2", "$45", "$8", "Ships Monday"});
        auto outcome = quorlin::list_bags_on_facebook_list(db, page_list, listings);
        std::printf("%zu bags; the page's list holds %lld items (%lld units)\n", bags, outcome.bags,
                    outcome.units);
    }
    const std::vector<std::string> to_list = offered_ids(db, page_list, items, 1);

    // Where the list page's time goes, in process.
    {
        std::vector<double> items_ms, offered_ms;
        for (int i = 0; i <= requests; ++i) {
            auto start = Clock::now();
            auto listed = quorlin::get_facebook_sales_items(db, page_list);
            const double a = ms_since(start);
            start = Clock::now();
            auto offered = quorlin::get_available_bags_for_facebook_list(db, page_list);
            const double b = ms_since(start);
            if (i == 0) continue;
            items_ms.push_back(a);
            offered_ms.push_back(b);
        }
        bench::print_timing("  the list's items with their pictures (in process)",
                            bench::summarise(items_ms));
        bench::print_timing("  bags offered to the list (in process)",
                            bench::summarise(offered_ms));
    }

    {
        bench::RunningQuorlin quorlin(binary, home);
        const std::string page_path = "/seller-tools/facebook-sales/" + std::to_string(page_list);
        bench::Timing page = bench::time_get(quorlin.port(), page_path, requests);
        std::printf("GET %s: status %d, %zu bytes\n", page_path.c_str(), page.status, page.bytes);
        bench::print_timing(
            ("list page, " + std::to_string(items) + " items (client-timed)").c_str(), page);

        httplib::MultipartFormDataItems form;
        for (const std::string& id : to_list) {
            form.push_back({"bag_ids", id, "", ""});
            form.push_back({"qty_" + id, "1", "", ""});
            form.push_back({"price_" + id, "$40", "", ""});
            form.push_back({"shipping_" + id, "$7", "", ""});
            form.push_back({"notes_" + id, "", "", ""});
        }
        std::vector<double> samples;
        for (int i = 0; i <= requests; ++i) {
            const long long list = new_list(db, "Add " + std::to_string(i));
            httplib::Client client("127.0.0.1", quorlin.port());
            client.set_keep_alive(false);
            client.set_read_timeout(120);
            const auto start = Clock::now();
            auto result = client.Post(
                "/seller-tools/facebook-sales/" + std::to_string(list) + "/add-items", form);
            const double elapsed = ms_since(start);
            if (!result || result->status != 302) {
                std::fprintf(stderr, "add-items failed\n");
                return 1;
            }
            if (i > 0) samples.push_back(elapsed);
            return_all(db, list);  // untimed: the next request lists the same units
        }
        bench::print_timing(
            ("list " + std::to_string(to_list.size()) + " bags, POST add-items (client-timed)")
                .c_str(),
            bench::summarise(samples));

        // The lists page: `lists` lists in all, the page's own among them.
        const long long have =
            db.execAndGet("SELECT COUNT(*) FROM facebook_sales_lists").getInt64();
        for (long long n = have; n < static_cast<long long>(lists); ++n)
            new_list(db, "Group sale " + std::to_string(n));
        bench::Timing lists_page =
            bench::time_get(quorlin.port(), "/seller-tools/facebook-sales", requests);
        std::printf("GET /seller-tools/facebook-sales: status %d, %zu bytes\n", lists_page.status,
                    lists_page.bytes);
        bench::print_timing(
            ("lists page, " + std::to_string(lists) + " lists (client-timed)").c_str(), lists_page);
    }
    std::filesystem::remove_all(home);
    return 0;
}

// The link preview: 2,000 unlinked bags against 20,000 approved online records read in pages of
// 1,000 from the service stand-in (in this process, over loopback), timed in process.
//
//   build/bench/linking [--records 20000] [--bags 2000] [--runs 3]
//
// A quarter of the bags copy an online record, a quarter add bag-type words to its name, a
// quarter drop a word of it, and a quarter are made up, so every rule of both passes is used.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "linking/linking.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/fakes/catalogue_service_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Returns "" when the key is missing or its value is not a string, so records with null or absent
// fields still give usable text.
std::string text(const json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

// Takes the samples by value and moves them into summarise. Flushing after each line makes a
// result visible while later timings are still running.
void print(const char* what, std::vector<double> samples) {
    const bench::Timing t = bench::summarise(std::move(samples));
    std::printf("%-52s median %8.1f ms  min %8.1f  max %8.1f\n", what, t.median_ms, t.min_ms,
                t.max_ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int records = 20000, bags = 2000, runs = 3;
    // Options come in flag–value pairs. Unknown flags are skipped, a trailing flag with no value
    // is ignored, and atoi turns text that is not a number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--bags")) bags = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    quorlin::fakes::CatalogueServiceStandIn service;
    service.generate_bags(records);
    const json online = service.rows("bags_master");

    const bench::fs::path home = bench::make_home_with_collection(0);
    const bench::fs::path app = home / "app";
    bench::fs::create_directories(app);
    std::ofstream(app / "config_supabase.json") << json{
        {"supabase_url", service.base_url()},
        {"supabase_key",
         quorlin::fakes::kStandInAnonKey}}.dump();
    ::setenv("QUORLIN_APP_DIR", app.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);

    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);
    {
        SQLite::Database db = quorlin::open_collection(collection);
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db,
                                 "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, "
                                 "character, quantity, catalog_id) VALUES (?, ?, ?, ?, ?, 1, '')");
        // The fixed seed gives the same set of bags on every run.
        std::mt19937 random(11);
        const char* made_up[] = {"Velvet", "Orchard", "Lantern", "Comet", "Harbor", "Meadow"};
        for (int i = 0; i < bags; ++i) {
            const json& record = online[random() % online.size()];
            std::string name = text(record, "bag_name");
            // i % 4 picks the variant. 0 copies the record's name and 1 appends " Mini Backpack".
            // 2 drops the last word ("Pixar Woody Tote" becomes "Pixar Woody"; a name with no
            // space stays whole). 3 builds a made-up name ending in i, which keeps it unique.
            switch (i % 4) {
                case 1:
                    name += " Mini Backpack";
                    break;
                case 2:
                    name = name.substr(
                        0, name.rfind(' ') == std::string::npos ? name.size() : name.rfind(' '));
                    break;
                case 3:
                    name = std::string(made_up[random() % 6]) + " " + made_up[random() % 6] + " " +
                           std::to_string(i);
                    break;
                default:
                    break;
            }
            insert.bind(1, "BENCH-" + std::to_string(i));
            insert.bind(2, name);
            insert.bind(3, text(record, "brand"));
            insert.bind(4, text(record, "franchise"));
            insert.bind(5, text(record, "character_theme"));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }

    std::vector<double> fetch, match, whole;
    size_t candidates = 0, online_rows = 0;
    // Each run times three parts separately: the paged online read, the matching passes over rows
    // and unlinked bags already loaded, and building the whole preview from the database. The
    // counts printed afterwards come from the last run.
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const auto rows = quorlin::linking::fetch_online_catalog_rows_for_sync();
        fetch.push_back(bench::elapsed_ms(start));
        online_rows = rows.size();
        SQLite::Database db = quorlin::open_collection(collection);
        const auto locals = quorlin::linking::get_unlinked_local_bags_for_catalog_sync(db);
        start = Clock::now();
        quorlin::linking::match_bags(locals, rows);
        match.push_back(bench::elapsed_ms(start));
        start = Clock::now();
        const json preview = quorlin::linking::build_catalog_link_sync_preview(db);
        whole.push_back(bench::elapsed_ms(start));
        candidates = preview["candidates"].size();
    }
    std::printf("%d bags, %zu approved online records, %zu candidates\n", bags, online_rows,
                candidates);
    print("online read, pages of 1,000", fetch);
    print("both passes (strict best + top-10 alternatives)", match);
    print("whole preview (read, health, passes, rows)", whole);
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing at exit.
    bench::fs::remove_all(home, ignored);
    return 0;
}

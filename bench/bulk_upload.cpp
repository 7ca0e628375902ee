// The bulk upload's screening of a whole local catalogue against the online master catalogue.
//
//   build/bench/bulk_upload [--local 20000] [--online 20000] [--runs 5]
//
// The online records are the shared generator's catalogue entries 0, 1, 2, ...; the local
// catalogue mixes copies of them (one in four: exact duplicates), their designs under a name
// with one letter changed and no SKU or UPC (one in four: the fuzzy path, mostly possible
// duplicates) and designs the master does not hold, also without SKU or UPC (the rest: the fuzzy
// path against every record their brand and franchise allow, then new). In process: the
// screening alone, then the whole analysis (the local catalogue file read and every online record
// read page by page from the stand-in).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/generate_data.h"
#include "online_catalogue/bulk_upload.h"
#include "store/schema.h"
#include "tests/fakes/catalogue_service_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// CPU time of the whole process (every thread), which a busy machine does not inflate.
double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

json master_rows(size_t count) {
    json rows = json::array();
    for (size_t i = 0; i < count; ++i) {
        const bench::GeneratedCatalogueEntry entry = bench::generate_catalogue_entry(i);
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i + 1);
        rows.push_back({{"id", id},
                        {"brand", entry.bag_brand},
                        {"bag_name", entry.bag_name},
                        {"franchise", entry.franchise},
                        {"character_theme", entry.character},
                        {"exclusive_to", entry.exclusive},
                        {"sku", entry.sku},
                        {"upc", entry.upc},
                        {"image_url", ""},
                        {"estimated_value", entry.estimated_value},
                        {"created_at", "2025-01-01T00:00:00Z"}});
    }
    return rows;
}

std::vector<bench::GeneratedCatalogueEntry> local_entries(size_t count, size_t online) {
    std::vector<bench::GeneratedCatalogueEntry> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        bench::GeneratedCatalogueEntry e;
        if (i % 4 == 0 && i < online) {
            e = bench::generate_catalogue_entry(i);
        } else if (i % 4 == 1 && i < online) {
            e = bench::generate_catalogue_entry(i);
            if (e.bag_name.size() > 4) {
                char& c = e.bag_name[e.bag_name.size() / 2];
                c = c == 'x' ? 'y' : 'x';
            }
            e.sku.clear();
            e.upc.clear();
        } else {
            e = bench::generate_catalogue_entry(online + i);
            e.sku.clear();
            e.upc.clear();
        }
        // Every entry takes part: none hidden.
        if (e.catalog_status == "merged" || e.catalog_status == "duplicate")
            e.catalog_status = "approved";
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int local_count = 20000, online_count = 20000, runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--local")) local_count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--online")) online_count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    quorlin::fakes::CatalogueServiceStandIn service;
    service.insert_rows("bags_master", master_rows(static_cast<size_t>(online_count)));

    char pattern[] = "/tmp/quorlin-bulk-bench-XXXXXX";
    const bench::fs::path home = ::mkdtemp(pattern);
    bench::write_catalogue_file(
        home, local_entries(static_cast<size_t>(local_count), static_cast<size_t>(online_count)));
    const bench::fs::path app = home / "app";
    bench::fs::create_directories(app);
    std::ofstream(app / "config_supabase.json") << json{
        {"supabase_url", service.base_url()},
        {"supabase_key",
         quorlin::fakes::kStandInAnonKey}}.dump();
    ::setenv("QUORLIN_APP_DIR", app.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);

    // The screening alone, on candidates and records already in memory.
    quorlin::online::BulkAnalysis analysis;
    std::vector<double> screening_ms, whole_ms, screening_cpu_ms;
    {
        quorlin::ensure_catalogue_tables();
        SQLite::Database db = quorlin::get_catalog_connection();
        const std::vector<quorlin::online::BulkCandidate> local =
            quorlin::online::load_local_bulk_candidates(db);
        const json online = quorlin::online::get_online_master_rows_for_bulk_preview(
            quorlin::online::get_supabase_client());
        for (int i = 0; i <= runs; ++i) {
            auto start = Clock::now();
            const double cpu_start = cpu_ms();
            analysis = quorlin::online::analyze_bulk_candidates(local, online);
            if (i > 0) {
                screening_ms.push_back(bench::elapsed_ms(start));
                screening_cpu_ms.push_back(cpu_ms() - cpu_start);
            }
        }
    }
    for (int i = 0; i <= runs; ++i) {
        auto start = Clock::now();
        analysis = quorlin::online::analyze_local_catalogue_against_online_master();
        if (i > 0) whole_ms.push_back(bench::elapsed_ms(start));
    }
    std::printf(
        "%lld local entries against %lld online records: %zu new, %zu exact duplicates, %zu "
        "possible duplicates, %zu missing images\n",
        analysis.local_total, analysis.online_total, analysis.new_rows.size(),
        analysis.exact_duplicates.size(), analysis.possible_duplicates.size(),
        analysis.missing_images.size());
    bench::print_timing("screening alone (in process)", bench::summarise(screening_ms));
    bench::print_timing("screening alone, CPU time of all threads",
                        bench::summarise(screening_cpu_ms));
    bench::print_timing("whole analysis with the paged read (in process)",
                        bench::summarise(whole_ms));

    std::error_code ignored;
    bench::fs::remove_all(home, ignored);
    return 0;
}

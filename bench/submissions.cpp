// Screening a collection for the contribution page, the quick duplicate check and the bulk
// submission, against the catalogue service stand-in.
//
//   build/bench/submissions [--bags 2000] [--records 20000] [--requests 5]
//
// The stand-in runs in this process, filled with generated catalogue entries (the shared
// generator: the collection's bags are copies of these designs under the names collectors type);
// the collection is the shared generator's. In process: the bounded screening alone and the
// whole screening (the paged read included); client-timed against the real build/quorlin: the
// contribution page, and the bulk submission of 100 new bags to an empty catalogue.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "online_catalogue/catalogue_issue_reports.h"
#include "online_catalogue/contributions.h"
#include "online_catalogue/duplicate_scoring.h"
#include "online_catalogue/submissions.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/fakes/catalogue_service_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Builds `count` catalogue rows from the shared generator. Each id ends in a group holding the
// 1-based index padded to 12 digits, so i = 41 gives an id ending "000000000042", and every row
// has a distinct id.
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
                        {"upc", entry.upc}});
    }
    return rows;
}

bench::fs::path app_folder_for(const bench::fs::path& home, const std::string& name,
                               const std::string& url) {
    return bench::make_app_folder(home, url, quorlin::fakes::kStandInAnonKey, name);
}

// Sends requests + 1 POSTs and drops the first as a warm-up. Each uses a new client with
// keep-alive off, so every sample includes connection setup. vary(i) appends per-request fields to
// a copy of the fixed fields; a transport failure or any status other than 200 aborts the run with
// an exception.
bench::Timing time_post(int port, const std::string& path,
                        const httplib::MultipartFormDataItems& fields, int requests,
                        const std::function<httplib::MultipartFormDataItems(int)>& vary) {
    std::vector<double> samples;
    // With requests = 5 this loop sends six POSTs and keeps five samples.
    for (int i = 0; i <= requests; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(false);
        // The 120-second read timeout lets a long request finish instead of counting as a
        // transport failure.
        client.set_read_timeout(120, 0);
        httplib::MultipartFormDataItems items = fields;
        if (vary)
            for (auto& item : vary(i)) items.push_back(item);
        auto start = Clock::now();
        auto result = client.Post(path, items);
        const double ms = bench::elapsed_ms(start);
        if (!result || result->status != 200) throw std::runtime_error("POST failed: " + path);
        if (i > 0) samples.push_back(ms);
    }
    return bench::summarise(samples);
}

}  // namespace

int main(int argc, char** argv) {
    int bags = 2000, records = 20000, requests = 5;
    // Flags are read in pairs: a trailing flag with no value and any unknown flag are ignored, and
    // atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bags")) bags = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::atoi(argv[i + 1]);
    }
    quorlin::fakes::CatalogueServiceStandIn service;
    service.insert_rows("bags_master", master_rows(static_cast<size_t>(records)));

    const bench::fs::path home = bench::make_home_with_collection(static_cast<size_t>(bags));
    const bench::fs::path app = app_folder_for(home, "app", service.base_url());
    ::setenv("QUORLIN_APP_DIR", app.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    // Both environment variables are set just above, before the collection is resolved and its
    // database initialised.
    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);

    // In process: the screening alone, then with the paged read of every record.
    std::vector<double> bounded_ms, screening_ms;
    quorlin::online::ContributionScreening screening;
    // Iteration 0 is a warm-up. The screening from the last pass is kept and used by the scoring,
    // the summary and the quick checks below.
    for (int i = 0; i <= requests; ++i) {
        auto start = Clock::now();
        screening = quorlin::online::screen_collection_for_contribution(collection, {}, false);
        if (!screening.available) throw std::runtime_error(screening.error);
        if (i > 0) screening_ms.push_back(bench::elapsed_ms(start));
    }
    {
        // The fields are extracted once, outside the timed loop, so bounded_ms measures only
        // best_online_duplicates.
        std::vector<quorlin::online::DuplicateFields> locals, online;
        for (const auto& row : screening.rows)
            locals.push_back(quorlin::online::duplicate_fields_from_bag(row.bag));
        for (const auto& row : service.rows("bags_master"))
            online.push_back(quorlin::online::online_duplicate_fields(row));
        for (int i = 0; i <= requests; ++i) {
            auto start = Clock::now();
            auto best = quorlin::online::best_online_duplicates(locals, online, 74);
            if (i > 0) bounded_ms.push_back(bench::elapsed_ms(start));
        }
    }
    // The counts come from the last screening pass.
    std::printf(
        "screening %zu active bags of %d against %d online records: %zu already online, "
        "%zu ready, %zu need review\n",
        screening.checked, bags, records, screening.already_online, screening.ready,
        screening.needs_review);
    bench::print_timing("bounded scoring of the whole collection (in process)",
                        bench::summarise(bounded_ms));
    bench::print_timing("screening with the paged read (in process)",
                        bench::summarise(screening_ms));

    // The quick check: one bag at a time, two reads at most.
    std::vector<double> quick_ms;
    // Runs requests * 4 + 1 checks (21 with requests = 5), cycling through the screened bags by
    // index modulo their number.
    for (int i = 0; i <= requests * 4; ++i) {
        const quorlin::Bag& bag =
            screening.rows[static_cast<size_t>(i) % screening.rows.size()].bag;
        auto start = Clock::now();
        auto check = quorlin::online::check_online_submission_duplicate_candidates(bag);
        if (check.unavailable) throw std::runtime_error(check.message);
        if (i > 0) quick_ms.push_back(bench::elapsed_ms(start));
    }
    bench::print_timing("quick duplicate check (in process)", bench::summarise(quick_ms));

    {
        // The running binary is scoped to this block, and the block covers only the GET timing.
        bench::RunningQuorlin quorlin(bench::build_folder() / "quorlin", home,
                                      {"QUORLIN_APP_DIR=" + app.string()});
        bench::print_timing(
            "GET /online-catalogue/contribute-filtered",
            bench::time_get(quorlin.port(), "/online-catalogue/contribute-filtered", requests));
    }

    // Bulk: 100 new bags against an empty catalogue, each request a fresh form (token).
    quorlin::fakes::CatalogueServiceStandIn empty;
    // A separate home with 120 bags, named "bulk", keeps the bulk run apart from the screening
    // home.
    const bench::fs::path small_home = bench::make_home_with_collection(120, "bulk");
    const bench::fs::path small_app = app_folder_for(small_home, "app", empty.base_url());
    {
        bench::RunningQuorlin quorlin(bench::build_folder() / "quorlin", small_home,
                                      {"QUORLIN_APP_DIR=" + small_app.string()});

        // Every request carries the same action and contributor name plus a fresh submission token
        // from vary.
        bench::Timing bulk = time_post(
            quorlin.port(), "/online-catalogue/contribute-filtered",
            {{"action", "submit_contribution", "", ""}, {"contributor_name", "Bench", "", ""}},
            requests, [](int) {
                return httplib::MultipartFormDataItems{
                    {"submission_token", quorlin::online::new_contribution_token(), "", ""}};
            });
        // The warm-up request submits too, so the total is divided by requests + 1. For example,
        // 600 rows over 6 requests prints 100; the integer division drops any remainder.
        const long long sent = static_cast<long long>(empty.rows("bag_submissions").size());
        std::printf("bulk submission: %lld rows per request\n", sent / (requests + 1));
        bench::print_timing("POST contribute-filtered, bulk submission", bulk);
    }
    // Removal reports failure through the error_code rather than throwing, so a leftover folder
    // does not change the exit status.
    std::error_code ignored;
    bench::fs::remove_all(home, ignored);
    bench::fs::remove_all(small_home, ignored);
    return 0;
}

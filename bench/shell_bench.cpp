// Start-up time and the cost of the ensure step on a light page, with a 10,000-bag collection.
//
//   build/bench/shell_bench [--bags N] [--path /wishlist] [--starts 15] [--requests 15]
//
// Prints the medians and whether the series of requests left the collection file untouched.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "store/schema.h"

int main(int argc, char** argv) {
    size_t bags = 10000;
    std::string path = "/wishlist";
    int starts = 15;
    int requests = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bags")) bags = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--path")) path = argv[i + 1];
        if (!std::strcmp(argv[i], "--starts")) starts = std::stoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::stoi(argv[i + 1]);
    }
    const auto binary = bench::build_folder() / "quorlin";
    const auto home = bench::make_home_with_collection(bags);
    const auto file = bench::collection_file_in(home);

    // The first start upgrades nothing (the file is current) but takes the startup backup; every
    // start is measured alike.
    std::vector<double> start_samples;
    for (int i = 0; i < starts; ++i) {
        bench::RunningQuorlin quorlin(binary, home);
        start_samples.push_back(quorlin.started_after_ms());
    }
    bench::Timing startup = bench::summarise(start_samples);
    std::printf(
        "start-up to first answer, %zu bags: median %.1f ms (min %.1f, max %.1f, %d starts)\n",
        bags, startup.median_ms, startup.min_ms, startup.max_ms, starts);

    // The ensure step alone, in this process, on the same file.
    {
        ::setenv("HOME", home.c_str(), 1);
        std::vector<double> samples;
        for (int i = 0; i < 50; ++i) {
            auto start = std::chrono::steady_clock::now();
            quorlin::Collection collection = quorlin::active_collection();
            quorlin::init_database(collection);
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        bench::Timing ensure = bench::summarise(samples);
        std::printf("ensure step in process, %zu bags: median %.2f ms (min %.2f, 50 runs)\n", bags,
                    ensure.median_ms, ensure.min_ms);
    }

    bench::RunningQuorlin quorlin(binary, home);
    bench::time_get(quorlin.port(), path, 1);  // the first request of a process
    auto before_time = std::filesystem::last_write_time(file);
    auto before_size = std::filesystem::file_size(file);
    bench::Timing page = bench::time_get(quorlin.port(), path, requests);
    bool untouched = std::filesystem::last_write_time(file) == before_time &&
                     std::filesystem::file_size(file) == before_size;
    std::printf("GET %s, %zu bags: median %.2f ms (p90 %.2f, min %.2f; status %d, %zu bytes)\n",
                path.c_str(), bags, page.median_ms, page.p90_ms, page.min_ms, page.status,
                page.bytes);
    std::printf("collection file after %d requests: %s\n", requests + 1,
                untouched ? "untouched (same size and modification time)" : "CHANGED");
    std::filesystem::remove_all(home);
    return untouched ? 0 : 1;
}

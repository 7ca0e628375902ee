// The peak memory of the real build/quorlin (VmHWM of its process) while its pages read an
// online catalogue that never stops paging: the stand-in answers every page full and claims a
// billion records, with rows of normal size or of 10 KB each. Each case starts a fresh program,
// asks one page with a client that gives up after --seconds, and reports the answer's status,
// how long it took and the program's peak memory before and after.
//
//   build/bench/endless_catalogue [--quorlin PATH] [--seconds 60]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "tests/fakes/catalogue_service_stand_in.h"

namespace {

using nlohmann::json;

double peak_megabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bench::fs::path binary = bench::build_folder() / "quorlin";
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--quorlin")) binary = argv[i + 1];
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    }

    quorlin::fakes::CatalogueServiceStandIn service;
    const bench::fs::path home = bench::make_home_with_collection(200);
    const bench::fs::path app =
        bench::make_app_folder(home, service.base_url(), quorlin::fakes::kStandInAnonKey);

    std::printf("endless online catalogue, %s, client gives up after %d s\n", binary.c_str(),
                seconds);
    struct Case {
        const char* rows;
        size_t row_bytes;
    };
    for (const Case& c : {Case{"small rows", 0}, Case{"10 KB rows", 10 * 1024}}) {
        for (const char* path : {"/online-catalogue-search?q=a", "/catalog-link-sync"}) {
            quorlin::fakes::StandInFailure endless;
            endless.kind = quorlin::fakes::StandInFailure::Kind::endless_pages;
            endless.row_bytes = c.row_bytes;
            service.clear_failure();
            bench::RunningQuorlin quorlin(binary, home, {"QUORLIN_APP_DIR=" + app.string()});
            const double before = peak_megabytes(quorlin.pid());
            service.set_failure(endless);
            httplib::Client client("127.0.0.1", quorlin.port());
            client.set_read_timeout(seconds, 0);
            const auto start = std::chrono::steady_clock::now();
            auto answer = client.Get(path);
            const double ms = bench::elapsed_ms(start);
            const double after = peak_megabytes(quorlin.pid());
            std::printf("  %-10s %-30s %s after %7.0f ms  peak %6.1f MB -> %6.1f MB\n", c.rows,
                        path,
                        answer ? ("status " + std::to_string(answer->status)).c_str() : "no answer",
                        ms, before, after);
            std::fflush(stdout);
        }
    }
    service.clear_failure();
    std::error_code ignored;
    bench::fs::remove_all(home, ignored);
    return 0;
}

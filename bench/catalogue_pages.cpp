// The catalogue pages and adding a catalogue entry to a collection, timed as the browser sees
// them: the real build/quorlin on a loopback port, a fresh connection per request, connection
// to last byte, one warm-up request, then the median of the timed ones.
//
//   build/bench/catalogue_pages [--entries 20000,100000] [--bags 10000] [--requests 15]
//
// Each catalogue size gets a fresh home: a collection of --bags generated bags and a catalogue
// of generated entries (shared generator, default seed) whose pictures are in catalog_images/.
// The add is timed on the entry with the first picture, so every add also copies the picture
// into photos/ under a new free name.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/generate_data.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<size_t> parse_sizes(const std::string& text) {
    std::vector<size_t> sizes;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');) sizes.push_back(std::stoul(part));
    return sizes;
}

// Every picture the catalogue names, each a copy of one small PNG: what matters to the pages
// is that the files are there.
void write_catalogue_images(const bench::fs::path& home,
                            const std::vector<bench::GeneratedCatalogueEntry>& entries) {
    const auto folder = home / "Documents" / "QuorlinPro" / "catalog_images";
    bench::fs::create_directories(folder);
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
        0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    for (const auto& entry : entries)
        if (!entry.image_filename.empty())
            std::ofstream(folder / entry.image_filename, std::ios::binary)
                .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

bench::Timing time_add(int port, long long catalog_id, int requests) {
    const std::string path = "/catalog/add/" + std::to_string(catalog_id);
    const httplib::MultipartFormDataItems form = {{"bag_name", "Benchmark Catalogue Bag", "", ""},
                                                  {"status", "Personal Collection", "", ""},
                                                  {"condition", "New with Tags", "", ""},
                                                  {"quantity", "1", "", ""},
                                                  {"purchase", "$65.00", "", ""},
                                                  {"notes", "Added from Quorlin Catalog.", "", ""}};
    std::vector<double> samples;
    bench::Timing last;
    for (int i = 0; i <= requests; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(false);
        auto start = Clock::now();
        auto result = client.Post(path, form);
        const double elapsed =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!result) throw std::runtime_error("request failed: " + path);
        last.status = result->status;
        if (i > 0) samples.push_back(elapsed);
    }
    bench::Timing timing = bench::summarise(samples);
    timing.status = last.status;
    return timing;
}

// The server's processor time (user and system) so far, from /proc: steadier than wall time on
// a machine other programs keep busy.
double cpu_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) {
            system = std::stod(field);
            break;
        }
    }
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `run` makes one warm-up request and `requests` timed ones; `warm_up` one request first, so
// the processor time counted is that of warm requests only.
template <typename WarmUp, typename Run>
void measure(const std::string& what, size_t entries, pid_t server, int requests, WarmUp&& warm_up,
             Run&& run) {
    warm_up();
    const double before = cpu_ms(server);
    const bench::Timing t = run();
    const double per_request = (cpu_ms(server) - before) / (requests + 1);
    std::printf(
        "%-20s %7zu entries: median %7.1f ms  p90 %7.1f  min %7.1f  max %7.1f  "
        "server CPU %6.1f ms  (status %d, %zu bytes)\n",
        what.c_str(), entries, t.median_ms, t.p90_ms, t.min_ms, t.max_ms, per_request, t.status,
        t.bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes = {20000, 100000};
    size_t bags = 10000;
    int requests = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries")) sizes = parse_sizes(argv[i + 1]);
        if (!std::strcmp(argv[i], "--bags")) bags = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::stoi(argv[i + 1]);
    }
    const auto binary = bench::build_folder() / "quorlin";
    for (size_t size : sizes) {
        const auto home = bench::make_home_with_collection(bags);
        const auto entries = bench::generate_catalogue(size);
        bench::write_catalogue_file(home, entries);
        write_catalogue_images(home, entries);
        long long with_image = 1;
        while (entries[static_cast<size_t>(with_image - 1)].image_filename.empty()) ++with_image;
        {
            bench::RunningQuorlin quorlin(binary, home);
            const int port = quorlin.port();
            const pid_t pid = quorlin.pid();
            for (const char* path : {"/catalog", "/catalog?q=star", "/catalog/stats"})
                measure(
                    std::string("GET ") + path, size, pid, requests,
                    [&] { bench::time_get(port, path, 0); },
                    [&] { return bench::time_get(port, path, requests); });
            measure(
                "POST /catalog/add", size, pid, requests, [&] { time_add(port, with_image, 0); },
                [&] { return time_add(port, with_image, requests); });
        }
        std::error_code ignored;
        bench::fs::remove_all(home, ignored);
    }
    return 0;
}

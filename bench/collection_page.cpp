// Times GET /collection of the real program on collections of many bags, as a browser on the
// same computer sees it: a new connection per request, from connecting to the last byte of the
// page, the median of 15 requests after one warm-up.
//
//   collection_page [N ...]             time collections of N bags (default 10000 100000)
//   collection_page --home DIR N        only lay out a data folder under DIR with N bags and
//                                       their image files (for the in-browser benchmark)
//
// The bags come from the shared generator (bench/generate_data.h, its default seed); six in ten
// get a main image file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Magick++.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/database.h"
#include "bench/generate_data.h"
#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/schema.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 15;

// Whether generated bag `index` has a main image: six bags in ten, the same ones every run.
bool has_image(size_t index) {
    bench::Random random(bench::kDefaultSeed ^ (0x9E3779B97F4A7C15ull * (index + 1)));
    return random.chance(0.6);
}

std::string tiny_png() {
    Magick::InitializeMagick(nullptr);
    Magick::Image image(Magick::Geometry(40, 30), Magick::Color("#7a5bb0"));
    image.magick("PNG");
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// Lays out a data folder under `home` whose active collection holds `count` bags, with an image
// file for each bag that names one.
void lay_out_home(const fs::path& home, size_t count) {
    ::setenv("HOME", home.c_str(), 1);
    quorlin::create_data_folders();
    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);
    const std::string png = tiny_png();
    SQLite::Database db = quorlin::open_collection(collection);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(
        db,
        "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, "
        "condition, purchase_price, estimated_value, storage_location, image_filename, notes, "
        "status, quantity, date_added, date_sold, sale_price, sales_location, is_grail, "
        "catalog_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < count; ++i) {
        const bench::GeneratedBag bag = bench::generate_bag(i);
        const std::string image = has_image(i) ? "bench_" + bag.bag_id + ".png" : "";
        int column = 1;
        for (const std::string* text :
             {&bag.bag_id, &bag.bag_name, &bag.bag_brand, &bag.franchise, &bag.character,
              &bag.exclusive, &bag.condition, &bag.purchase_price, &bag.estimated_value,
              &bag.storage_location, &image, &bag.notes, &bag.status})
            insert.bind(column++, *text);
        insert.bind(column++, bag.quantity);
        for (const std::string* text :
             {&bag.date_added, &bag.date_sold, &bag.sale_price, &bag.sales_location})
            insert.bind(column++, *text);
        insert.bind(column++, bag.is_grail ? 1 : 0);
        insert.bind(column++, bag.catalog_id);
        insert.exec();
        insert.reset();
        if (!image.empty())
            std::ofstream(quorlin::photos_folder() / image, std::ios::binary) << png;
    }
    transaction.commit();
}

// A port nobody listens on: the kernel's choice for a socket that is closed again at once.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

pid_t start_quorlin(const fs::path& binary, const fs::path& home, int port) {
    pid_t child = fork();
    if (child == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("QUORLIN_OPENER", "/bin/true", 1);
        std::string port_text = std::to_string(port);
        execl(binary.c_str(), binary.c_str(), "--no-browser", "--port", port_text.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Timing {
    double median_ms = 0, min_ms = 0, max_ms = 0;
    double server_cpu_ms = 0;  // processor time of the server per timed request
    size_t bytes = 0;
};

// User plus system processor time of a process so far, in milliseconds.
double process_cpu_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Timing time_page(int port, const std::string& path, pid_t server) {
    auto fetch = [&](size_t& bytes) {
        auto start = std::chrono::steady_clock::now();
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(120);
        auto result = client.Get(path);
        auto end = std::chrono::steady_clock::now();
        if (!result || result->status != 200) throw std::runtime_error("GET " + path + " failed");
        bytes = result->body.size();
        return std::chrono::duration<double, std::milli>(end - start).count();
    };
    Timing timing;
    fetch(timing.bytes);  // warm-up
    std::vector<double> runs;
    const double cpu_before = process_cpu_ms(server);
    for (int i = 0; i < kRuns; ++i) runs.push_back(fetch(timing.bytes));
    timing.server_cpu_ms = (process_cpu_ms(server) - cpu_before) / kRuns;
    timing.median_ms = median(runs);
    timing.min_ms = *std::min_element(runs.begin(), runs.end());
    timing.max_ms = *std::max_element(runs.begin(), runs.end());
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path binary = fs::canonical("/proc/self/exe").parent_path().parent_path() / "quorlin";
    if (argc == 4 && std::string(argv[1]) == "--home") {
        lay_out_home(argv[2], std::strtoul(argv[3], nullptr, 10));
        return 0;
    }
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10000, 100000};

    std::printf("%-8s %10s %8s %8s %16s %12s\n", "bags", "median ms", "min ms", "max ms",
                "server cpu ms", "page bytes");
    for (size_t count : sizes) {
        char pattern[] = "/tmp/quorlin-bench-XXXXXX";
        const fs::path home = ::mkdtemp(pattern);
        lay_out_home(home, count);
        const int port = free_port();
        pid_t child = start_quorlin(binary, home, port);
        for (int attempt = 0; attempt < 400; ++attempt) {
            httplib::Client probe("127.0.0.1", port);
            if (auto result = probe.Get("/static/app.css"); result && result->status == 200) break;
            usleep(25000);
        }
        bool failed = false;
        try {
            Timing timing = time_page(port, "/collection", child);
            std::printf("%-8zu %10.1f %8.1f %8.1f %16.1f %12zu\n", count, timing.median_ms,
                        timing.min_ms, timing.max_ms, timing.server_cpu_ms, timing.bytes);
            std::fflush(stdout);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            failed = true;
        }
        // The server and its data folder go away whatever happened.
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(home, ignored);
        if (failed) return 1;
    }
    return 0;
}

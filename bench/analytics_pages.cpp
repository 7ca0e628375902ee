// The analytics page and the collection health check on a large collection, timed as the browser
// sees them: the real build/quorlin on a loopback port, each request on a fresh connection,
// connection to last byte, one warm-up request, then the median of the timed ones.
//
//   build/bench/analytics_pages [--bags 10000] [--photos 10000] [--requests 21]
//                               [--without-images] [--breakdown] [--keep]
//
// The collection holds generated bags (fixed seed); 90% name a main image that is in photos/,
// 5% name one that is missing and 5% have none, and photos/ is filled up to --photos files with
// images no bag names (other collections' images, covers). --without-images gives every bag no
// image instead: the health check then lists every bag, the largest page it can draw.
// --breakdown also times the steps of both pages inside this process (no HTTP, no rendering).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/database.h"
#include "bench/generate_data.h"
#include "ground/data_folder.h"
#include "inventory/analytics.h"
#include "inventory/bags.h"
#include "inventory/health_check.h"
#include "store/collections.h"
#include "store/schema.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    size_t bags = 10000;
    size_t photos = 10000;
    int requests = 21;
    bool without_images = false;
    bool breakdown = false;
    bool keep = false;  // leave the generated home folder for a closer look
};

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Lays out the data folder with the program's own ensure step, then fills the collection.
void make_collection(const Options& options) {
    quorlin::create_data_folders();
    quorlin::set_active_collection_name("bench");
    quorlin::Collection collection = quorlin::active_collection();
    quorlin::init_database(collection);
    const fs::path photos = quorlin::photos_folder();

    SQLite::Database db = base::open_database(collection.file);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(
        db,
        "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, "
        "condition, purchase_price, estimated_value, storage_location, notes, status, quantity, "
        "date_added, date_sold, sale_price, sales_location, is_grail, catalog_id, image_filename) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    size_t photo_files = 0;
    size_t index = 0;
    for (const bench::GeneratedBag& bag : bench::generate_bags(options.bags)) {
        std::string image;
        bool missing = false;
        if (!options.without_images && index % 20 != 0) {
            image = "bench_bag_" + std::to_string(index) + ".jpg";
            missing = index % 20 == 1;
        }
        ++index;
        int column = 1;
        for (const std::string* text :
             {&bag.bag_id, &bag.bag_name, &bag.bag_brand, &bag.franchise, &bag.character,
              &bag.exclusive, &bag.condition, &bag.purchase_price, &bag.estimated_value,
              &bag.storage_location, &bag.notes, &bag.status})
            insert.bind(column++, *text);
        insert.bind(column++, bag.quantity);
        for (const std::string* text :
             {&bag.date_added, &bag.date_sold, &bag.sale_price, &bag.sales_location})
            insert.bind(column++, *text);
        insert.bind(column++, bag.is_grail ? 1 : 0);
        insert.bind(column++, bag.catalog_id);
        insert.bind(column++, image);
        insert.exec();
        insert.reset();
        if (!image.empty() && !missing && photo_files < options.photos) {
            std::ofstream(photos / image) << "jpeg";
            ++photo_files;
        }
    }
    transaction.commit();
    for (size_t i = 0; photo_files < options.photos; ++i, ++photo_files)
        std::ofstream(photos / ("other_collection_" + std::to_string(i) + ".jpg")) << "jpeg";
}

// The median time of `step` over `runs` runs, in milliseconds.
template <typename Step>
double median_ms(int runs, Step step) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        step();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void print_breakdown(int runs) {
    std::vector<quorlin::Bag> active;
    std::vector<quorlin::Bag> sold;
    quorlin::Collection collection = quorlin::active_collection();
    std::printf("in-process steps, median of %d:\n", runs);
    std::printf("  ensure step           %7.1f ms\n",
                median_ms(runs, [&] { quorlin::init_database(collection); }));
    std::printf("  load active bags      %7.1f ms\n", median_ms(runs, [&] {
                    SQLite::Database db = quorlin::open_collection(collection);
                    active = quorlin::load_bags(db, quorlin::BagList::active);
                }));
    std::printf("  load sold bags        %7.1f ms\n", median_ms(runs, [&] {
                    SQLite::Database db = quorlin::open_collection(collection);
                    sold = quorlin::load_bags(db, quorlin::BagList::sold);
                }));
    std::printf("  analytics view        %7.1f ms  (%zu active, %zu sold)\n",
                median_ms(runs, [&] { quorlin::analytics_page_view(active, sold); }), active.size(),
                sold.size());
    std::printf("  health report         %7.1f ms\n",
                median_ms(runs, [&] { quorlin::run_collection_health_check(collection); }));
}

pid_t start_quorlin(const fs::path& binary, int port) {
    std::string port_text = std::to_string(port);
    std::vector<char*> arguments = {const_cast<char*>(binary.c_str()),
                                    const_cast<char*>("--no-browser"), const_cast<char*>("--port"),
                                    port_text.data(), nullptr};
    ::setenv("QUORLIN_OPENER", "/bin/true", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, arguments.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Processor time (user and system) the process has used so far, in milliseconds: on a shared
// machine the wall time also counts the time other programs ran, this does not.
double cpu_ms_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(after_name + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (fields.size() < 13) return 0;
    // utime and stime are the 14th and 15th fields of the line, 12th and 13th after the name.
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Timing {
    double median_ms = 0;
    double cpu_ms = 0;  // the server's processor time per timed request
    double min_ms = 0;
    double max_ms = 0;
    int status = 0;
    size_t bytes = 0;
};

Timing time_page(pid_t server, int port, const std::string& path, int requests) {
    Timing timing;
    std::vector<double> samples;
    double cpu_before = 0;
    for (int i = 0; i <= requests; ++i) {
        if (i == 1) cpu_before = cpu_ms_of(server);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        auto start = Clock::now();
        auto result = client.Get(path);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        timing.status = result ? result->status : -1;
        timing.bytes = result ? result->body.size() : 0;
        if (i > 0) samples.push_back(ms);  // the first is the warm-up
    }
    timing.cpu_ms = (cpu_ms_of(server) - cpu_before) / static_cast<double>(requests);
    std::sort(samples.begin(), samples.end());
    timing.median_ms = samples[samples.size() / 2];
    timing.min_ms = samples.front();
    timing.max_ms = samples.back();
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--without-images") options.without_images = true;
        if (flag == "--breakdown") options.breakdown = true;
        if (flag == "--keep") options.keep = true;
        if (i + 1 >= argc) continue;
        if (flag == "--bags") options.bags = std::stoul(argv[i + 1]);
        if (flag == "--photos") options.photos = std::stoul(argv[i + 1]);
        if (flag == "--requests") options.requests = std::max(1, std::stoi(argv[i + 1]));
    }

    std::string pattern = (fs::temp_directory_path() / "quorlin-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    make_collection(options);

    if (options.breakdown) print_breakdown(options.requests);

    const int port = free_port();
    const pid_t quorlin = start_quorlin(QUORLIN_BINARY, port);
    if (quorlin <= 0) {
        std::fprintf(stderr, "could not start %s\n", QUORLIN_BINARY);
        return 1;
    }
    bool up = false;
    for (int attempt = 0; attempt < 400 && !up; ++attempt) {
        httplib::Client client("127.0.0.1", port);
        up = static_cast<bool>(client.Get("/static/app.css"));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    int failures = up ? 0 : 1;
    std::printf("%zu bags, %zu files in photos/%s, %d timed requests each\n", options.bags,
                options.photos, options.without_images ? ", no bag has an image" : "",
                options.requests);
    for (const char* path : {"/analytics", "/health-check"}) {
        if (!up) break;
        Timing timing = time_page(quorlin, port, path, options.requests);
        std::printf(
            "GET %-13s median %7.1f ms  (min %.1f, max %.1f; server processor time %.1f ms a "
            "request; status %d, %zu bytes)\n",
            path, timing.median_ms, timing.min_ms, timing.max_ms, timing.cpu_ms, timing.status,
            timing.bytes);
        if (timing.status != 200) ++failures;
    }

    ::kill(quorlin, SIGTERM);
    ::waitpid(quorlin, nullptr, 0);
    std::error_code ignored;
    if (options.keep)
        std::printf("generated home folder kept: %s\n", home.c_str());
    else
        fs::remove_all(home, ignored);
    return failures == 0 ? 0 : 1;
}

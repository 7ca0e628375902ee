/*
 * Sets up and measures page benchmarks against the real program. A collection file is filled with
 * generated bags through the program's own migrations, and a temporary home folder is built around
 * it. RunningQuorlin then starts the binary with that HOME on a loopback port and waits until it
 * answers. The home folder has to exist before the server starts, because the server reads it at
 * launch; the destructor stops the server. time_get and summarise turn whole-request times into
 * median, p90, min and max, and print_timing prints them.
 */
#include "bench/bench_support.h"

#include <cstdio>

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/database.h"
#include "store/schema.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Migrations run first so the bags table exists before any insert, and every row goes in under one
// transaction, so there is a single commit rather than one per row.
void write_collection_file(const fs::path& file, const std::vector<GeneratedBag>& bags) {
    fs::create_directories(file.parent_path());
    SQLite::Database db = base::open_database(file);
    quorlin::run_schema_migrations(db, file);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, R"(INSERT INTO bags (bag_id, bag_name, bag_brand, franchise,
        character, exclusive, condition, purchase_price, estimated_value, storage_location, notes,
        status, quantity, date_added, date_sold, sale_price, sales_location, is_grail, catalog_id)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    for (const GeneratedBag& bag : bags) {
        // Binding uses a pre-increment, so the first value goes to column 1. The counts are 12
        // texts, quantity, 4 texts, is_grail and catalog_id, which is 19 and matches the 19
        // placeholders; adding a column means changing both.
        int i = 0;
        for (const std::string* text :
             {&bag.bag_id, &bag.bag_name, &bag.bag_brand, &bag.franchise, &bag.character,
              &bag.exclusive, &bag.condition, &bag.purchase_price, &bag.estimated_value,
              &bag.storage_location, &bag.notes, &bag.status})
            insert.bind(++i, *text);
        insert.bind(++i, bag.quantity);
        for (const std::string* text :
             {&bag.date_added, &bag.date_sold, &bag.sale_price, &bag.sales_location})
            insert.bind(++i, *text);
        insert.bind(++i, bag.is_grail ? 1 : 0);
        insert.bind(++i, bag.catalog_id);
        insert.exec();
        // Reset lets the same prepared statement run again with the next bag's bindings.
        insert.reset();
    }
    transaction.commit();
    // Leave the file as the program keeps it, so no benchmark pays for the first repairs.
    quorlin::run_schema_migrations(db, file);
}

fs::path collection_file_in(const fs::path& home, const std::string& collection) {
    return home / "Documents" / "QuorlinPro" / "collections" / (collection + ".lfi");
}

fs::path make_app_folder(const fs::path& home, const std::string& url, const std::string& key,
                         const std::string& name) {
    const fs::path app = home / name;
    fs::create_directories(app);
    // These are links, not copies, so the app folder serves whatever the build tree holds now. An
    // existing link at that path makes the filesystem call throw.
    for (const char* folder : {"templates", "static"})
        fs::create_directory_symlink(build_folder() / folder, app / folder);
    std::ofstream(app / "config_supabase.json")
        << nlohmann::json{{"supabase_url", url}, {"supabase_key", key}}.dump();
    return app;
}

fs::path make_home_with_collection(size_t bag_count, const std::string& collection) {
    std::string pattern = (fs::temp_directory_path() / "quorlin-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    fs::path home = pattern;
    fs::path file = collection_file_in(home, collection);
    // The migrations' safety copy goes under the data folder of HOME.
    std::string previous = getenv("HOME") ? getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    write_collection_file(file, generate_bags(bag_count));
    ::setenv("HOME", previous.c_str(), 1);
    // This file, placed beside the collection files, is what names the collection as the active
    // one.
    std::ofstream(file.parent_path() / "active_collection.txt") << collection;
    return home;
}

static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname then
    // reads back before the socket is closed.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

RunningQuorlin::RunningQuorlin(const fs::path& binary, const fs::path& home,
                               const std::vector<std::string>& extra_environment) {
    port_ = free_port();
    std::string home_variable = "HOME=" + home.string();
    // The child gets only these variables plus the caller's extras, not this process's
    // environment. envp points into these strings, so they must outlive the posix_spawn call.
    std::vector<std::string> environment = {home_variable, "QUORLIN_OPENER=/bin/true",
                                            "PATH=/usr/bin:/bin"};
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string port_text = std::to_string(port_);
    std::vector<std::string> arguments = {binary.string(), "--no-browser", "--port", port_text};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    // posix_spawn does not search PATH, so argv[0] must be a usable path to the binary.
    int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("could not start " + binary.string());
    httplib::Client client("127.0.0.1", port_);
    // A 20 ms connection timeout makes each poll fail fast while the server is not yet listening.
    client.set_connection_timeout(0, 20000);
    while (ms_since(start) < 10000) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Clearing pid_ stops the destructor from signalling a process that has already been
            // reaped.
            pid_ = -1;
            throw std::runtime_error("quorlin exited at start");
        }
        if (auto result = client.Get("/static/app.css"); result && result->status == 200) {
            started_after_ms_ = ms_since(start);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("quorlin did not answer within 10 s");
}

RunningQuorlin::~RunningQuorlin() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

Timing summarise(std::vector<double> samples) {
    Timing timing;
    if (samples.empty()) return timing;
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    // With an even count the two middle samples are averaged: {1,2,3,4} gives (2+3)/2 = 2.5.
    timing.median_ms = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // The p90 index is n*0.9 truncated and capped at n-1. With n = 15 it is 13, the 14th smallest;
    // with n = 1 it is 0. An empty input returns all zeros from the earlier check.
    timing.p90_ms = samples[std::min(n - 1, static_cast<size_t>(n * 0.9))];
    timing.min_ms = samples.front();
    timing.max_ms = samples.back();
    return timing;
}

Timing time_get(int port, const std::string& path, int requests) {
    std::vector<double> samples;
    Timing last;
    // This makes requests+1 passes. Any failed request, the warm-up included, throws, so a partial
    // result is never summarised.
    for (int i = 0; i <= requests; ++i) {
        httplib::Client client("127.0.0.1", port);  // a new connection for every request
        client.set_keep_alive(false);
        client.set_read_timeout(120);
        auto start = Clock::now();
        auto result = client.Get(path);
        double elapsed = ms_since(start);
        if (!result) throw std::runtime_error("request failed: " + path);
        last.status = result->status;
        last.bytes = result->body.size();
        if (i > 0) samples.push_back(elapsed);  // the first is the warm-up
    }
    Timing timing = summarise(samples);
    timing.status = last.status;
    timing.bytes = last.bytes;
    return timing;
}

fs::path build_folder() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // For a binary at build/bench/x this gives build. If the link cannot be read the path is
    // empty, and so is the result.
    return executable.parent_path().parent_path();
}

void print_timing(const char* what, const Timing& t) {
    std::printf("%-52s median %8.1f ms  p90 %8.1f  min %8.1f  max %8.1f", what, t.median_ms,
                t.p90_ms, t.min_ms, t.max_ms);
    // Zero bytes means no request was recorded, so the status is left out.
    if (t.bytes) std::printf("  (status %d, %zu bytes)", t.status, t.bytes);
    std::printf("\n");
    std::fflush(stdout);
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace bench

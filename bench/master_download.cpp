// The master catalogue download against the service stand-in (its executable, over loopback),
// timed in process:
//   1. every record fetched and stored, without pictures, into an empty catalogue;
//   2. the same with a picture of about 100 kB for every record (peak memory and the most
//      picture reads under way at once are recorded);
//   3. a rerun with everything present (it must fetch no picture);
//   4. a run stopped part-way through its pictures, then the run that resumes it (it must fetch
//      only the pictures the first did not stage).
//
//   build/bench/master_download [--records 20000] [--stop-after 5000]
//
// The stand-in runs as its own process, so the peak memory read here (the process's resident
// high-water mark, VmHWM) is the download's alone; the stand-in reports how many picture reads it
// served and the most that were under way at once.
#include <Magick++.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "ground/data_folder.h"
#include "online_catalogue/master_download.h"
#include "tests/fakes/catalogue_service_stand_in.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;
namespace online = quorlin::online;

// The process's resident high-water mark in MB.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// A JPEG of random pixels (which hardly compress) of about `bytes`.
std::string jpeg_of_about(size_t bytes) {
    Magick::InitializeMagick(nullptr);
    std::mt19937 random(5);
    for (size_t side = 120;; side += 8) {
        std::vector<unsigned char> pixels(side * side * 3);
        for (auto& value : pixels) value = static_cast<unsigned char>(random());
        Magick::Image image(side, side, "RGB", Magick::CharPixel, pixels.data());
        image.magick("JPEG");
        image.quality(85);
        Magick::Blob blob;
        image.write(&blob);
        if (blob.length() >= bytes)
            return std::string(static_cast<const char*>(blob.data()), blob.length());
    }
}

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

// build/tests/catalogue_service_stand_in with generated records, until this goes away.
class StandIn {
  public:
    StandIn(int records, const fs::path& picture) : port_(free_port()) {
        const std::string binary =
            (bench::build_folder() / "tests" / "catalogue_service_stand_in").string();
        std::vector<std::string> args = {binary, "--port", std::to_string(port_), "--generate",
                                         std::to_string(records)};
        if (!picture.empty()) {
            args.push_back("--generated-image");
            args.push_back(picture.string());
        }
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("the stand-in could not be started: " + binary);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string seen;
        char buffer[256];
        ssize_t got;
        while (seen.find("listening on") == std::string::npos &&
               (got = ::read(out[0], buffer, sizeof buffer)) > 0)
            seen.append(buffer, static_cast<size_t>(got));
        ::close(out[0]);
        if (seen.find("listening on") == std::string::npos)
            throw std::runtime_error("the stand-in did not start");
    }
    ~StandIn() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Picture reads served so far, and the most under way at once.
    std::pair<long long, int> stats() const {
        httplib::Client client("127.0.0.1", port_);
        auto answer = client.Get("/__stand-in/stats");
        if (!answer) return {-1, -1};
        json value = json::parse(answer->body);
        return {value["object_reads"].get<long long>(),
                value["peak_object_reads_at_once"].get<int>()};
    }

  private:
    int port_;
    pid_t pid_ = 0;
};

std::vector<fs::path> homes;

void remove_homes() {
    for (const auto& home : homes) fs::remove_all(home);
    homes.clear();
}

// A fresh data folder pointed at the service (the previous one removed: 2 GB of pictures).
void fresh_home(const StandIn& service) {
    remove_homes();
    const fs::path home = bench::make_home_with_collection(0);
    homes.push_back(home);
    const fs::path app = home / "app";
    fs::create_directories(app);
    std::ofstream(app / "config_supabase.json") << json{
        {"supabase_url", service.base_url()},
        {"supabase_key",
         quorlin::fakes::kStandInAnonKey}}.dump();
    ::setenv("QUORLIN_APP_DIR", app.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

void report(const char* what, double ms, const online::DownloadResult& result) {
    std::printf("%-44s %9.1f ms  ok %d  inserted %lld  existing %lld  images %lld  failed %lld\n",
                what, ms, result.ok, result.inserted, result.skipped_existing,
                result.image_downloaded, result.image_failed_or_missing);
    if (!result.ok) std::printf("  message: %s\n", result.message.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int records = 20000;
    long long stop_after = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--stop-after")) stop_after = std::atoll(argv[i + 1]);
    }
    const std::string picture = jpeg_of_about(100 * 1024);
    const fs::path picture_file = fs::temp_directory_path() / "quorlin_bench_picture.jpg";
    std::ofstream(picture_file, std::ios::binary) << picture;
    std::printf("records %d, picture %zu bytes, peak memory before the runs %.1f MB\n", records,
                picture.size(), peak_rss_mb());

    // 1. Records only.
    {
        StandIn service(records, {});
        fresh_home(service);
        auto start = Clock::now();
        online::DownloadResult rows_only = online::sync_online_master_catalogue_to_local(false);
        report("records fetched and stored, no pictures", bench::elapsed_ms(start), rows_only);
        std::printf("  peak memory %.1f MB\n", peak_rss_mb());
    }

    StandIn service(records, picture_file);
    // 2. Records and pictures.
    fresh_home(service);
    auto start = Clock::now();
    online::DownloadResult with_pictures = online::sync_online_master_catalogue_to_local(true);
    report("records and pictures", bench::elapsed_ms(start), with_pictures);
    auto [reads, at_once] = service.stats();
    std::printf("  picture requests %lld, most at once %d, peak memory %.1f MB\n", reads, at_once,
                peak_rss_mb());

    // 3. Everything present.
    start = Clock::now();
    online::DownloadResult rerun = online::sync_online_master_catalogue_to_local(true);
    report("rerun with everything present", bench::elapsed_ms(start), rerun);
    std::printf("  picture requests %lld\n", service.stats().first - reads);

    // 4. Stopped part-way, then resumed.
    fresh_home(service);
    std::atomic<bool> cancel{false};
    online::DownloadProgress progress;
    std::thread watcher([&] {
        while (progress.images_done.load() < stop_after && progress.phase.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    online::DownloadOptions options;
    options.cancel = &cancel;
    options.progress = &progress;
    const long long before_stop = service.stats().first;
    start = Clock::now();
    online::DownloadResult stopped = online::sync_online_master_catalogue_to_local(options);
    watcher.join();
    report("run stopped part-way", bench::elapsed_ms(start), stopped);
    size_t staged = 0;
    for (const auto& entry : fs::directory_iterator(online::master_download_staging_folder()))
        if (entry.is_regular_file() && entry.path().filename() != ".lock") ++staged;
    const long long before_resume = service.stats().first;
    std::printf("  picture requests %lld, pictures staged %zu\n", before_resume - before_stop,
                staged);
    start = Clock::now();
    online::DownloadResult resumed = online::sync_online_master_catalogue_to_local(true);
    report("resumed run", bench::elapsed_ms(start), resumed);
    std::printf("  picture requests %lld (records %d - staged %zu = %zu), peak memory %.1f MB\n",
                service.stats().first - before_resume, records, staged, records - staged,
                peak_rss_mb());
    remove_homes();
    fs::remove(picture_file);
    return 0;
}

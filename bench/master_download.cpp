// The master catalogue download against the service stand-in (in this process, over loopback),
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
// Peak memory is the process's resident high-water mark (VmHWM), read before the runs (the
// stand-in and its generated records) and after each; it includes the stand-in.
#include <Magick++.h>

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

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;
namespace online = quorlin::online;

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

size_t object_requests(const quorlin::fakes::CatalogueServiceStandIn& service) {
    size_t count = 0;
    for (const auto& request : service.requests())
        if (request.target.rfind("/storage/", 0) == 0) ++count;
    return count;
}

std::vector<fs::path> homes;

void remove_homes() {
    for (const auto& home : homes) fs::remove_all(home);
    homes.clear();
}

// A fresh data folder pointed at the service (the previous one removed: 2 GB of pictures).
void fresh_home(const quorlin::fakes::CatalogueServiceStandIn& service) {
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
    quorlin::fakes::CatalogueServiceStandIn service;
    service.generate_bags(records);
    const std::string picture = jpeg_of_about(100 * 1024);
    std::printf("records %d, picture %zu bytes, baseline peak memory %.1f MB\n", records,
                picture.size(), peak_rss_mb());

    // 1. Records only.
    fresh_home(service);
    auto start = Clock::now();
    online::DownloadResult rows_only = online::sync_online_master_catalogue_to_local(false);
    report("records fetched and stored, no pictures", elapsed_ms(start), rows_only);

    // 2. Records and pictures.
    service.serve_generated_images(picture, "image/jpeg");
    fresh_home(service);
    service.forget_requests();
    start = Clock::now();
    online::DownloadResult with_pictures = online::sync_online_master_catalogue_to_local(true);
    report("records and pictures", elapsed_ms(start), with_pictures);
    std::printf("  picture requests %zu, most at once %d, peak memory %.1f MB\n",
                object_requests(service), service.peak_object_reads_at_once(), peak_rss_mb());

    // 3. Everything present.
    service.forget_requests();
    start = Clock::now();
    online::DownloadResult rerun = online::sync_online_master_catalogue_to_local(true);
    report("rerun with everything present", elapsed_ms(start), rerun);
    std::printf("  picture requests %zu\n", object_requests(service));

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
    service.forget_requests();
    start = Clock::now();
    online::DownloadResult stopped = online::sync_online_master_catalogue_to_local(options);
    watcher.join();
    report("run stopped part-way", elapsed_ms(start), stopped);
    size_t staged = 0;
    for (const auto& entry : fs::directory_iterator(online::master_download_staging_folder()))
        if (entry.is_regular_file() && entry.path().filename() != ".lock") ++staged;
    std::printf("  picture requests %zu, pictures staged %zu\n", object_requests(service), staged);
    service.forget_requests();
    start = Clock::now();
    online::DownloadResult resumed = online::sync_online_master_catalogue_to_local(true);
    report("resumed run", elapsed_ms(start), resumed);
    std::printf("  picture requests %zu (records %d - staged %zu = %zu), peak memory %.1f MB\n",
                object_requests(service), records, staged, records - staged, peak_rss_mb());
    remove_homes();
    return 0;
}

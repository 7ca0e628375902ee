// The online catalogue pages against the service stand-in, timed as the browser sees them (the
// real build/quorlin on a loopback port, a fresh connection per request, connection to last
// byte, one warm-up request, then the median), and the paged option-list read in process.
//
//   build/bench/online_catalogue [--records 20000] [--requests 15]
//
// The stand-in runs in this process with generated records; the add is timed on records whose
// picture is a 2 MB PNG in the stand-in's storage, a different record for each request.
#include <Magick++.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "online_catalogue/online_catalogue.h"
#include "tests/fakes/catalogue_service_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A PNG of random pixels, which does not compress: about 2 MB.
std::string two_megabyte_png() {
    Magick::InitializeMagick(nullptr);
    const size_t width = 1000, height = 700;
    std::vector<unsigned char> pixels(width * height * 3);
    std::mt19937 random(7);
    for (auto& value : pixels) value = static_cast<unsigned char>(random());
    Magick::Image image(width, height, "RGB", Magick::CharPixel, pixels.data());
    image.magick("PNG");
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

}  // namespace

int main(int argc, char** argv) {
    int records = 20000;
    int requests = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--requests")) requests = std::atoi(argv[i + 1]);
    }

    quorlin::fakes::CatalogueServiceStandIn service;
    service.generate_bags(records);
    const std::string png = two_megabyte_png();
    service.put_object("bag-images", "catalogue/bench.png", png, "image/png");
    json adds = json::array();
    for (int i = 0; i <= requests; ++i)
        adds.push_back(
            {{"id", "bench-add-" + std::to_string(i)},
             {"bag_name", "Benchmark Online Bag " + std::to_string(i)},
             {"brand", "Loungefly"},
             {"franchise", "Benchmarks"},
             {"estimated_value", 80},
             {"image_url",
              service.base_url() + "/storage/v1/object/public/bag-images/catalogue/bench.png"}});
    service.insert_rows("bags_master", adds);

    // The program's folder: the build's templates and static files, and the configuration.
    const bench::fs::path home = bench::make_home_with_collection(1000);
    const bench::fs::path app =
        bench::make_app_folder(home, service.base_url(), quorlin::fakes::kStandInAnonKey);
    ::setenv("QUORLIN_APP_DIR", app.c_str(), 1);

    std::printf("online catalogue, %d records in the stand-in, 2 MB picture (%zu bytes)\n", records,
                png.size());

    // In process: the paged option-list read and the search read alone.
    std::vector<double> options_ms, search_ms;
    for (int i = 0; i <= requests; ++i) {
        auto start = Clock::now();
        auto options = quorlin::online::get_online_catalogue_filter_options();
        if (i > 0) options_ms.push_back(bench::elapsed_ms(start));
        if (!options.error.empty()) throw std::runtime_error(options.error);
        start = Clock::now();
        auto rows = quorlin::online::search_online_bags("", "", "");
        if (i > 0) search_ms.push_back(bench::elapsed_ms(start));
        if (rows.size() != 200) throw std::runtime_error("search did not answer 200 rows");
    }
    bench::print_timing("option lists, paged (in process)", bench::summarise(options_ms));
    bench::print_timing("search read, 200 rows (in process)", bench::summarise(search_ms));

    bench::RunningQuorlin quorlin(bench::build_folder() / "quorlin", home,
                                  {"QUORLIN_APP_DIR=" + app.string()});
    bench::print_timing("GET /online-catalogue-search (200 rows)",
                        bench::time_get(quorlin.port(), "/online-catalogue-search", requests));
    bench::print_timing(
        "GET /online-catalogue-search?q=stitch",
        bench::time_get(quorlin.port(), "/online-catalogue-search?q=stitch&brand=Loungefly",
                        requests));
    bench::print_timing("GET /online-catalogue-preview (100 rows)",
                        bench::time_get(quorlin.port(), "/online-catalogue-preview", requests));

    std::vector<double> add_ms;
    int status = 0;
    for (int i = 0; i <= requests; ++i) {
        httplib::Client client("127.0.0.1", quorlin.port());
        client.set_keep_alive(false);
        auto start = Clock::now();
        auto result = client.Post("/api/orvane-link/add-online-bag/bench-add-" + std::to_string(i),
                                  httplib::MultipartFormDataItems{{"from", "bench", "", ""}});
        const double ms = bench::elapsed_ms(start);
        if (!result) throw std::runtime_error("add request failed");
        json answer = json::parse(result->body);
        if (!answer.value("ok", false) || answer.value("image_filename", "").empty())
            throw std::runtime_error("add did not bring the picture: " + result->body);
        status = result->status;
        if (i > 0) add_ms.push_back(ms);
    }
    bench::Timing add = bench::summarise(add_ms);
    add.status = status;
    bench::print_timing("POST add-online-bag with a 2 MB picture", add);
    std::error_code ignored;
    bench::fs::remove_all(home, ignored);
    return 0;
}

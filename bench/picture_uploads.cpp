// Peak memory of the real program while pictures are uploaded at once, each with as many pixels
// as the program decodes (a plain PNG: small to send, large to decode):
//   1. N edits posted at the same time, one picture each (six unless given);
//   2. one edit with three pictures.
// Each case runs against a freshly started program, so the peak read from its /proc/<pid>/status
// (VmHWM, the resident high-water mark) belongs to that case alone.
//
//   build/bench/picture_uploads [edits at once] [program, build/quorlin unless given]

#include <Magick++.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/images.h"
#include "bench/bench_support.h"

namespace {

// The largest square within the decoded pixel cap.
std::string picture_at_the_pixel_cap() {
    base::prepare_image_library();
    size_t side = 1;
    while ((side + 1) * (side + 1) <= base::kMaxDecodedImagePixels) ++side;
    Magick::Image image(Magick::Geometry(side, side), Magick::Color("#7a5bb0"));
    image.magick("PNG");
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

double peak_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

int post_edit(int port, const std::string& bag_id, const std::string& picture, int pictures) {
    httplib::MultipartFormDataItems form = {{"bag_name", "Benchmark Bag " + bag_id, "", ""},
                                            {"status", "Personal Collection", "", ""},
                                            {"quantity", "1", "", ""}};
    for (int i = 0; i < pictures; ++i)
        form.push_back(
            {"personal_photos", picture, "cap_" + std::to_string(i) + ".png", "image/png"});
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(false);
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    auto result = client.Post("/edit/" + bag_id, form);
    return result ? result->status : -1;
}

struct Case {
    std::string label;
    int edits;
    int pictures_each;
};

}  // namespace

int main(int argc, char** argv) {
    const int edits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const bench::fs::path program =
        argc > 2 ? bench::fs::path(argv[2]) : bench::build_folder() / "quorlin";
    const std::string picture = picture_at_the_pixel_cap();
    std::printf("program %s; picture: %zu bytes, %zu pixels at most, %u cores\n", program.c_str(),
                picture.size(), base::kMaxDecodedImagePixels, std::thread::hardware_concurrency());
    const Case cases[] = {{std::to_string(edits) + " edits at once, one picture each", edits, 1},
                          {"one edit with three pictures", 1, 3}};
    for (const Case& c : cases) {
        const bench::fs::path home = bench::make_home_with_collection(10);
        double before = 0, peak = 0, took = 0;
        std::string answers;
        {
            bench::RunningQuorlin quorlin(program, home);
            before = peak_mb(quorlin.pid());
            std::vector<int> statuses(static_cast<size_t>(c.edits));
            std::vector<std::thread> threads;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < c.edits; ++i)
                threads.emplace_back([&, i] {
                    char id[16];
                    std::snprintf(id, sizeof id, "LF-%04d", i % 10 + 1);
                    statuses[static_cast<size_t>(i)] =
                        post_edit(quorlin.port(), id, picture, c.pictures_each);
                });
            for (auto& thread : threads) thread.join();
            took = bench::elapsed_ms(start);
            peak = peak_mb(quorlin.pid());
            for (int status : statuses) answers += " " + std::to_string(status);
        }
        std::printf("%s: peak memory %.0f MB (%.0f MB after start-up), %.1f s, answers%s\n",
                    c.label.c_str(), peak, before, took / 1000.0, answers.c_str());
        std::fflush(stdout);
        std::error_code ignored;
        bench::fs::remove_all(home, ignored);
    }
    return 0;
}

// The catalogue service stand-in as a process, for browser tests and benchmarks:
//   catalogue_service_stand_in [--port N] [--seed FOLDER] [--generate COUNT]
//                              [--generated-image FILE]
// With --generated-image every record gets a picture in storage, each answered with FILE.
// It prints "listening on <base URL>" once it serves, and stops on SIGTERM or SIGINT.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/fakes/catalogue_service_stand_in.h"

namespace {
quorlin::fakes::CatalogueServiceStandIn* running = nullptr;
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    quorlin::fakes::CatalogueServiceStandIn::Options options;
    std::string seed;
    int generate = 0;
    std::string generated_image;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--port")
            options.port = std::atoi(value.c_str());
        else if (name == "--seed")
            seed = value;
        else if (name == "--generate")
            generate = std::atoi(value.c_str());
        else if (name == "--generated-image")
            generated_image = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    quorlin::fakes::CatalogueServiceStandIn stand_in(options);
    running = &stand_in;
    if (generate > 0) stand_in.generate_bags(generate);
    if (!seed.empty()) stand_in.seed_from_folder(seed);
    if (!generated_image.empty()) {
        std::ifstream file(generated_image, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            std::cerr << "the generated image could not be read\n";
            return 2;
        }
        const bool png = generated_image.size() > 4 &&
                         generated_image.compare(generated_image.size() - 4, 4, ".png") == 0;
        stand_in.serve_generated_images(std::move(bytes), png ? "image/png" : "image/jpeg");
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::cout << "listening on " << stand_in.base_url() << std::endl;
    while (!stop_requested) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    stand_in.stop();
    return 0;
}

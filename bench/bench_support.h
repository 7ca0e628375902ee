#pragma once
// What page benchmarks share: a collection file filled with generated bags, the real
// build/quorlin started with a temporary HOME, and client-side timing of whole requests over
// loopback (connection to last byte, a fresh connection each time).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/generate_data.h"

namespace bench {

namespace fs = std::filesystem;

// Writes `bags` into the collection file `file`, laid out by the program's own migrations.
void write_collection_file(const fs::path& file, const std::vector<GeneratedBag>& bags);

// A fresh temporary home folder holding one active collection of `bag_count` generated bags.
fs::path make_home_with_collection(size_t bag_count, const std::string& collection = "bench");
fs::path collection_file_in(const fs::path& home, const std::string& collection = "bench");
// The program's own folder `home/name` for a run against a catalogue service: links to the
// build's templates and static files, and the configuration naming the service's `url` and `key`.
fs::path make_app_folder(const fs::path& home, const std::string& url, const std::string& key,
                         const std::string& name = "app");

// build/quorlin running with HOME = `home` on a free port; `environment` adds "NAME=value"
// entries (QUORLIN_APP_DIR for a program folder with service configuration).
class RunningQuorlin {
  public:
    RunningQuorlin(const fs::path& binary, const fs::path& home,
                   const std::vector<std::string>& environment = {});
    ~RunningQuorlin();
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    double started_after_ms() const { return started_after_ms_; }  // spawn to first answer

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    double started_after_ms_ = 0;
};

struct Timing {
    double median_ms = 0;
    double p90_ms = 0;
    double min_ms = 0;
    double max_ms = 0;
    int status = 0;  // of the last request
    size_t bytes = 0;
};

// One warm-up request, then `requests` timed ones.
Timing time_get(int port, const std::string& path, int requests = 15);
Timing summarise(std::vector<double> samples_ms);

// One line of figures under a label, flushed so a long run shows its progress.
void print_timing(const char* what, const Timing& t);

double elapsed_ms(std::chrono::steady_clock::time_point start);

// The folder of the running benchmark binary's build tree (…/build).
fs::path build_folder();

}  // namespace bench

#include "ground/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quorlin {

namespace {
std::mutex log_mutex;

void write_line(std::string_view level, std::string_view text) {
    std::lock_guard lock(log_mutex);
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(text.size()), text.data());
}
}  // namespace

void log_failure(std::string_view where, std::string_view cause) {
    write_line("error", std::string(where) + ": " + std::string(cause));
}

void log_info(std::string_view message) {
    write_line("info", message);
}

}  // namespace quorlin

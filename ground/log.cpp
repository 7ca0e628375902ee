#include "ground/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace quorlin {

namespace {

constexpr const char* kLinePattern = "[%Y-%m-%d %H:%M:%S] [%l] %v";

std::mutex logger_mutex;
std::shared_ptr<spdlog::logger> current_logger;

std::shared_ptr<spdlog::sinks::sink> error_stream_sink() {
    static auto sink = [] {
        auto made = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        made->set_pattern(kLinePattern);
        return made;
    }();
    return sink;
}

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
    auto logger = std::make_shared<spdlog::logger>("quorlin", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    // Every line reaches the file at once: a log is read after something went wrong, often
    // after the process ended abruptly.
    logger->flush_on(spdlog::level::info);
    return logger;
}

std::shared_ptr<spdlog::logger> logger() {
    std::lock_guard lock(logger_mutex);
    if (!current_logger) current_logger = make_logger({error_stream_sink()});
    return current_logger;
}

}  // namespace

void open_log_file(const std::filesystem::path& folder) {
    std::shared_ptr<spdlog::logger> opened;
    try {
        std::filesystem::create_directories(folder);
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / "quorlin.log").string(), kLogFileBytes, kLogFilesKept);
        file->set_pattern(kLinePattern);
        opened = make_logger({error_stream_sink(), file});
    } catch (const std::exception& error) {
        log_failure("opening the log file in " + folder.string(), error.what());
        return;
    }
    std::lock_guard lock(logger_mutex);
    current_logger = std::move(opened);
}

void log_failure(std::string_view where, std::string_view cause) {
    // The texts go in as arguments, never as the format: a brace in a cause stays a brace.
    logger()->error("{}: {}", where, cause);
}

void log_info(std::string_view message) {
    logger()->info("{}", message);
}

}  // namespace quorlin

#pragma once
// The program's log: failures with their cause, for the user's support and the next developer.
// Written to standard error and, once open_log_file() has run, to a size-capped, rotated file
// under output/logs/. Never given keys, tokens or file contents.

#include <filesystem>
#include <string_view>

namespace quorlin {

// Starts writing the log to <folder>/quorlin.log as well (at most kLogFileBytes, then rotated,
// keeping kLogFilesKept older files). Called at start-up once the data folder exists; a folder
// that cannot be written leaves the log on standard error only, and says so there.
void open_log_file(const std::filesystem::path& folder);

inline constexpr std::size_t kLogFileBytes = std::size_t{5} * 1024 * 1024;
inline constexpr std::size_t kLogFilesKept = 3;

// One failure: where it happened (a route, an operation) and its cause (an exception's text).
void log_failure(std::string_view where, std::string_view cause);
// A notable event that is not a failure (start-up, a refused request).
void log_info(std::string_view message);

}  // namespace quorlin

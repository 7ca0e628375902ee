#pragma once
// The program's log: failures with their cause, for the user's support and the next developer.
// Written to standard error and to a size-capped, rotated file under output/logs/. Never given
// keys, tokens or file contents.

#include <string_view>

namespace quorlin {

// One failure: where it happened (a route, an operation) and its cause (an exception's text).
void log_failure(std::string_view where, std::string_view cause);
// A notable event that is not a failure (start-up, a refused request).
void log_info(std::string_view message);

}  // namespace quorlin

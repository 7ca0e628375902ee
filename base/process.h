#pragma once
// Starting other programs, never through a shell, so no text we pass can become a command.

#include <string>
#include <vector>

namespace base {

// Starts `arguments[0]` (looked up on PATH) with the given arguments, detached into its own
// session with standard input, output and error on the null device. Does not wait. False when
// the program could not be started.
bool start_detached(const std::vector<std::string>& arguments);

// Runs a program and waits for it; returns its exit status, or -1 when it could not run.
int run_and_wait(const std::vector<std::string>& arguments);

}  // namespace base

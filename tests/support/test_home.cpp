/*
 * Creates a uniquely named folder under the system temp directory, points HOME at it and
 * QUORLIN_APP_DIR at the source tree, and on destruction deletes the folder and puts back the HOME
 * that was set before.
 */
#include "tests/support/test_home.h"

#include <cstdlib>
#include <fstream>

namespace quorlin::testing {

TestHome::TestHome() {
    std::string pattern = (fs::temp_directory_path() / "quorlin-test-XXXXXX").string();
    // mkdtemp rewrites the six X's in place, so it needs the string's own writable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* home = std::getenv("HOME")) previous_home_ = home;
    ::setenv("HOME", path_.c_str(), 1);
    // Templates and static files come from the source tree.
    ::setenv("QUORLIN_APP_DIR", QUORLIN_SOURCE_DIR, 1);
}

TestHome::~TestHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    if (!previous_home_.empty()) ::setenv("HOME", previous_home_.c_str(), 1);
}

void write_text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace quorlin::testing

#pragma once
// A fresh temporary HOME for one test, removed afterwards. The whole program derives its data
// folder from HOME, so nothing a test does reaches the real home folder.

#include <filesystem>
#include <string>

namespace quorlin::testing {

namespace fs = std::filesystem;

class TestHome {
  public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    std::string previous_home_;
};

// Writes `content` to `path`, creating folders.
void write_text(const fs::path& path, const std::string& content);

}  // namespace quorlin::testing

#pragma once
// Running a piece of code as the first thing a new process does, and a picture that needs no
// image library to make, for checks of what happens when a process meets its first picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quorlin::testing {

// A 4x3 PNG, written out by hand so that making it uses no image library.
inline std::string handmade_png() {
    static const char bytes[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00"
        "\x00\x03\x08\x02\x00\x00\x00\x3b\x96\x39\x91\x00\x00\x00\x10\x49\x44\x41\x54\x78\xda\x63"
        "\x38\xa1\x11\x05\x47\x0c\x38\x39\x00\x33\x02\x0f\x79\xdc\x6f\x43\x84\x00\x00\x00\x00\x49"
        "\x45\x4e\x44\xae\x42\x60\x82";
    return std::string(bytes, sizeof bytes - 1);
}

}  // namespace quorlin::testing

// Runs `call` (an expression giving true on success) in a new run of this test binary that
// starts the current test afresh, so nothing else this binary did has touched the image library.
// The test's code before this line runs again there: it must not use the image library either.
// Passes when the new process ends normally after `call` gave true; a crash or abort fails it.
#define EXPECT_TRUE_IN_FRESH_PROCESS(call, what)                                           \
    do {                                                                                   \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                    \
        EXPECT_EXIT(std::_Exit((call) ? 0 : 3), ::testing::ExitedWithCode(0), "") << what; \
    } while (false)

namespace quorlin::testing {

// The hand-made PNG in a file of its own for the current test, in the test run's temporary
// folder; the fresh process writes the same bytes again. Removed when this goes.
class HandmadePngFile {
  public:
    HandmadePngFile()
        : path_(std::filesystem::path(::testing::TempDir()) /
                (std::string("quorlin_first_picture_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png")) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << handmade_png();
    }
    ~HandmadePngFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    HandmadePngFile(const HandmadePngFile&) = delete;
    HandmadePngFile& operator=(const HandmadePngFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quorlin::testing

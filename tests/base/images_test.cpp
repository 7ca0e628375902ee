#include <gtest/gtest.h>

#include "base/images.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::image_bytes;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

TEST(ImageCheck, AcceptsOnlyCompleteJpegPngAndWebp) {
    TestHome home;
    const fs::path folder = home.path() / "images";
    const std::string jpeg = image_bytes("JPEG");
    const std::string png = image_bytes("PNG");
    const std::tuple<const char*, std::string, bool> cases[] = {
        {"a.jpg", jpeg, true},
        {"b.png", png, true},
        {"c.webp", image_bytes("WEBP"), true},
        {"d.gif", image_bytes("GIF"), false},
        {"e.jpg", jpeg.substr(0, jpeg.size() / 2), false},
        {"e2.png", png.substr(0, png.size() - 20), false},
        {"f.jpg", "", false},
        {"g.png", "%!PS-Adobe-3.0\n", false},
        {"h.png", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
        {"i.png", std::string("\x89PNG\r\n\x1A\n", 8) + "garbage", false},
    };
    for (const auto& [name, content, valid] : cases) {
        write_text(folder / name, content);
        EXPECT_EQ(base::is_valid_image_file(folder / name), valid) << name;
        EXPECT_EQ(base::is_valid_image(content), valid) << name;
    }
    EXPECT_EQ(base::verified_image_format(jpeg), "JPEG");
    EXPECT_EQ(base::verified_image_format(png), "PNG");
    EXPECT_FALSE(base::is_valid_image_file(folder / "missing.png"));
}

#include <Magick++.h>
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

namespace {

// An EXIF block in TIFF form holding only the orientation tag.
std::string exif_block(int orientation, bool big_endian) {
    auto u16 = [&](unsigned value) {
        return big_endian ? std::string{char(value >> 8), char(value & 0xFF)}
                          : std::string{char(value & 0xFF), char(value >> 8)};
    };
    auto u32 = [&](unsigned value) {
        return big_endian ? u16(value >> 16) + u16(value & 0xFFFF)
                          : u16(value & 0xFFFF) + u16(value >> 16);
    };
    return std::string(big_endian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) +
           u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0) + u32(0);
}

// The checksum every PNG chunk ends with.
uint32_t png_crc(std::string_view data) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::string be32(size_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}
std::string le32(size_t value) {
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// An 8x4 picture, red on its left half and blue on its right, as `format`, carrying the
// orientation tag the way cameras and converters store it in that format (0: no tag).
std::string tagged_picture(const std::string& format, int orientation) {
    image_bytes("PNG");  // starts the image library
    Magick::Image image(Magick::Geometry(8, 4), Magick::Color("blue"));
    image.fillColor("red");
    image.draw(Magick::DrawableRectangle(0, 0, 3, 3));
    image.magick(format);
    if (format == "WEBP") image.defineValue("WEBP", "lossless", "true");
    Magick::Blob blob;
    image.write(&blob);
    std::string bytes(static_cast<const char*>(blob.data()), blob.length());
    if (orientation == 0) return bytes;
    if (format == "JPEG") {
        std::string payload = std::string("Exif\0\0", 6) + exif_block(orientation, true);
        std::string length{char((payload.size() + 2) >> 8), char((payload.size() + 2) & 0xFF)};
        return bytes.insert(2, "\xFF\xE1" + length + payload);
    }
    if (format == "PNG") {
        std::string body = "eXIf" + exif_block(orientation, false);
        return bytes.insert(8 + 25,
                            be32(body.size() - 4) + body + be32(png_crc(body)));  // after IHDR
    }
    // WebP: the extended form, whose header announces the EXIF chunk at the end.
    std::string exif = exif_block(orientation, false);
    std::string header = "VP8X" + le32(10) + std::string{0x08, 0, 0, 0} + std::string{7, 0, 0} +
                         std::string{3, 0, 0};
    std::string chunks = header + bytes.substr(12) + "EXIF" + le32(exif.size()) + exif;
    return "RIFF" + le32(chunks.size() + 4) + "WEBP" + chunks;
}

}  // namespace

TEST(UprightImages, TurnEveryFormatByItsOrientationTag) {
    for (const char* format : {"JPEG", "PNG", "WEBP"}) {
        // 0: no tag; 1: upright; 3: upside down; 6: turned a quarter to the left on the camera.
        const std::tuple<int, size_t, size_t, const char*> cases[] = {
            {0, 8, 4, "red"}, {1, 8, 4, "red"}, {3, 8, 4, "blue"}, {6, 4, 8, "red"}};
        for (auto [tag, width, height, top_left] : cases) {
            const std::string bytes = tagged_picture(format, tag);
            EXPECT_EQ(base::image_orientation(bytes), tag == 0 ? 1 : tag) << format << " " << tag;
            Magick::Image image;
            ASSERT_TRUE(base::read_upright_image(bytes, image)) << format << " " << tag;
            EXPECT_EQ(image.columns(), width) << format << " " << tag;
            EXPECT_EQ(image.rows(), height) << format << " " << tag;
            Magick::ColorRGB corner = image.pixelColor(0, 0);
            EXPECT_EQ(corner.red() > corner.blue(), std::string(top_left) == "red")
                << format << " " << tag;
            // The tag's bottom-right corner shows where the right half went.
            if (tag == 6) {
                Magick::ColorRGB bottom = image.pixelColor(0, height - 1);
                EXPECT_GT(bottom.blue(), bottom.red()) << format;
            }
        }
    }
}

TEST(UprightImages, RefuseWhatIsNoPictureAndIgnoreBrokenTags) {
    const std::string jpeg = tagged_picture("JPEG", 6);
    Magick::Image image;
    EXPECT_FALSE(base::read_upright_image(jpeg.substr(0, jpeg.size() / 2), image));
    EXPECT_FALSE(base::read_upright_image("not a picture", image));
    EXPECT_FALSE(base::read_upright_image(image_bytes("GIF"), image));
    // Tags that cannot be read leave the picture as it is.
    std::string cut_block = jpeg;
    cut_block.replace(2 + 4 + 6 + 4, 4, "\x7F\xFF\xFF\xF0");  // the directory lies beyond the end
    EXPECT_EQ(base::image_orientation(cut_block), 1);
    std::string wrong_value = tagged_picture("PNG", 6);
    size_t value = wrong_value.find("eXIf") + 4 + 8 + 2 + 2 + 2 + 4;
    wrong_value[value] = 9;  // no such orientation
    EXPECT_EQ(base::image_orientation(wrong_value), 1);
    EXPECT_EQ(base::image_orientation(""), 1);
    EXPECT_EQ(base::image_orientation("\xFF\xD8\xFF\xE1\xFF"), 1);
}

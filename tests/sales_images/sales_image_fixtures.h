#pragma once
// Pictures and lists for the sales image tests: photos of one colour in any size and format, a
// PNG that claims 30,000 x 30,000 pixels in a few bytes, decoded pages with their pixel colours.

#include <Magick++.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/images.h"
#include "sales_images/feed_layout.h"
#include "sales_images/sales_records.h"

namespace quorlin::testing {

namespace fs = std::filesystem;

inline std::string picture_bytes(const std::string& format, size_t width, size_t height,
                                 const char* colour) {
    base::prepare_image_library();
    Magick::Image image(
        Magick::Geometry(static_cast<unsigned>(width), static_cast<unsigned>(height)),
        Magick::Color(colour));
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline uint32_t png_crc(const char* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A valid 1 x 1 PNG whose header then claims `width` x `height` (its checksum mended).
inline std::string png_claiming(uint32_t width, uint32_t height) {
    std::string png = picture_bytes("PNG", 1, 1, "red");
    // The IHDR chunk: length (4) at 8, type at 12, width at 16, height at 20, its CRC at 29.
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    };
    put(16, width);
    put(20, height);
    put(29, png_crc(png.data() + 12, 17));
    return png;
}

struct DecodedPage {
    size_t width = 0, height = 0;
    Magick::Image image;
    // The colour at (x, y) as 0-255 components.
    std::array<int, 3> at(double x, double y) {
        Magick::ColorRGB colour =
            image.pixelColor(static_cast<unsigned>(x), static_cast<unsigned>(y));
        return {static_cast<int>(std::lround(colour.red() * 255)),
                static_cast<int>(std::lround(colour.green() * 255)),
                static_cast<int>(std::lround(colour.blue() * 255))};
    }
};

inline DecodedPage decode_png(const std::string& png) {
    DecodedPage page;
    EXPECT_EQ(base::sniff_image_format(png).value_or(""), "PNG");
    EXPECT_TRUE(base::read_upright_image(png, page.image));
    page.width = page.image.columns();
    page.height = page.image.rows();
    return page;
}

inline std::array<int, 3> rgb_of(const char* hex) {
    Rgb c = hex_colour(hex);
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

// Within a couple of levels: the page is drawn with anti-aliasing, and PNG keeps it exactly.
#define EXPECT_COLOUR_NEAR(actual, expected)                                                  \
    do {                                                                                      \
        auto a_ = (actual);                                                                   \
        auto e_ = (expected);                                                                 \
        for (int i_ = 0; i_ < 3; ++i_)                                                        \
            EXPECT_NEAR(a_[i_], e_[i_], 2) << "component " << i_ << " of colour at " #actual; \
    } while (0)

// Every text lies inside the box it was given, and no two texts' ink overlaps (the grid's SOLD
// band is drawn over its card on purpose and is left out).
inline void expect_texts_in_boxes_without_overlap(const DrawLog& log) {
    const double slack = 0.5;
    for (const auto& t : log.texts) {
        EXPECT_GE(t.ink.x, t.allowed.x - slack) << t.label << ": " << t.text;
        EXPECT_GE(t.ink.y, t.allowed.y - slack) << t.label << ": " << t.text;
        EXPECT_LE(t.ink.right(), t.allowed.right() + slack) << t.label << ": " << t.text;
        EXPECT_LE(t.ink.bottom(), t.allowed.bottom() + slack) << t.label << ": " << t.text;
    }
    for (size_t i = 0; i < log.texts.size(); ++i)
        for (size_t j = i + 1; j < log.texts.size(); ++j) {
            const auto& a = log.texts[i];
            const auto& b = log.texts[j];
            if (a.label == "Sold" || b.label == "Sold") continue;
            const bool apart = a.ink.right() <= b.ink.x || b.ink.right() <= a.ink.x ||
                               a.ink.bottom() <= b.ink.y || b.ink.bottom() <= a.ink.y;
            EXPECT_TRUE(apart) << "\"" << a.text << "\" (" << a.label << ") overlaps \"" << b.text
                               << "\" (" << b.label << ")";
        }
}

inline SalesItemCard sample_item(int n, const std::string& photo = "") {
    SalesItemCard item;
    item.bag_id = "LF-" + std::to_string(1000 + n);
    item.bag_name = "Castle Mini Backpack " + std::to_string(n);
    item.condition = "Like new";
    item.sale_price = "85";
    item.shipping_price = "8";
    item.image_filename = photo;
    return item;
}

inline SalesItemCards sample_items(size_t count, const std::string& photo = "") {
    SalesItemCards items;
    for (size_t i = 0; i < count; ++i) items.push_back(sample_item(static_cast<int>(i + 1), photo));
    return items;
}

}  // namespace quorlin::testing

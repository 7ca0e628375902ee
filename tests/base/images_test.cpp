#include <Magick++.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "base/images.h"
#include "tests/support/fresh_process.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::handmade_png;
using quorlin::testing::HandmadePngFile;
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

namespace {

// Pictures made byte by byte, so a test can hold files that claim enormous sizes without the
// image library (or the test) ever holding their pixels.

std::string be16(size_t value) {
    return {char(value >> 8), char(value)};
}

// A zlib stream of `count` zero bytes: one literal zero, then back-references of 258 bytes at
// distance 1, in deflate's fixed codes. 18 MB of zeros take about 110 KB.
std::string zlib_zeros(size_t count) {
    std::string out = "\x78\x01";
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int width) {
        bits |= value << used;
        for (used += width; used >= 8; used -= 8, bits >>= 8) out += char(bits & 0xFF);
    };
    auto code = [&](uint32_t value, int width) {  // Huffman codes go most significant bit first
        for (int i = width - 1; i >= 0; --i) put((value >> i) & 1, 1);
    };
    put(1, 1);  // the last block
    put(1, 2);  // fixed codes
    size_t left = count;
    if (left > 0) code(0x30, 8), --left;                         // literal 0
    for (; left >= 258; left -= 258) code(0xC5, 8), code(0, 5);  // length 258, distance 1
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    if (used > 0) put(0, 8 - used);
    return out + be32(((count % 65521) << 16) | 1);  // Adler-32 of zeros
}

std::string png_chunk(const std::string& type, const std::string& body) {
    return be32(body.size()) + type + body + be32(png_crc(type + body));
}

// A black PNG of one bit a pixel: a 12,000 x 12,000 one is a 110 KB file.
std::string black_png(size_t width, size_t height) {
    const std::string header = be32(width) + be32(height) + std::string{1, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", zlib_zeros(height * (1 + (width + 7) / 8))) + png_chunk("IEND", "");
}

// A plain grey baseline JPEG: every 8x8 block is "no change, end of block", two bits with the
// one-code Huffman tables written here, so 48 megapixels take under 200 KB. `orientation` as in
// tagged_picture.
std::string grey_jpeg(size_t width, size_t height, int orientation = 0) {
    auto segment = [](unsigned char marker, const std::string& body) {
        return std::string{char(0xFF), char(marker)} + be16(body.size() + 2) + body;
    };
    std::string one_code(16, '\0');
    one_code[0] = 1;
    std::string out = "\xFF\xD8";
    if (orientation)
        out += segment(0xE1, std::string("Exif\0\0", 6) + exif_block(orientation, true));
    out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    out += segment(0xC0, std::string{8} + be16(height) + be16(width) + std::string{1, 1, 0x11, 0});
    out += segment(0xC4, std::string{0x00} + one_code + std::string{0});
    out += segment(0xC4, std::string{0x10} + one_code + std::string{0});
    out += segment(0xDA, std::string{1, 1, 0, 0, 63, 0});
    const size_t block_bits = ((width + 7) / 8) * ((height + 7) / 8) * 2;
    out += std::string(block_bits / 8, '\0');
    if (block_bits % 8) out += char(0xFF >> (block_bits % 8));
    return out + "\xFF\xD9";
}

size_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
    return 0;
}

// How much the process's resident memory rose at its peak while `work` ran, in MiB. The kernel's
// peak mark is reset first, so earlier tests do not count.
double peak_mib_during(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const size_t before = status_kib("VmRSS:");
    work();
    const size_t peak = status_kib("VmHWM:");
    return peak > before ? static_cast<double>(peak - before) / 1024 : 0;
}

void run_at_once(int threads, const std::function<void()>& work) {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) running.emplace_back(work);
    for (auto& thread : running) thread.join();
}

}  // namespace

TEST(ImageDecoding, PicturesClaimingHugeSizesAreRefusedWithoutTakingTheirMemory) {
    // 144 megapixels: once within the pixel cap, and 1.4 GB to decode.
    const std::string bomb = black_png(12000, 12000);
    ASSERT_LT(bomb.size(), 200'000u);
    ASSERT_EQ(base::sniff_image_format(bomb), "PNG");
    double one = peak_mib_during([&] {
        EXPECT_FALSE(base::verified_image_format(bomb));
        Magick::Image image;
        EXPECT_FALSE(base::read_upright_image(bomb, image));
    });
    double four = peak_mib_during([&] {
        run_at_once(4, [&] {
            Magick::Image image;
            EXPECT_FALSE(base::read_upright_image(bomb, image));
            EXPECT_FALSE(base::is_valid_image(bomb));
        });
    });
    std::cout << "[ figures  ] 12000x12000 PNG of " << bomb.size() / 1024 << " KiB: peak rise "
              << one << " MiB alone, " << four << " MiB four at once\n";
    EXPECT_LT(one, 64);
    EXPECT_LT(four, 64);

    // A picture just within the cap still decodes.
    EXPECT_EQ(base::verified_image_format(black_png(6000, 5000)), "PNG");
}

TEST(ImageDecoding, LargeJpegsAreDecodedReducedAndStillCheckedWhole) {
    // 48 megapixels, as a phone's full-resolution photo: above the cap at full size.
    const std::string photo = grey_jpeg(8000, 6000);
    double verify = peak_mib_during([&] { EXPECT_EQ(base::verified_image_format(photo), "JPEG"); });
    std::cout << "[ figures  ] 8000x6000 JPEG verified with a peak rise of " << verify << " MiB\n";
    EXPECT_LT(verify, 64) << "checked at 1/8 of its size";

    // Each row: the smallest picture asked for, upright; the orientation tag; the size decoded.
    const std::tuple<base::ImageSizeHint, int, size_t, size_t> cases[] = {
        {{0, 0}, 0, 4000, 3000},        // no wish: the largest reduction within the cap
        {{500, 300}, 0, 1000, 750},     // 1/8 still covers it
        {{1200, 300}, 0, 2000, 1500},   // 1/8 would be too narrow
        {{1000, 750}, 0, 1000, 750},    // exactly 1/8
        {{300, 1200}, 6, 1500, 2000},   // turned: the wish applies to the picture as seen
        {{9000, 9000}, 0, 4000, 3000},  // more than it has: as large as the cap allows
    };
    for (const auto& [hint, tag, width, height] : cases) {
        Magick::Image image;
        ASSERT_TRUE(base::read_upright_image(tag ? grey_jpeg(8000, 6000, tag) : photo, image, hint))
            << hint.width << "x" << hint.height;
        EXPECT_EQ(image.columns(), width) << hint.width << "x" << hint.height;
        EXPECT_EQ(image.rows(), height) << hint.width << "x" << hint.height;
    }

    // A reduced decode still reads every byte: a cut file is no picture.
    const std::string cut = photo.substr(0, photo.size() * 3 / 4);
    EXPECT_FALSE(base::verified_image_format(cut));
    Magick::Image image;
    EXPECT_FALSE(base::read_upright_image(cut, image, {100, 100}));
    // More pixels than any photo has, and a frame that claims no size.
    EXPECT_FALSE(base::verified_image_format(grey_jpeg(20000, 10000)));
    EXPECT_FALSE(base::verified_image_format(grey_jpeg(8000, 0)));
}

TEST(ImageDecoding, OnlyAsManyPicturesAsCoresAreDecodedAtOnce) {
    // 16 megapixels a picture, about 130 MiB each while it is decoded.
    const std::string picture = black_png(4000, 4000);
    double alone = peak_mib_during([&] { EXPECT_TRUE(base::is_valid_image(picture)); });
    double four = peak_mib_during(
        [&] { run_at_once(4, [&] { EXPECT_TRUE(base::is_valid_image(picture)); }); });
    const size_t at_once = std::min<size_t>(4, base::image_decodes_at_once());
    std::cout << "[ figures  ] 4000x4000 PNG: peak rise " << alone << " MiB alone, " << four
              << " MiB four at once with " << base::image_decodes_at_once() << " decoding places\n";
    EXPECT_GT(alone, 100) << "the measure sees a decode";
    EXPECT_LT(four, static_cast<double>(at_once) * alone * 1.25 + 32);
}

TEST(DecodeLimiter, GivesPlacesInOrderWithinThePixelBudget) {
    base::DecodeLimiter limiter(100, 3);
    const size_t first = limiter.acquire(60);
    EXPECT_EQ(first, 60u);

    // 60 more would pass the budget: it waits, and 10 asked after it waits behind it although
    // it would fit, so small decodes never starve a large one.
    size_t second = 0, third = 0;
    std::thread large([&] { second = limiter.acquire(60); });
    limiter.wait_until_waiting(1);
    std::thread small([&] { third = limiter.acquire(10); });
    limiter.wait_until_waiting(2);
    EXPECT_EQ(limiter.load().decoding, 1u);
    EXPECT_EQ(limiter.load().pixels, 60u);

    limiter.release(first);
    large.join();
    small.join();
    EXPECT_EQ(limiter.load().decoding, 2u);
    EXPECT_EQ(limiter.load().pixels, 70u);
    limiter.release(second);
    limiter.release(third);

    // More than the whole budget is let in alone, holding the whole budget.
    const size_t huge = limiter.acquire(500);
    EXPECT_EQ(huge, 100u);
    std::thread tiny([&] { limiter.release(limiter.acquire(1)); });
    limiter.wait_until_waiting(1);
    limiter.release(huge);
    tiny.join();
    EXPECT_EQ(limiter.load().pixels, 0u);

    // Small decodes side by side, but no more of them than there are places.
    std::vector<size_t> held;
    for (int i = 0; i < 3; ++i) held.push_back(limiter.acquire(1));
    std::thread fourth([&] { limiter.release(limiter.acquire(1)); });
    limiter.wait_until_waiting(1);
    EXPECT_EQ(limiter.load().decoding, 3u);
    limiter.release(held.back());
    fourth.join();
    limiter.release(held[0]);
    limiter.release(held[1]);
    EXPECT_EQ(limiter.load().decoding, 0u);
}

namespace {

// The pixels held by decodes in flight each time a decode is let in, while `work` runs.
std::vector<base::DecodeLimiter::Load> admissions_during(const std::function<void()>& work) {
    std::vector<base::DecodeLimiter::Load> seen;
    base::image_decode_limiter().on_admitted(
        [&](const base::DecodeLimiter::Load& load) { seen.push_back(load); });
    work();
    base::image_decode_limiter().on_admitted({});
    return seen;
}

}  // namespace

TEST(ImageDecoding, EachDecodeHoldsThePixelsItWillDecode) {
    const std::string photo = grey_jpeg(8000, 6000);
    // Each row: what is decoded, and the pixels it holds while it is.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a PNG checked: at full size", [] { base::is_valid_image(black_png(4000, 3000)); }},
        {"a JPEG checked: at 1/8", [&] { base::is_valid_image(photo); }},
        {"a JPEG for a picture of 1200x300: at 1/4",
         [&] {
             Magick::Image image;
             base::read_upright_image(photo, image, {1200, 300});
         }},
        {"a JPEG turned a quarter: twice, for the turned copy",
         [] {
             Magick::Image image;
             base::read_upright_image(grey_jpeg(8000, 6000, 6), image, {300, 1200});
         }},
        {"more than the cap: the whole budget, so it is let in alone",
         [] { base::is_valid_image(black_png(12000, 12000)); }},
        {"no picture: next to nothing", [] { base::is_valid_image("GIF89a"); }},
    };
    const size_t expected[] = {
        12'000'000, 750'000, 3'000'000, 6'000'000, base::kMaxDecodedImagePixels, 1};
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto seen = admissions_during(cases[i].second);
        ASSERT_EQ(seen.size(), 1u) << cases[i].first;
        EXPECT_EQ(seen[0].pixels, expected[i]) << cases[i].first;
    }
}

TEST(ImageDecoding, PicturesArrivingAtOnceDecodeWithinOnePictureAtTheCap) {
    // 25 megapixels a picture, about 200 MiB each while it is decoded: two do not fit at once.
    const std::string picture = black_png(5000, 5000);
    double alone = peak_mib_during([&] { EXPECT_TRUE(base::is_valid_image(picture)); });
    std::vector<base::DecodeLimiter::Load> seen;
    double six = peak_mib_during([&] {
        seen = admissions_during(
            [&] { run_at_once(6, [&] { EXPECT_TRUE(base::is_valid_image(picture)); }); });
    });
    std::cout << "[ figures  ] 5000x5000 PNG: peak rise " << alone << " MiB alone, " << six
              << " MiB six at once\n";
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& load : seen) {
        EXPECT_LE(load.pixels, base::kMaxDecodedImagePixels);
        EXPECT_EQ(load.decoding, 1u);
    }
    EXPECT_GT(alone, 100) << "the measure sees a decode";
    EXPECT_LT(six, alone * 1.25 + 32);
}

TEST(ImageLibrary, EachEntryPointWorksAsAProcessFirstPicture) {
    // Nothing here may touch the image library: this body runs again in every fresh process.
    const std::string png = handmade_png();
    const HandmadePngFile file;
    const std::pair<const char*, std::function<bool()>> entry_points[] = {
        {"verified_image_format", [&] { return base::verified_image_format(png) == "PNG"; }},
        {"is_valid_image_file", [&] { return base::is_valid_image_file(file.path()); }},
        {"upright_image_size",
         [&] { return base::upright_image_size(png) == std::make_pair(size_t{4}, size_t{3}); }},
        {"reencode_without_metadata",
         [&] {
             auto clean = base::reencode_without_metadata(png);
             return clean && clean->format == "PNG" && base::is_valid_image(clean->bytes);
         }},
    };
    for (const auto& [name, call] : entry_points) EXPECT_TRUE_IN_FRESH_PROCESS(call(), name);
}

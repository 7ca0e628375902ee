#include "base/images.h"

#include <Magick++.h>

#include <mutex>

#include "base/files.h"

namespace base {

namespace {

// Larger pictures than this are refused before they are decoded, so a small file that claims
// enormous dimensions cannot exhaust the computer's memory.
constexpr double kMaxImagePixels = 150e6;

void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

uint32_t read_u16(std::string_view bytes, size_t at, bool big_endian) {
    auto b = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return big_endian ? (b(0) << 8) | b(1) : (b(1) << 8) | b(0);
}

uint32_t read_u32(std::string_view bytes, size_t at, bool big_endian) {
    return big_endian ? (read_u16(bytes, at, true) << 16) | read_u16(bytes, at + 2, true)
                      : (read_u16(bytes, at + 2, false) << 16) | read_u16(bytes, at, false);
}

// The orientation tag (0x0112) of the first directory of a TIFF-structured EXIF block.
int tiff_orientation(std::string_view tiff) {
    if (tiff.substr(0, 6) == std::string_view("Exif\0\0", 6)) tiff.remove_prefix(6);
    if (tiff.size() < 8) return 1;
    bool big_endian;
    if (tiff.substr(0, 2) == "MM")
        big_endian = true;
    else if (tiff.substr(0, 2) == "II")
        big_endian = false;
    else
        return 1;
    if (read_u16(tiff, 2, big_endian) != 42) return 1;
    const uint32_t directory = read_u32(tiff, 4, big_endian);
    if (directory > tiff.size() - 2) return 1;
    const uint32_t entries = read_u16(tiff, directory, big_endian);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + size_t{12} * i;
        if (entry + 12 > tiff.size()) break;
        if (read_u16(tiff, entry, big_endian) != 0x0112) continue;
        if (read_u16(tiff, entry + 2, big_endian) != 3) return 1;  // SHORT
        const uint32_t value = read_u16(tiff, entry + 8, big_endian);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

int jpeg_orientation(std::string_view bytes) {
    size_t at = 2;
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
        const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the picture data starts: no more metadata
        const size_t length = read_u16(bytes, at + 2, true);
        if (length < 2 || at + 2 + length > bytes.size()) break;
        std::string_view segment = bytes.substr(at + 4, length - 2);
        if (marker == 0xE1 && segment.substr(0, 6) == std::string_view("Exif\0\0", 6))
            return tiff_orientation(segment);
        at += 2 + length;
    }
    return 1;
}

int png_orientation(std::string_view bytes) {
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const size_t length = read_u32(bytes, at, true);
        std::string_view type = bytes.substr(at + 4, 4);
        if (length > bytes.size() - at - 12) break;
        if (type == "eXIf") return tiff_orientation(bytes.substr(at + 8, length));
        if (type == "IEND") break;
        at += 12 + length;
    }
    return 1;
}

int webp_orientation(std::string_view bytes) {
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const size_t length = read_u32(bytes, at + 4, false);
        if (length > bytes.size() - at - 8) break;
        if (bytes.substr(at, 4) == "EXIF") return tiff_orientation(bytes.substr(at + 8, length));
        at += 8 + length + (length & 1);
    }
    return 1;
}

// Decodes content whose first bytes name a JPEG, PNG or WebP with that format's own decoder
// (the library never picks another one from the content). Any decoder warning, such as that of
// a truncated file, means no image.
std::optional<std::string> decode_verified(std::string_view bytes, Magick::Image& image) {
    initialise_once();
    auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    try {
        Magick::Blob blob(bytes.data(), bytes.size());
        Magick::Image probe;
        probe.magick(*format);
        probe.ping(blob);
        if (static_cast<double>(probe.columns()) * static_cast<double>(probe.rows()) >
            kMaxImagePixels)
            return std::nullopt;
        // Only a full decode sees a truncated file; its warning is an exception here.
        Magick::Image decoded;
        decoded.read(blob, Magick::Geometry(), *format);
        if (decoded.columns() == 0 || decoded.rows() == 0 || decoded.magick() != *format)
            return std::nullopt;
        image = std::move(decoded);
        return format;
    } catch (const std::exception&) {
        // Magick::Warning included: a truncated JPEG decodes with a warning.
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> sniff_image_format(std::string_view head) {
    if (head.substr(0, 3) == "\xFF\xD8\xFF") return "JPEG";
    if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP")
        return "WEBP";
    return std::nullopt;
}

std::optional<std::string> verified_image_format(std::string_view bytes) {
    initialise_once();  // before any image object exists
    Magick::Image image;
    return decode_verified(bytes, image);
}

bool is_valid_image_file(const fs::path& file) {
    // The bytes are read here: a file name handed to the library could be taken as a format
    // prefix.
    auto content = read_file(file);
    return content && verified_image_format(*content).has_value();
}

int image_orientation(std::string_view bytes) {
    auto format = sniff_image_format(bytes);
    if (!format) return 1;
    if (*format == "JPEG") return jpeg_orientation(bytes);
    if (*format == "PNG") return png_orientation(bytes);
    return webp_orientation(bytes);
}

bool read_upright_image(std::string_view bytes, Magick::Image& image) {
    initialise_once();
    Magick::Image decoded;
    if (!decode_verified(bytes, decoded)) return false;
    try {
        // The tag is read from the bytes for every format alike: the decoders do not all report
        // it (a PNG's eXIf chunk, a WebP's EXIF chunk). Without one, the decoder's word stands.
        if (int tag = image_orientation(bytes); tag != 1)
            decoded.orientation(static_cast<Magick::OrientationType>(tag));
        decoded.autoOrient();
    } catch (const std::exception&) {
        return false;
    }
    image = std::move(decoded);
    return true;
}

}  // namespace base

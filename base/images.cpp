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

}  // namespace

std::optional<std::string> sniff_image_format(std::string_view head) {
    if (head.substr(0, 3) == "\xFF\xD8\xFF") return "JPEG";
    if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP")
        return "WEBP";
    return std::nullopt;
}

std::optional<std::string> verified_image_format(std::string_view bytes) {
    initialise_once();
    auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    try {
        Magick::Blob blob(bytes.data(), bytes.size());
        // The decoder is named, so the library never picks another one from the content.
        Magick::Image probe;
        probe.magick(*format);
        probe.ping(blob);
        if (static_cast<double>(probe.columns()) * static_cast<double>(probe.rows()) >
            kMaxImagePixels)
            return std::nullopt;
        // Only a full decode sees a truncated file; its warning is an exception here.
        Magick::Image image;
        image.read(blob, Magick::Geometry(), *format);
        if (image.columns() == 0 || image.rows() == 0 || image.magick() != *format)
            return std::nullopt;
        return format;
    } catch (const std::exception&) {
        // Magick::Warning included: a truncated JPEG decodes with a warning.
        return std::nullopt;
    }
}

bool is_valid_image_file(const fs::path& file) {
    // The bytes are read here: a file name handed to the library could be taken as a format
    // prefix.
    auto content = read_file(file);
    return content && verified_image_format(*content).has_value();
}

}  // namespace base

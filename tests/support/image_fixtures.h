#pragma once
// Small image files made at test time with the image library, in the formats uploads accept.

#include <Magick++.h>

#include <string>

namespace quorlin::testing {

// An 8x6 picture encoded as `format` ("PNG", "JPEG", "WEBP", "GIF").
inline std::string image_bytes(const std::string& format, const char* colour = "purple") {
    static const bool initialised = [] {
        Magick::InitializeMagick(nullptr);
        return true;
    }();
    (void)initialised;
    Magick::Image image(Magick::Geometry(8, 6), Magick::Color(colour));
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

}  // namespace quorlin::testing

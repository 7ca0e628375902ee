#pragma once
// A finished page as PNG bytes.

#include <cairo.h>

#include <string>

namespace quorlin {

// The surface's pixels as an 8-bit RGB PNG (pages are opaque; any transparency is dropped).
// Throws std::runtime_error when the encoder fails.
std::string encode_png(cairo_surface_t* surface);

}  // namespace quorlin

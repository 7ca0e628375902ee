#pragma once
// The sample bags' pictures: drawn, not shipped, so the demo collection needs no image files.

#include <cstddef>
#include <optional>
#include <string>

namespace quorlin {

// A PNG of a simple bag outline (a rounded body with a handle) in `accent` on `background`
// (colours as "#rrggbb"). Nothing when the picture cannot be made.
std::optional<std::string> draw_bag_picture_png(size_t width, size_t height,
                                                const std::string& background,
                                                const std::string& accent);

}  // namespace quorlin

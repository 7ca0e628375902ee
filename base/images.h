#pragma once
// Checking that a file really is a picture of a kind the program stores (JPEG, PNG or WebP): its
// first bytes must announce one of them, and it must decode completely and cleanly with that
// format's own decoder. A truncated or damaged file that an image library would still half-show
// counts as no image, and so does any other format, however well it decodes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

namespace fs = std::filesystem;

// "JPEG", "PNG" or "WEBP" when the content starts like one; nothing otherwise.
std::optional<std::string> sniff_image_format(std::string_view head);

// The format ("JPEG", "PNG" or "WEBP") of content that verifies as described above; nothing when
// it does not, or when it claims more pixels than any photo has.
std::optional<std::string> verified_image_format(std::string_view bytes);

inline bool is_valid_image(std::string_view bytes) {
    return verified_image_format(bytes).has_value();
}
bool is_valid_image_file(const fs::path& file);

}  // namespace base

#pragma once
// Checking that a file really is a picture of a kind the program stores (JPEG, PNG or WebP): its
// first bytes must announce one of them, and it must decode completely and cleanly with that
// format's own decoder. A truncated or damaged file that an image library would still half-show
// counts as no image, and so does any other format, however well it decodes. And decoding such a
// picture the way it is meant to be seen, turned by the orientation tag its camera wrote.
//
// Decoding is bounded: a picture is never decoded to more than `kMaxDecodedImagePixels` (a larger
// PNG or WebP is refused; a larger JPEG is decoded reduced by its own decoder), the image
// library's memory is capped and never spills to disk, and the decodes in flight together hold
// no more pixels than one picture at that cap (and number no more than `image_decodes_at_once()`),
// so neither a few small files that claim enormous dimensions nor many pictures arriving at once
// can take the computer's memory.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Magick {
class Image;
}

namespace base {

namespace fs = std::filesystem;

// The most pixels a decoded picture may have (a 48-megapixel phone photo is decoded at a quarter
// of its size); at 8 bytes a pixel in the image library, 256 MiB.
inline constexpr size_t kMaxDecodedImagePixels = size_t{32} << 20;

// How many pictures may be decoded at the same time: one for each processor core.
size_t image_decodes_at_once();

// Places for decodes in flight: together they hold at most `pixel_budget` decoded pixels and
// number at most `places`. Large pictures therefore decode one after another and small ones side
// by side. Places are given in the order they were asked for, so a stream of small pictures never
// starves a large one, and a decode larger than the whole budget is let in once nothing else is
// decoding, so no caller waits for ever.
class DecodeLimiter {
  public:
    DecodeLimiter(size_t pixel_budget, size_t places);
    DecodeLimiter(const DecodeLimiter&) = delete;
    DecodeLimiter& operator=(const DecodeLimiter&) = delete;

    struct Load {
        size_t decoding = 0;  // decodes holding a place
        size_t pixels = 0;    // the pixels they hold together
        size_t waiting = 0;   // callers still waiting in line
    };

    // Waits for a place for a decode of `pixels`; gives back the pixels it holds, which go to
    // `release` when the decode is done.
    size_t acquire(size_t pixels);
    void release(size_t held);
    Load load() const;

    // For tests: waits until `count` callers wait in line; and a call made, under the
    // limiter's lock, with the load just after each place is given.
    void wait_until_waiting(size_t count) const;
    void on_admitted(std::function<void(const Load&)> hook);

  private:
    const size_t pixel_budget_;
    const size_t places_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t decoding_ = 0;
    size_t pixels_ = 0;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ = 0;
    std::function<void(const Load&)> on_admitted_;
};

// The one limiter every decode of this program goes through: a budget of `kMaxDecodedImagePixels`
// and `image_decodes_at_once()` places.
DecodeLimiter& image_decode_limiter();

// The smallest picture a caller needs, upright as it will be seen. A JPEG at least twice as large
// in both directions is decoded reduced by its own decoder (to 1/2, 1/4 or 1/8), never below this
// in either direction, which takes a fraction of the memory and time. Zero: no reduction wanted.
struct ImageSizeHint {
    size_t width = 0;
    size_t height = 0;
};

// Starts the image library with the bounds above; every function here does so itself. Code that
// makes its own image objects calls it before the first one.
void prepare_image_library();

// The extensions picture files are stored under, in lower case.
inline constexpr std::string_view kPictureExtensions[] = {".jpg", ".jpeg", ".png", ".webp"};
// True for one of kPictureExtensions, in any case.
bool is_picture_extension(std::string_view extension);

// The extension a picture of `format` ("JPEG", "PNG" or "WEBP") is stored under: `wanted` (a
// name's own extension, in any case; given back lower-cased) when it names that format, else the
// format's usual one, so a file is never named as something it is not.
std::string picture_extension(std::string_view format, std::string_view wanted = {});

// "image/jpeg", "image/png" or "image/webp" for a format as above; "image/jpeg" for any other.
std::string picture_content_type(std::string_view format);

// "JPEG", "PNG" or "WEBP" when the content starts like one; nothing otherwise.
std::optional<std::string> sniff_image_format(std::string_view head);

// The format ("JPEG", "PNG" or "WEBP") of content that verifies as described above; nothing when
// it does not, or when it claims more pixels than any photo has.
std::optional<std::string> verified_image_format(std::string_view bytes);

inline bool is_valid_image(std::string_view bytes) {
    return verified_image_format(bytes).has_value();
}
bool is_valid_image_file(const fs::path& file);

// The orientation tag (1 to 8, as the camera wrote it into the picture's EXIF data) of a JPEG,
// PNG or WebP picture; 1, upright, when there is none or it cannot be read.
int image_orientation(std::string_view bytes);

// The width and height of a JPEG, PNG or WebP picture as it is seen (swapped when its orientation
// tag stores it turned a quarter), read from its header without decoding it. Nothing when the
// header cannot be read. Says nothing about whether the rest of the picture is sound.
std::optional<std::pair<size_t, size_t>> upright_image_size(std::string_view bytes);

// Decodes content that verifies as above into `image`, turned upright by its orientation tag,
// so a phone photo taken sideways stands the way its owner saw it. Every picture the program
// makes from a stored photo (thumbnails, workbook pictures, sales images) starts here; one that
// needs only a small picture says how small in `at_least`. False, leaving `image` as it was,
// when the content is no valid picture or is too large to decode.
bool read_upright_image(std::string_view bytes, Magick::Image& image, ImageSizeHint at_least = {});

// A picture made fit to leave this computer: content that verifies as above, decoded upright,
// stripped of everything but its pixels (EXIF with a phone's GPS position and camera serial,
// IPTC, XMP, colour profiles, comments and text chunks) and encoded again in its own format.
// Nothing when the content is no valid picture or cannot be encoded.
struct CleanImage {
    std::string bytes;
    std::string format;  // "JPEG", "PNG" or "WEBP"
};
std::optional<CleanImage> reencode_without_metadata(std::string_view bytes);

}  // namespace base

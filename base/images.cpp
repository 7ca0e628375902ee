#include "base/images.h"

#include <Magick++.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/text.h"

namespace base {

namespace {

// A JPEG that claims more pixels than this is refused before it is decoded; a smaller one is
// still decoded reduced when it is larger than `kMaxDecodedImagePixels`.
constexpr double kMaxJpegPixels = 150e6;
// No picture of any format is wider or higher than a JPEG can be.
constexpr int64_t kMaxImageSide = 65535;
// The image library's heap for each picture decoded at once: the largest decoded picture with
// room for the decoder's own buffers and for turning it upright.
constexpr int64_t kDecodeMemoryBytes = int64_t{512} << 20;

void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // The library's own limits back up the checks below for what a header does not tell
        // (a decoder's buffers, a second picture while one is turned). Its fallback of a pixel
        // cache on disk is turned off: a picture too large for memory is refused, not written
        // out to gigabytes of temporary files.
        using namespace MagickLib;
        SetMagickResourceLimit(PixelsResource, static_cast<int64_t>(kMaxDecodedImagePixels));
        SetMagickResourceLimit(WidthResource, kMaxImageSide);
        SetMagickResourceLimit(HeightResource, kMaxImageSide);
        SetMagickResourceLimit(MemoryResource,
                               kDecodeMemoryBytes * static_cast<int64_t>(image_decodes_at_once()));
        SetMagickResourceLimit(MapResource, 0);
        SetMagickResourceLimit(DiskResource, 0);
    });
}

// Holds a decoding place for a decode of `pixels` decoded pixels for as long as it lives.
class DecodeSlot {
  public:
    explicit DecodeSlot(size_t pixels) : held_(image_decode_limiter().acquire(pixels)) {}
    ~DecodeSlot() { image_decode_limiter().release(held_); }
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;

  private:
    size_t held_;
};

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

struct PixelSize {
    size_t width = 0;
    size_t height = 0;
};

// The dimensions in a JPEG's frame header, read without the decoder: the library refuses to
// report the size of a picture above its pixel limit, and a large JPEG is decoded reduced.
std::optional<PixelSize> jpeg_size(std::string_view bytes) {
    size_t at = 2;
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
        const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const size_t length = read_u16(bytes, at + 2, true);
        if (length < 2 || at + 2 + length > bytes.size()) break;
        // Frame headers: every SOFn except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (length < 7) break;
            return PixelSize{read_u16(bytes, at + 7, true), read_u16(bytes, at + 5, true)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// The reduction (1, 2, 4 or 8) at which a JPEG is decoded: as small as `at_least` allows, and
// small enough to stay within the decoded pixel cap. Zero when even 1/8 is too large.
size_t jpeg_reduction(PixelSize size, PixelSize at_least) {
    auto reduced = [](size_t side, size_t by) { return (side + by - 1) / by; };
    size_t by = 1;
    if (at_least.width > 0 || at_least.height > 0)
        while (by < 8 && reduced(size.width, by * 2) >= at_least.width &&
               reduced(size.height, by * 2) >= at_least.height)
            by *= 2;
    while (by <= 8 && reduced(size.width, by) * reduced(size.height, by) > kMaxDecodedImagePixels)
        by *= 2;
    return by <= 8 ? by : 0;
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

size_t pixels_of(const Magick::Image& image) {
    return size_t{image.columns()} * size_t{image.rows()};
}

// The pixels a decode of this content will hold, from its header: a JPEG as it will be reduced
// for `at_least`, a PNG or WebP at full size. The cap when the header cannot be read: such a
// decode fails early, but is not let past the limit on a guess.
size_t decoded_pixels(std::string_view bytes, PixelSize at_least) {
    auto format = sniff_image_format(bytes);
    if (!format) return 1;  // refused before anything is decoded
    if (*format == "JPEG") {
        auto claimed = jpeg_size(bytes);
        if (!claimed || claimed->width == 0 || claimed->height == 0) return kMaxDecodedImagePixels;
        const size_t by = jpeg_reduction(*claimed, at_least);
        if (by == 0) return 1;
        return ((claimed->width + by - 1) / by) * ((claimed->height + by - 1) / by);
    }
    try {
        Magick::Image probe;
        probe.magick(*format);
        probe.ping(Magick::Blob(bytes.data(), bytes.size()));
        return std::max<size_t>(1, pixels_of(probe));
    } catch (const std::exception&) {
        return kMaxDecodedImagePixels;
    }
}

// Decodes content whose first bytes name a JPEG, PNG or WebP with that format's own decoder
// (the library never picks another one from the content). Any decoder warning, such as that of
// a truncated file, means no image. A JPEG is decoded reduced as `at_least` allows (its decoder
// still reads every byte, so a damaged file is found as surely as at full size); a picture that
// would decode to more than the pixel cap is refused before it is decoded. The caller holds a
// decoding slot.
std::optional<std::string> decode_verified(std::string_view bytes, Magick::Image& image,
                                           PixelSize at_least) {
    auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    try {
        Magick::Blob blob(bytes.data(), bytes.size());
        Magick::Image decoded;
        decoded.magick(*format);
        auto claimed = *format == "JPEG" ? jpeg_size(bytes) : std::nullopt;
        if (claimed) {
            if (claimed->width == 0 || claimed->height == 0 ||
                static_cast<double>(claimed->width) * static_cast<double>(claimed->height) >
                    kMaxJpegPixels)
                return std::nullopt;
            const size_t by = jpeg_reduction(*claimed, at_least);
            if (by == 0) return std::nullopt;
            // The decoder takes the largest reduction that keeps the picture at least this big.
            if (by > 1)
                decoded.size(Magick::Geometry(std::max<size_t>(1, claimed->width / by),
                                              std::max<size_t>(1, claimed->height / by)));
        } else {
            // The library refuses, without decoding, a header beyond its pixel limit.
            Magick::Image probe;
            probe.magick(*format);
            probe.ping(blob);
            if (pixels_of(probe) > kMaxDecodedImagePixels) return std::nullopt;
        }
        // Only a full decode sees a truncated file; its warning is an exception here.
        decoded.read(blob);
        if (decoded.columns() == 0 || decoded.rows() == 0 || decoded.magick() != *format ||
            pixels_of(decoded) > kMaxDecodedImagePixels)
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

bool is_picture_extension(std::string_view extension) {
    const std::string lower = to_lower_ascii(extension);
    return std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), lower) !=
           std::end(kPictureExtensions);
}

std::string picture_extension(std::string_view format, std::string_view wanted) {
    const std::string own = to_lower_ascii(wanted);
    if (format == "PNG") return ".png";
    if (format == "WEBP") return ".webp";
    return own == ".jpeg" ? ".jpeg" : ".jpg";
}

std::string picture_content_type(std::string_view format) {
    if (format == "PNG") return "image/png";
    if (format == "WEBP") return "image/webp";
    return "image/jpeg";
}

void prepare_image_library() {
    initialise_once();
}

size_t image_decodes_at_once() {
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

DecodeLimiter::DecodeLimiter(size_t pixel_budget, size_t places)
    : pixel_budget_(std::max<size_t>(1, pixel_budget)), places_(std::max<size_t>(1, places)) {}

size_t DecodeLimiter::acquire(size_t pixels) {
    // Never more than the whole budget, so a decode beyond it is let in alone.
    const size_t held = std::clamp<size_t>(pixels, 1, pixel_budget_);
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    changed_.notify_all();  // one more in line
    changed_.wait(lock, [&] {
        return ticket == serving_ && decoding_ < places_ && pixels_ + held <= pixel_budget_;
    });
    ++serving_;
    ++decoding_;
    pixels_ += held;
    if (on_admitted_) on_admitted_(Load{decoding_, pixels_, next_ticket_ - serving_});
    // The next in line may fit beside this one.
    changed_.notify_all();
    return held;
}

void DecodeLimiter::release(size_t held) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --decoding_;
        pixels_ -= held;
    }
    changed_.notify_all();
}

DecodeLimiter::Load DecodeLimiter::load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Load{decoding_, pixels_, next_ticket_ - serving_};
}

void DecodeLimiter::wait_until_waiting(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return next_ticket_ - serving_ == count; });
}

void DecodeLimiter::on_admitted(std::function<void(const Load&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_admitted_ = std::move(hook);
}

DecodeLimiter& image_decode_limiter() {
    static DecodeLimiter limiter(kMaxDecodedImagePixels, image_decodes_at_once());
    return limiter;
}

std::optional<std::string> verified_image_format(std::string_view bytes) {
    initialise_once();  // before any image object exists
    // The smallest decode that still reads every byte of the picture.
    const PixelSize smallest{1, 1};
    DecodeSlot slot(decoded_pixels(bytes, smallest));
    Magick::Image image;  // gone before the slot is given back
    return decode_verified(bytes, image, smallest);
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

std::optional<std::pair<size_t, size_t>> upright_image_size(std::string_view bytes) {
    auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    std::optional<PixelSize> size;
    if (*format == "JPEG") {
        size = jpeg_size(bytes);
    } else {
        initialise_once();
        try {
            // Only the header is read; the pixel limit does not apply to a look at it.
            Magick::Image probe;
            probe.magick(*format);
            probe.ping(Magick::Blob(bytes.data(), bytes.size()));
            size = PixelSize{probe.columns(), probe.rows()};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    if (image_orientation(bytes) >= 5) std::swap(size->width, size->height);
    return std::make_pair(size->width, size->height);
}

bool read_upright_image(std::string_view bytes, Magick::Image& image, ImageSizeHint at_least) {
    initialise_once();
    // The tag is read from the bytes for every format alike: the decoders do not all report it
    // (a PNG's eXIf chunk, a WebP's EXIF chunk). Without one, the decoder's word stands.
    const int tag = image_orientation(bytes);
    // Tags 5 to 8 store the picture turned a quarter: the stored width is the seen height.
    PixelSize stored{at_least.width, at_least.height};
    if (tag >= 5) std::swap(stored.width, stored.height);
    // Turning or mirroring a picture makes a second copy of it while the first is still held.
    const size_t pixels = decoded_pixels(bytes, stored);
    DecodeSlot slot(tag != 1 ? 2 * pixels : pixels);
    Magick::Image decoded;
    if (!decode_verified(bytes, decoded, stored)) return false;
    try {
        if (tag != 1) decoded.orientation(static_cast<Magick::OrientationType>(tag));
        decoded.autoOrient();
    } catch (const std::exception&) {
        return false;
    }
    image = std::move(decoded);
    return true;
}

std::optional<CleanImage> reencode_without_metadata(std::string_view bytes) {
    auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    initialise_once();  // before any image object exists: the library aborts otherwise
    Magick::Image image;
    if (!read_upright_image(bytes, image)) return std::nullopt;
    try {
        // Turned upright above, so the orientation tag goes with the rest of the metadata.
        image.strip();
        image.orientation(Magick::TopLeftOrientation);
        image.magick(*format);
        if (*format == "JPEG" || *format == "WEBP") image.quality(92);
        Magick::Blob blob;
        image.write(&blob);
        if (blob.length() == 0) return std::nullopt;
        return CleanImage{std::string(static_cast<const char*>(blob.data()), blob.length()),
                          *format};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace base

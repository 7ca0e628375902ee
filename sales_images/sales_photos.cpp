/*
 * Loads photos for the sales images. A file is read only when its size is within
 * kMaxSalesPhotoFileBytes, then decoded upright at a reduced size, flattened onto white, resized
 * with Lanczos to fit the box and turned into a premultiplied cairo surface. When a cache folder
 * is given, load_fitted_photo first looks for a PNG named by a SHA-256 of the file's path, size,
 * modification time and box, and writes one after a fresh decode. Reading a cached copy bumps its
 * modification time, and every 32nd write trims the folder by oldest modification time. Marks keep
 * their transparency and skip the cache entirely.
 */
#include "sales_images/sales_photos.h"

#include <Magick++.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/images.h"

namespace quorlin {

namespace {

// Hands cairo_surface_destroy to the shared_ptr, so the last Picture copy releases the surface.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// Takes ownership of a freshly created surface: a null or failed surface gives an empty Picture,
// and a failed one is destroyed here because no Picture will ever own it.
Picture make_picture(cairo_surface_t* surface) {
    if (!surface) return {};
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return {};
    }
    return Picture(surface, SurfaceDeleter{});
}

// The picture's pixels as a cairo surface (premultiplied, as cairo keeps them).
Picture surface_from(Magick::Image& image) {
    const int width = static_cast<int>(image.columns());
    const int height = static_cast<int>(image.rows());
    Picture picture = make_picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (!picture) return {};
    cairo_surface_t* surface = picture.get();
    // Flushed before the pixel data is written directly and marked dirty afterwards, as cairo
    // requires for direct access to image data.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Magick exports one row at a time in BGRA byte order, which on a little-endian machine is the
    // in-memory byte order of cairo's native-endian ARGB32 pixels.
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        image.write(0, y, static_cast<unsigned int>(width), 1, "BGRA", Magick::CharPixel,
                    row.data());
        unsigned char* out = data + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &row[static_cast<size_t>(x) * 4];
            const unsigned alpha = p[3];
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = static_cast<unsigned char>((p[c] * alpha + 127) / 255);
            out[x * 4 + 3] = static_cast<unsigned char>(alpha);
        }
    }
    cairo_surface_mark_dirty(surface);
    return picture;
}

// Gives nothing for non-regular files, empty files, files over kMaxSalesPhotoFileBytes, or when
// the size cannot be read, so an oversized file is never loaded into memory.
std::optional<std::string> read_bounded(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    const uintmax_t size = fs::file_size(file, error);
    if (error || size == 0 || size > kMaxSalesPhotoFileBytes) return std::nullopt;
    return base::read_file(file);
}

std::optional<std::pair<size_t, size_t>> upright_size_of(std::string_view bytes) {
    return base::upright_image_size(bytes);
}

// Lower-case hex of the digest, two characters per byte, so 64 characters for SHA-256.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The cache file for a photo fitted into a box; empty when there is no cache or the file
// cannot be described.
fs::path cache_file_for(const fs::path& file, int width, int height, bool enlarge,
                        const fs::path& cache_folder) {
    // The key covers the absolute path, byte size, modification ticks, box and enlarge flag, so an
    // edited or replaced photo or another box gives a new file name; changing the leading tag
    // changes every key. Any filesystem error gives an empty path, which callers treat as no
    // cache.
    if (cache_folder.empty()) return {};
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    if (error) return {};
    const auto modified = fs::last_write_time(file, error);
    if (error) return {};
    const uintmax_t size = fs::file_size(file, error);
    if (error) return {};
    const auto ticks = modified.time_since_epoch().count();
    const std::string key = "fit-1\n" + absolute.string() + "\n" + std::to_string(size) + "\n" +
                            std::to_string(ticks) + "\n" + std::to_string(width) + "x" +
                            std::to_string(height) + (enlarge ? "+" : "-");
    return cache_folder / (sha256_hex(key) + ".png");
}

// A cached copy larger than the box in either direction is refused, so the caller decodes the
// photo afresh; the cached file also passes through read_bounded's size limit.
Picture read_cached(const fs::path& cached, int width, int height) {
    base::prepare_image_library();
    auto bytes = read_bounded(cached);
    if (!bytes) return {};
    Magick::Image image;
    if (!base::read_upright_image(*bytes, image)) return {};
    if (image.columns() > static_cast<size_t>(width) || image.rows() > static_cast<size_t>(height))
        return {};
    try {
        Picture picture = surface_from(image);
        // Marked as used, so trimming the cache keeps it.
        std::error_code ignored;
        fs::last_write_time(cached, fs::file_time_type::clock::now(), ignored);
        return picture;
    } catch (const std::exception&) {
        return {};
    }
}

void write_cached(const fs::path& cached, Magick::Image image) {
    try {
        std::error_code error;
        // An error creating the folder is not checked here.
        fs::create_directories(cached.parent_path(), error);
        image.magick("PNG");
        image.quality(10);  // zlib level 1, no filter: the cache is read back, not posted
        Magick::Blob blob;
        image.write(&blob);
        base::write_file_atomically(
            cached, std::string_view(static_cast<const char*>(blob.data()), blob.length()));
        // Only writing grows the cache; looking at its size now and then is enough.
        static std::atomic<unsigned> writes{0};
        // The counter is shared by every thread and every cache folder; the trim runs on the
        // folder of whichever write is the 32nd, 64th and so on.
        if (++writes % 32 == 0) trim_photo_cache(cached.parent_path(), kSalesPhotoCacheBytes);
    } catch (const std::exception&) {
        // A cache that cannot be written only costs the next render a decode.
    }
}

}  // namespace

// Counts only regular, non-link files directly in the folder. An entry whose time or size cannot
// be read is skipped and not counted, and nothing is removed while the total is within keep_bytes.
void trim_photo_cache(const fs::path& cache_folder, uintmax_t keep_bytes) {
    struct Entry {
        fs::file_time_type used;
        uintmax_t size;
        fs::path path;
    };
    std::vector<Entry> entries;
    uintmax_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(cache_folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
        Entry entry{it->last_write_time(ignored), it->file_size(ignored), it->path()};
        if (ignored) continue;
        total += entry.size;
        entries.push_back(std::move(entry));
    }
    if (total <= keep_bytes) return;
    // Oldest modification time first; read_cached refreshes that time on each hit, so the least
    // recently used copies go first. A file that cannot be removed stays counted, and the loop
    // moves on to the next.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& entry : entries) {
        if (total <= keep_bytes) break;
        std::error_code ignored;
        if (fs::remove(entry.path, ignored)) total -= entry.size;
    }
}

// Blanks and tabs are trimmed at both ends, and an empty name or one holding a NUL gives nothing.
// A name starting with '/', holding a backslash, or with ':' second is cut to its last path part
// and any drive prefix: 'C:\photos\bag.jpg' and 'C:bag.jpg' both become 'bag.jpg'. The remainder
// goes to base::resolve_under_root.
std::optional<fs::path> resolve_sales_photo(const fs::path& photos_folder, std::string_view name) {
    std::string text(name);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    const bool old_form = text[0] == '/' || text.find('\\') != std::string::npos ||
                          (text.size() > 1 && text[1] == ':');
    if (old_form) {
        // An absolute or Windows path written by an older edition: only its file name is ours.
        const size_t cut = text.find_last_of("/\\");
        text = cut == std::string::npos ? text : text.substr(cut + 1);
        if (text.size() > 1 && text[1] == ':') text = text.substr(2);
        // After cutting, nothing left, a bare '.' or a bare '..' is refused.
        if (text.empty() || text == "." || text == "..") return std::nullopt;
    }
    return base::resolve_under_root(photos_folder, text);
}

// The scale is the smaller of the two box ratios, capped at 1 unless enlarge is set; each side is
// rounded and clamped to 1..box. For example, 4000x3000 into 600x600 gives scale 0.15 and 600x450,
// while 300x200 without enlarge stays 300x200. Any non-positive input gives 1x1.
std::pair<int, int> fit_size(double w, double h, int box_width, int box_height, bool enlarge) {
    if (w <= 0 || h <= 0 || box_width <= 0 || box_height <= 0) return {1, 1};
    double scale = std::min(box_width / w, box_height / h);
    if (!enlarge) scale = std::min(scale, 1.0);
    const int fitted_w = std::clamp(static_cast<int>(std::lround(w * scale)), 1, box_width);
    const int fitted_h = std::clamp(static_cast<int>(std::lround(h * scale)), 1, box_height);
    return {fitted_w, fitted_h};
}

Picture load_fitted_photo(const fs::path& file, int width, int height, bool enlarge,
                          const fs::path& cache_folder) {
    // A non-positive box gives nothing before any file or cache work is done.
    if (width <= 0 || height <= 0) return {};
    base::prepare_image_library();
    const fs::path cached = cache_file_for(file, width, height, enlarge, cache_folder);
    // A cached copy that cannot be read or is too large falls through to a fresh decode, which
    // then writes a new copy.
    if (!cached.empty()) {
        std::error_code error;
        if (fs::exists(cached, error))
            if (Picture picture = read_cached(cached, width, height)) return picture;
    }
    auto bytes = read_bounded(file);
    if (!bytes) return {};
    try {
        // Decoded no larger than the box needs: a phone photo for a card decodes at 1/4 or 1/8.
        base::ImageSizeHint hint{static_cast<size_t>(width), static_cast<size_t>(height)};
        if (auto seen = upright_size_of(*bytes)) {
            auto [w, h] = fit_size(static_cast<double>(seen->first),
                                   static_cast<double>(seen->second), width, height, enlarge);
            hint = {static_cast<size_t>(w), static_cast<size_t>(h)};
        }
        Magick::Image image;
        if (!base::read_upright_image(*bytes, image, hint)) return {};
        // Transparent pixels are composited over a white canvas of the same size, so the flattened
        // image carries no alpha and surface_from writes opaque pixels.
        if (image.matte()) {
            Magick::Image white(Magick::Geometry(image.columns(), image.rows()),
                                Magick::Color("white"));
            white.composite(image, 0, 0, Magick::OverCompositeOp);
            image = white;
        }
        image.matte(false);
        auto [w, h] = fit_size(static_cast<double>(image.columns()),
                               static_cast<double>(image.rows()), width, height, enlarge);
        // Resized only when the decoded size differs from the fitted one; aspect(true) forces
        // exactly w x h instead of letting Magick keep its own proportions.
        if (static_cast<size_t>(w) != image.columns() || static_cast<size_t>(h) != image.rows()) {
            image.filterType(Magick::LanczosFilter);
            Magick::Geometry exact(static_cast<unsigned int>(w), static_cast<unsigned int>(h));
            exact.aspect(true);
            image.resize(exact);
        }
        // The cache holds the fitted, flattened image, so a later hit needs no resize.
        if (!cached.empty()) write_cached(cached, image);
        return surface_from(image);
    } catch (const std::exception&) {
        return {};
    }
}

// Unlike photos, a mark is always fitted with enlarge on, always resized, and keeps its alpha, so
// surface_from premultiplies real transparency. No cache is read or written.
Picture load_fitted_mark(const fs::path& file, int side) {
    auto bytes = read_bounded(file);
    if (!bytes || side <= 0) return {};
    base::prepare_image_library();
    try {
        Magick::Image image;
        if (!base::read_upright_image(*bytes, image)) return {};
        auto [w, h] = fit_size(static_cast<double>(image.columns()),
                               static_cast<double>(image.rows()), side, side, true);
        image.filterType(Magick::LanczosFilter);
        Magick::Geometry exact(static_cast<unsigned int>(w), static_cast<unsigned int>(h));
        exact.aspect(true);
        image.resize(exact);
        return surface_from(image);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::pair<size_t, size_t>> upright_picture_size(const fs::path& file) {
    auto bytes = read_bounded(file);
    if (!bytes) return std::nullopt;
    return upright_size_of(*bytes);
}

// An empty Picture measures 0 by 0.
int picture_width(const Picture& picture) {
    return picture ? cairo_image_surface_get_width(picture.get()) : 0;
}
int picture_height(const Picture& picture) {
    return picture ? cairo_image_surface_get_height(picture.get()) : 0;
}

}  // namespace quorlin

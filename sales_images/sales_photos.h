#pragma once
// Pictures on sales images: a stored photo name resolved inside the photo folder, photos decoded
// upright and reduced to the box they fill (kept in a cache folder, so the next render of the
// same page does not decode a 12-megapixel photo again), and the banner's proportions.

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace quorlin {

namespace fs = std::filesystem;

// A decoded picture ready to paint.
using Picture = std::shared_ptr<cairo_surface_t>;

// Photo files larger than this are not read at all.
inline constexpr uintmax_t kMaxSalesPhotoFileBytes = uintmax_t{64} << 20;

// The file a stored image name (relative to photos/, personal photos in subfolders) names
// inside `photos_folder`. Older collections stored absolute or back-slashed names: those are
// looked up by their last path part. Nothing for names that would leave the folder.
std::optional<fs::path> resolve_sales_photo(const fs::path& photos_folder, std::string_view name);

// The photo scaled to fit a `width` x `height` box whole (enlarged only when `enlarge`), on
// white where it is transparent. Nothing when the file is missing, too large, or no valid
// picture. With a cache folder, the fitted copy is kept there under a key of the file's path,
// size, modification time and the box, and read back from there next time.
Picture load_fitted_photo(const fs::path& file, int width, int height, bool enlarge,
                          const fs::path& cache_folder = {});

// The cache keeps a fitted copy per photo, box and version of the photo, so edited or replaced
// photos leave old copies behind. Past this size the copies used longest ago go.
inline constexpr uintmax_t kSalesPhotoCacheBytes = uintmax_t{256} << 20;

// Removes the least recently used files directly in the cache folder until the rest take at most
// `keep_bytes`.
void trim_photo_cache(const fs::path& cache_folder, uintmax_t keep_bytes);

// A picture with its transparency kept (the default mark), fitted into a square of `side`.
Picture load_fitted_mark(const fs::path& file, int side);

// The width and height of a picture as it is seen (turned by its orientation tag); nothing when
// it cannot be read.
std::optional<std::pair<size_t, size_t>> upright_picture_size(const fs::path& file);

int picture_width(const Picture& picture);
int picture_height(const Picture& picture);

// Fits (w, h) into a box, keeping proportions; never below one pixel.
std::pair<int, int> fit_size(double w, double h, int box_width, int box_height, bool enlarge);

}  // namespace quorlin

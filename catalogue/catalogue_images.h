#pragma once
// Catalogue images: pictures of bag designs in the flat folder catalog_images/, which also
// receives files from other people's catalogue snapshots and from the online catalogue. An
// entry names its image by a bare file name; anything else counts as no image.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

namespace fs = std::filesystem;

// The file an entry's image name stands for: a regular file directly in catalog_images/ (never
// one reached by leaving it), or nothing.
std::optional<fs::path> catalog_image_file(std::string_view image_filename);

// The address the pages show the image under, or "" when there is no such file.
std::string catalog_image_url(std::string_view image_filename);

// Copies an entry's image into the photos folder as a bag's main image, named after the bag
// (safe_image_filename) with "_2", "_3", ... when the name is taken: another bag's image is never
// replaced. The copy keeps the source's modification time. The new name (relative to photos/),
// or "" when the entry has no image, the file is missing, too large or no valid picture, or the
// copy could not be written.
std::string copy_catalog_image_to_inventory(std::string_view image_filename,
                                            std::string_view bag_name);

struct CatalogUpload {
    std::string filename;  // in catalog_images/; "" when no file was given
    std::string error;     // for the user; nothing is stored then
    bool ok() const { return error.empty(); }
};

// Stores an uploaded picture for a catalogue entry in catalog_images/ as
// "catalog_<bag name>_<YYYYmmddHHMMSS><ext>". A name that is taken (two uploads in one second)
// gets "_2", "_3", ... so another entry's image is never replaced. Refused (nothing kept) when
// the file is not a JPEG, PNG or WebP picture or is too large.
CatalogUpload save_catalog_upload(std::string_view upload_filename, std::string_view content,
                                  std::string_view bag_name);

// Writes a JPEG copy of the picture `source` that fits within max_size x max_size (a smaller
// picture keeps its size), turned upright, without transparency. False on any failure.
bool create_catalog_thumbnail(const fs::path& source, const fs::path& target, int max_size = 500);

}  // namespace quorlin

#pragma once
// Seller logos and banners of the sales lists, kept in output/facebook_banners. Files are stored
// as uploaded under names of their own and never deleted; a list names its banner by file name.

#include <filesystem>
#include <optional>
#include <string>

#include "ground/web.h"

namespace quorlin {

namespace fs = std::filesystem;

// Largest banner accepted from an upload, like every other picture.
inline constexpr size_t kMaxBannerBytes = size_t{25} * 1024 * 1024;

fs::path facebook_banners_folder();

enum class BannerProblem { none, no_file, too_large, not_an_image, not_stored };

struct SavedBanner {
    std::string filename;  // in the banner folder; empty unless stored
    BannerProblem problem = BannerProblem::none;
};

// Stores an upload as "fb_banner_<YYYYMMDD_HHMMSS>_<8 hex digits><ext>" (the upload's own
// extension, lower-cased, when it is .jpg, .jpeg, .png or .webp, else .png), its bytes unchanged.
// Only a JPEG, PNG or WebP picture of at most 25 MB is stored; a name already taken gets "_2",
// "_3"... so no banner is ever replaced.
SavedBanner save_facebook_banner(const web::UploadedFile* upload);

// The banner file a list names, when the name is a bare file name of an existing file in the
// banner folder. A stored name comes from a collection file that someone else may have made, so
// nothing else is ever opened.
std::optional<fs::path> facebook_banner_file(const std::string& banner_image);

}  // namespace quorlin

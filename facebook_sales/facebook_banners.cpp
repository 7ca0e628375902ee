/*
 * Checks uploaded banner pictures and stores them under generated names in the output folder. A
 * stored name is mapped back to a file only when that file sits directly in the folder. Saving
 * checks presence and size before reading any bytes, then writes the bytes unchanged without
 * replacing an existing file.
 */
#include "facebook_sales/facebook_banners.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/mapped_file.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/log.h"

namespace quorlin {

namespace {

// Drops every dash, so a YYYY-MM-DD_HH-MM-SS stamp becomes YYYYMMDD_HHMMSS; the underscore stays.
std::string compact_stamp() {
    std::string stamp = base::local_file_stamp();  // 2026-12-16_08-45-03
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    return stamp;
}

}  // namespace

fs::path facebook_banners_folder() {
    return output_folder() / "facebook_banners";
}

SavedBanner save_facebook_banner(const web::UploadedFile* upload) {
    SavedBanner saved;
    if (!upload || upload->size == 0) {
        saved.problem = BannerProblem::no_file;
        return saved;
    }
    // Size is checked before the file is mapped, so an oversized upload is never read.
    if (upload->size > kMaxBannerBytes) {
        saved.problem = BannerProblem::too_large;
        return saved;
    }
    const base::MappedFile content(upload->path);
    // A file that cannot be mapped counts as not an image, just like bytes that fail verification.
    const auto format = content.ok() ? base::verified_image_format(content.view()) : std::nullopt;
    if (!format) {
        saved.problem = BannerProblem::not_an_image;
        return saved;
    }
    std::error_code error;
    // A folder error is ignored here. If the folder cannot exist, the write below fails and
    // reports not_stored.
    fs::create_directories(facebook_banners_folder(), error);
    const std::string name =
        "fb_banner_" + compact_stamp() + "_" + base::random_hex(4) +
        base::picture_extension(*format, fs::path(upload->filename).extension().string());
    auto written = base::write_new_file(facebook_banners_folder() / name, content.view());
    if (!written) {
        log_failure("storing a sales list banner", "the file could not be written");
        saved.problem = BannerProblem::not_stored;
        return saved;
    }
    saved.filename = written->filename().string();
    return saved;
}

std::optional<fs::path> facebook_banner_file(const std::string& banner_image) {
    return base::file_directly_in(facebook_banners_folder(), banner_image);
}

}  // namespace quorlin

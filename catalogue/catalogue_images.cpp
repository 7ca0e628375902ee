#include "catalogue/catalogue_images.h"

#include <Magick++.h>

#include <ctime>

#include "base/files.h"
#include "base/images.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/log.h"
#include "inventory/photos.h"

namespace quorlin {

namespace {

// The extension a stored copy gets: the source's own when it names the format the content
// verified as, else that format's, so the file is served as what it is.
std::string stored_extension(std::string_view source_name, const std::string& format) {
    return base::picture_extension(format, fs::path(std::string(source_name)).extension().string());
}

std::string compact_local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    return buffer;
}

}  // namespace

std::optional<fs::path> catalog_image_file(std::string_view image_filename) {
    // A bare name only: a name from a shared snapshot must not reach into other folders, not
    // even into sub-folders of catalog_images/.
    return base::file_directly_in(catalog_images_folder(), image_filename);
}

std::string catalog_image_url(std::string_view image_filename) {
    if (!catalog_image_file(image_filename)) return "";
    return "/catalog-photos/" + base::url_encode(image_filename);
}

std::string copy_catalog_image_to_inventory(std::string_view image_filename,
                                            std::string_view bag_name) {
    auto source = catalog_image_file(image_filename);
    if (!source) return "";
    std::error_code error;
    if (fs::file_size(*source, error) > kMaxPhotoBytes || error) return "";
    auto content = base::read_file(*source);
    if (!content) return "";
    auto format = base::verified_image_format(*content);
    if (!format) return "";
    const std::string extension = stored_extension(image_filename, *format);
    std::string name = safe_image_filename(bag_name, "image" + extension);
    // A bag name without a letter or digit leaves no stem; the extension alone is no file name.
    if (base::to_lower_ascii(fs::path(name).extension().string()) != extension)
        name = "bag" + extension;
    fs::create_directories(photos_folder(), error);
    auto written = base::write_new_file(photos_folder() / name, *content);
    if (!written) {
        // The bag is still added, without a picture; the log says why.
        log_failure("copying a catalogue image", "could not write " + name + " in photos/");
        return "";
    }
    base::copy_modification_time(*source, *written);
    return written->filename().string();
}

CatalogUpload save_catalog_upload(std::string_view upload_filename, std::string_view content,
                                  std::string_view bag_name) {
    if (upload_filename.empty()) return {};
    const std::string type_error = "The catalog image must be a JPG, PNG, or WebP image.";
    if (content.size() > kMaxPhotoBytes)
        return {"", "Images may be at most " + std::to_string(kMaxPhotoBytes / (1024 * 1024)) +
                        " MB each."};
    auto format = base::verified_image_format(content);
    if (!format) return {"", type_error};
    const std::string extension =
        stored_extension(base::safe_upload_name(upload_filename), *format);
    std::string stem = safe_image_filename(bag_name, "");
    std::string name =
        base::safe_upload_name("catalog_" + stem + "_" + compact_local_stamp() + extension);
    std::error_code error;
    fs::create_directories(catalog_images_folder(), error);
    auto written = base::write_new_file(catalog_images_folder() / name, content);
    if (!written) return {"", "The image could not be saved in the catalog images folder."};
    return {written->filename().string(), ""};
}

bool create_catalog_thumbnail(const fs::path& source, const fs::path& target, int max_size) {
    if (max_size <= 0) return false;
    auto content = base::read_file(source);
    if (!content) return false;
    base::prepare_image_library();  // before the first image object of this process
    try {
        Magick::Image image;
        if (!base::read_upright_image(*content, image)) return false;
        image.matte(false);
        image.type(Magick::TrueColorType);
        const auto largest = static_cast<size_t>(max_size);
        if (image.columns() > largest || image.rows() > largest)
            image.resize(Magick::Geometry(largest, largest));
        image.magick("JPEG");
        image.quality(82);
        image.defineValue("JPEG", "optimize-coding", "true");
        Magick::Blob blob;
        image.write(&blob);
        std::error_code error;
        if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
        return base::write_file_atomically(
            target, std::string_view(static_cast<const char*>(blob.data()), blob.length()));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorlin

#pragma once
// Bag images in the shared photos/ folder: the main image uploaded with a new bag, the personal
// photo galleries (photos/personal/<collection id>/<safe bag id>/...), the image a bag's card
// shows, and the check that an uploaded file really is an image.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/bags.h"
#include "store/collections.h"

namespace quorlin {

namespace fs = std::filesystem;

// Largest image file accepted from an upload.
inline constexpr size_t kMaxPhotoBytes = size_t{25} * 1024 * 1024;

inline constexpr const char* kPersonalPhotoTypeError =
    "Personal photos must be JPG, PNG, or WebP images.";
inline constexpr const char* kPersonalPhotoInvalidError =
    "One of the uploaded files is not a valid image.";

// The file name of a bag's main image: the bag name with every run of characters other than
// ASCII letters and digits made "_" (trimmed of "_"), the upload's lower-cased extension, made a
// safe upload name. "Minnie Mouse Ears!" and "IMG.JPG" give "Minnie_Mouse_Ears.jpg".
std::string safe_image_filename(std::string_view bag_name, std::string_view upload_name);

struct UploadedFile {
    std::string filename;  // as the browser sent it
    std::string content;
};

struct StoredImage {
    std::string filename;  // relative to photos/, "/" separators; empty when nothing was given
    std::string error;     // for the user; nothing is stored then
    bool ok() const { return error.empty(); }
};

// Stores the main image uploaded with a new bag under safe_image_filename, in photos/. A name
// that is taken gets "_2", "_3"... so another bag's image is never replaced.
StoredImage save_main_image_upload(std::string_view bag_name, const UploadedFile& upload);

// The collection's own personal photo folder, photos/personal/<collection id>; nothing when the
// collection has no id yet.
std::optional<fs::path> collection_personal_folder(const Collection& collection);

// The bag's personal photo folder of the collection, created when missing.
fs::path personal_photo_directory(const Collection& collection, const std::string& bag_id);

// Stores one personal photo upload in the bag's folder as <YYYYMMDD_HHMMSS>_<10 hex><ext>.
// Refused (nothing kept) when the extension is not .jpg, .jpeg, .png or .webp, when the file is
// larger than kMaxPhotoBytes, or when it does not verify as an image.
StoredImage save_personal_photo_upload(const Collection& collection, const UploadedFile& upload,
                                       const std::string& bag_id);

// Adds the rows of newly stored personal photos of `bag`, in the caller's transaction: each
// sorts after the photos the bag had; the first becomes the display photo when the bag had none
// and is not linked to the catalogue (a linked bag keeps its catalogue image on cards).
void insert_personal_photo_rows(SQLite::Database& db, const Bag& bag,
                                const std::vector<std::string>& filenames);

// Fills personal_photos (in gallery order: the display photo, then sort order, then creation)
// and card_image of each bag, with one query for the whole list.
void attach_personal_photos(SQLite::Database& db, std::vector<Bag>& bags);

// The image a bag's card shows: a catalogue-linked bag's main image; otherwise its first
// personal photo in gallery order when it has one, else its main image.
std::string resolve_collection_card_image(const Bag& bag);
// The same for a bag read without its photos (personal_photos empty): the display photo is
// looked up in the open collection when the bag needs one.
std::string resolve_collection_card_image(SQLite::Database& db, const Bag& bag);

// True when `relative_path` names a file below photos/ (never one reached by leaving it).
bool is_in_photos_folder(std::string_view relative_path);

// The address of a file below photos/, each path segment URL-encoded.
std::string photo_url(std::string_view relative_path);

nlohmann::json personal_photo_views(const std::vector<PersonalPhoto>& photos);

// Text reduced for comparing bag names with file names: lower case, every run of characters
// other than "a"-"z" and "0"-"9" made one "_", "_" trimmed. "Minnie Mouse - Ears!!" gives
// "minnie_mouse_ears".
std::string normalize_filename_text(std::string_view text);

// The name of an existing file directly in photos/ that holds a bag's image: the last path
// component of `image_link` when that file exists; else the first that exists of the bag name
// with blanks made "_" and the bag name as it is, each with ".jpg", ".jpeg", ".png", ".webp" in
// that order; else "". A name that would lead out of photos/ never counts as existing.
std::string find_image_for_bag(std::string_view bag_name, std::string_view image_link);

// The bag's personal photos in the collection, in gallery order.
std::vector<PersonalPhoto> list_personal_photos(const Collection& collection,
                                                const std::string& bag_id);

// The file name (relative to photos/) of the bag's first photo in gallery order, or "".
std::string get_personal_display_image(SQLite::Database& db, const std::string& bag_id);

// Deletes one personal photo of a bag in the collection. When it was the display photo, the first
// remaining photo (by sort order, then creation) becomes the display photo. The file goes after
// the commit, only when it lies in the collection's own personal folder and no photo row of the
// collection still names it: a collection that came from someone else may name files of
// another collection, which are never its to remove. A file that is gone or cannot be removed
// is left alone. False when the bag has no such photo (nothing changes).
bool delete_personal_photo(const Collection& collection, const std::string& bag_id,
                           const std::string& photo_id);

enum class DisplayPhotoChoice {
    chosen,
    not_this_bags_photo,  // nothing changed
    catalogue_protected,  // a catalogue-linked bag keeps its catalogue image; nothing changed
};
// Makes one personal photo the bag's only display photo.
DisplayPhotoChoice choose_display_photo(const Collection& collection, const std::string& bag_id,
                                        const std::string& photo_id);

}  // namespace quorlin

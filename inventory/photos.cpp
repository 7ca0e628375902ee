/*
 * Stores uploaded bag images and personal photos in the photos folder, and keeps a collection's
 * bag_personal_photos rows in step with those files. Uploads are checked by extension and size,
 * written as new files, and kept only when they verify as an image; the relative path that comes
 * back is what bags and rows store. Personal photos live under personal/<collection id>/<bag
 * folder>/. A bag's rows are read in gallery order, and the first one becomes the card image
 * unless the bag has a catalogue link and an image filename. Deleting a photo removes its file
 * only when no row in this or another collection still names it and the file lies in the
 * collection's own folder.
 */
#include "inventory/photos.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "base/database.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "inventory/values.h"
#include "store/bag_rows.h"
#include "store/collection_metadata.h"
#include "store/collections_manager.h"

namespace quorlin {

namespace {

// The extension of the last path component, as os.path-style splitting finds it: from the last
// dot that is not part of the component's leading dots.
std::string extension_of(std::string_view name) {
    // Examples: "photo.JPG" gives ".JPG", "a.tar.gz" gives ".gz", and "x." gives ".". For
    // ".bashrc" the only dot comes before the first other character, and "..." has no other
    // character, so both give "".
    std::string_view base =
        name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    size_t first_other = base.find_first_not_of('.');
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || first_other == std::string_view::npos || dot < first_other)
        return "";
    return std::string(base.substr(dot));
}

std::string too_large_error() {
    // Integer division, so the megabytes shown are rounded down.
    return "Photos may be at most " + std::to_string(kMaxPhotoBytes / (1024 * 1024)) + " MB each.";
}

std::string local_compact_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned struct, so concurrent requests do not share a buffer. The
    // stamp runs from year to second, so names sort by upload time.
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return buffer;
}

// Writes an upload as a new file and keeps it only when it verifies as an image.
StoredImage store_verified(const fs::path& wanted, const UploadedFile& upload,
                           const std::string& invalid_error) {
    std::error_code error;
    // The error is ignored; if the folder cannot be made, the write below fails and reports it.
    fs::create_directories(wanted.parent_path(), error);
    auto written = base::write_new_file(wanted, upload.content);
    // From here on the code uses the path that write_new_file returns, not `wanted`.
    if (!written) return {"", "The photo could not be saved in the photos folder."};
    // A file that does not verify is deleted, so only real images stay in the folder.
    if (!base::is_valid_image_file(*written)) {
        fs::remove(*written, error);
        return {"", invalid_error};
    }
    // Generic form uses "/" separators, as the rows store them and as photo_url splits them.
    return {fs::relative(*written, photos_folder()).generic_string(), ""};
}

// One column list for every photo query, because read_personal_photo reads the columns by name.
constexpr const char* kPhotoColumns =
    "photo_id, bag_id, filename, caption, sort_order, is_display_image, created_at, updated_at";

// Reads a row selected with kPhotoColumns.
PersonalPhoto read_personal_photo(SQLite::Statement& query) {
    PersonalPhoto photo;
    photo.photo_id = base::column_text(query, "photo_id");
    photo.bag_id = base::column_text(query, "bag_id");
    photo.filename = base::column_text(query, "filename");
    photo.caption = base::column_text(query, "caption");
    photo.sort_order = base::column_int(query, "sort_order", 0);
    photo.is_display_image = column_truth(query.getColumn("is_display_image"));
    photo.created_at = base::column_text(query, "created_at");
    photo.updated_at = base::column_text(query, "updated_at");
    return photo;
}

// Gallery order: the display photo first, then sort order, then creation time.
void sort_in_gallery_order(std::vector<PersonalPhoto>& photos) {
    // Photos flagged as display sort before unflagged ones. stable_sort keeps the query's row
    // order for full ties.
    std::stable_sort(photos.begin(), photos.end(),
                     [](const PersonalPhoto& a, const PersonalPhoto& b) {
                         if (a.is_display_image != b.is_display_image) return a.is_display_image;
                         if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
                         return a.created_at < b.created_at;
                     });
}

// The query has no ORDER BY; the order comes from sort_in_gallery_order alone.
std::vector<PersonalPhoto> photos_of_bag(SQLite::Database& db, const std::string& bag_id) {
    SQLite::Statement query(
        db, std::string("SELECT ") + kPhotoColumns + " FROM bag_personal_photos WHERE bag_id = ?");
    query.bind(1, bag_id);
    std::vector<PersonalPhoto> photos;
    while (query.executeStep()) photos.push_back(read_personal_photo(query));
    sort_in_gallery_order(photos);
    return photos;
}

bool is_filename_letter(char c) {
    // Only lowercase letters and digits count, because normalize_filename_text lowercases the text
    // before testing.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when `name` is a file directly in photos/ (or a link in it that stays inside).
bool exists_in_photos_folder(const std::string& name) {
    return base::file_directly_in(photos_folder(), name).has_value();
}

// The file a stored personal photo name stands for, when it lies in the collection's own personal
// folder. The name comes from a collection file, which may have come from anywhere: it must
// start with that folder, and what follows must stay inside it (no "..", no link out).
std::optional<fs::path> own_personal_file(const Collection& collection,
                                          const std::string& filename) {
    // No own folder means no stored name can be this collection's file.
    auto own = collection_personal_folder(collection);
    if (!own) return std::nullopt;
    const std::string prefix = "personal/" + collection.id + "/";
    // For id c1, "personal/c1/B-7/x.jpg" resolves "B-7/x.jpg" under the folder, while
    // "personal/c2/..." or a bare name gives nothing.
    if (!base::starts_with(filename, prefix)) return std::nullopt;
    return base::resolve_under_root(*own, std::string_view(filename).substr(prefix.size()));
}

// Other collections may name a personal photo file too: a merge copies photo rows and shares
// their files, and a copy of a collection file keeps its id, so its folder. Such a file stays.
bool named_by_another_collection(const Collection& collection, const std::string& filename) {
    std::error_code error;
    for (const fs::path& path : collection_paths()) {
        // This collection's own file is skipped even when it is reached by another path. On an
        // error equivalent returns false, so that path is still checked.
        if (fs::equivalent(path, collection.file, error)) continue;
        if (may_name_personal_photo(path, filename)) return true;
    }
    return false;
}

}  // namespace

std::string safe_image_filename(std::string_view bag_name, std::string_view upload_name) {
    std::string stem;
    bool pending = false;
    // Each run of other characters, non-ASCII bytes included, becomes one underscore between kept
    // characters. Leading and trailing runs are dropped, so "Kelly 28 (gold)!" gives
    // "Kelly_28_gold".
    for (char c : bag_name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            if (pending && !stem.empty()) stem += '_';
            pending = false;
            stem += c;
        } else {
            pending = true;
        }
    }
    return base::safe_upload_name(stem + base::to_lower_ascii(extension_of(upload_name)));
}

StoredImage save_main_image_upload(std::string_view bag_name, const UploadedFile& upload) {
    // No file was chosen: the result carries no name and no error.
    if (upload.filename.empty()) return {};
    const std::string type_error = "The bag image must be a JPG, PNG, or WebP image.";
    std::string extension =
        base::to_lower_ascii(extension_of(base::safe_upload_name(upload.filename)));
    if (!base::is_picture_extension(extension)) return {"", type_error};
    if (upload.content.size() > kMaxPhotoBytes) return {"", too_large_error()};
    std::string name = safe_image_filename(bag_name, upload.filename);
    // A bag name without a letter or digit leaves no stem; the extension alone is no file name.
    if (extension_of(name) != extension) name = "bag" + extension;
    return store_verified(photos_folder() / name, upload, "The bag image is not a valid image.");
}

std::optional<fs::path> collection_personal_folder(const Collection& collection) {
    // The id is stored in the file and read back as text; only a plain name becomes a folder.
    const std::string id = base::safe_upload_name(collection.id);
    // An empty id, or one that sanitising would change, gives no folder rather than a changed one.
    if (id.empty() || id != collection.id) return std::nullopt;
    return photos_folder() / "personal" / id;
}

fs::path personal_photo_directory(const Collection& collection, const std::string& bag_id) {
    Collection with_id = collection;
    // A collection without an id gets one from ensure_collection_id first, so its photos get a
    // folder of their own.
    if (with_id.id.empty()) with_id.id = ensure_collection_id(collection.file);
    auto own = collection_personal_folder(with_id);
    if (!own) throw std::runtime_error("The collection has no usable id for its photo folder.");
    // A bag id that sanitises to nothing shares the folder "bag".
    std::string folder_name = base::safe_upload_name(bag_id);
    if (folder_name.empty()) folder_name = "bag";
    fs::path folder = *own / folder_name;
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

StoredImage save_personal_photo_upload(const Collection& collection, const UploadedFile& upload,
                                       const std::string& bag_id) {
    if (upload.filename.empty()) return {};
    std::string extension =
        base::to_lower_ascii(extension_of(base::safe_upload_name(upload.filename)));
    if (!base::is_picture_extension(extension)) return {"", kPersonalPhotoTypeError};
    if (upload.content.size() > kMaxPhotoBytes) return {"", too_large_error()};
    // Ten hex digits of a random UUID follow the second-level stamp, so uploads within the same
    // second still get different names.
    std::string hex = base::replace_all(base::random_uuid(), "-", "").substr(0, 10);
    std::string name = local_compact_stamp() + "_" + hex + extension;
    return store_verified(personal_photo_directory(collection, bag_id) / name, upload,
                          kPersonalPhotoInvalidError);
}

void insert_personal_photo_rows(SQLite::Database& db, const Bag& bag,
                                const std::vector<std::string>& filenames) {
    // The existing photos are counted so the new rows sort after them. With 3 rows and 2 new
    // files, the sort orders are 3 and 4.
    SQLite::Statement count(db, "SELECT COUNT(*) FROM bag_personal_photos WHERE bag_id = ?");
    count.bind(1, bag.id);
    count.executeStep();
    const long long before = count.getColumn(0).getInt64();
    // The first new photo becomes the display photo only when the bag had no photos and no
    // catalogue link.
    const bool first_becomes_display = before == 0 && base::trim(bag.catalog_id).empty();
    SQLite::Statement insert(db,
                             "INSERT INTO bag_personal_photos (photo_id, bag_id, filename, "
                             "caption, sort_order, is_display_image) VALUES (?, ?, ?, '', ?, ?)");
    for (size_t i = 0; i < filenames.size(); ++i) {
        insert.bind(1, base::random_uuid());
        insert.bind(2, bag.id);
        insert.bind(3, filenames[i]);
        insert.bind(4, static_cast<int64_t>(before + static_cast<long long>(i)));
        insert.bind(5, i == 0 && first_becomes_display ? 1 : 0);
        insert.exec();
        // Reset lets the same statement be bound again for the next file.
        insert.reset();
    }
}

void attach_personal_photos(SQLite::Database& db, std::vector<Bag>& bags) {
    // The map holds pointers into `bags`, which is not resized here. If ids repeat, emplace keeps
    // the first bag and only it gets the photos.
    std::unordered_map<std::string, Bag*> by_id;
    by_id.reserve(bags.size());
    for (Bag& bag : bags) {
        bag.personal_photos.clear();
        by_id.emplace(bag.id, &bag);
    }
    std::string sql = std::string("SELECT ") + kPhotoColumns + " FROM bag_personal_photos";
    // For one bag the query is filtered. Otherwise every row is read and rows of bags not in the
    // list are skipped.
    if (bags.size() == 1) sql += " WHERE bag_id = ?";
    SQLite::Statement query(db, sql);
    if (bags.size() == 1) query.bind(1, bags.front().id);
    // An empty list reads no rows at all.
    while (!bags.empty() && query.executeStep()) {
        auto owner = by_id.find(base::column_text(query, "bag_id"));
        if (owner == by_id.end()) continue;
        owner->second->personal_photos.push_back(read_personal_photo(query));
    }
    for (Bag& bag : bags) {
        sort_in_gallery_order(bag.personal_photos);
        // Computed after sorting, so the display photo is the one considered first.
        bag.card_image = resolve_collection_card_image(bag);
    }
}

std::string resolve_collection_card_image(const Bag& bag) {
    const bool linked = !base::trim(bag.catalog_id).empty();
    // A linked bag with an image filename keeps that image. Otherwise the first gallery photo is
    // used, and failing that image_filename, which may be empty.
    if (linked && !base::trim(bag.image_filename).empty()) return bag.image_filename;
    if (!bag.personal_photos.empty()) return bag.personal_photos.front().filename;
    return bag.image_filename;
}

// The same rule as above, for a bag whose photos are not attached: the display photo is read from
// the database.
std::string resolve_collection_card_image(SQLite::Database& db, const Bag& bag) {
    const bool linked = !base::trim(bag.catalog_id).empty();
    if (linked && !base::trim(bag.image_filename).empty()) return bag.image_filename;
    std::string display = get_personal_display_image(db, bag.id);
    return display.empty() ? bag.image_filename : display;
}

bool is_in_photos_folder(std::string_view relative_path) {
    if (relative_path.empty()) return false;
    // A path that resolve_under_root does not accept inside the folder, or one that is not a
    // regular file, gives false.
    auto path = base::resolve_under_root(photos_folder(), relative_path);
    std::error_code error;
    return path && fs::is_regular_file(*path, error);
}

std::string photo_url(std::string_view relative_path) {
    std::string url = "/photos";
    // Each segment is encoded on its own, so the "/" separators stay in the URL.
    for (const std::string& segment : base::split(relative_path, '/'))
        url += "/" + base::url_encode(segment);
    return url;
}

nlohmann::json personal_photo_views(const std::vector<PersonalPhoto>& photos) {
    nlohmann::json views = nlohmann::json::array();
    for (const PersonalPhoto& photo : photos)
        views.push_back({{"photo_id", photo.photo_id},
                         {"filename", photo.filename},
                         {"caption", photo.caption},
                         {"sort_order", photo.sort_order},
                         {"is_display_image", photo.is_display_image},
                         {"created_at", photo.created_at}});
    return views;
}

std::string normalize_filename_text(std::string_view text) {
    std::string normalised;
    bool pending = false;
    // Like the stem of safe_image_filename, but lowercased first, so "Speedy 30!" gives
    // "speedy_30".
    for (char c : base::to_lower_ascii(text)) {
        if (!is_filename_letter(c)) {
            pending = true;
            continue;
        }
        if (pending && !normalised.empty()) normalised += '_';
        pending = false;
        normalised += c;
    }
    return normalised;
}

std::string find_image_for_bag(std::string_view bag_name, std::string_view image_link) {
    if (!image_link.empty()) {
        // The link's last component, after either kind of slash, is tried first when that file is
        // in the photos folder.
        size_t slash = image_link.find_last_of("/\\");
        std::string last(slash == std::string_view::npos ? image_link
                                                         : image_link.substr(slash + 1));
        if (exists_in_photos_folder(last)) return last;
    }
    const std::string name(bag_name);
    const std::string underscored = base::replace_all(name, " ", "_");
    // Then, for each picture extension in turn, the name with spaces turned into underscores is
    // tried before the name as given. An empty result means nothing matched.
    for (std::string_view extension : base::kPictureExtensions)
        for (const std::string& stem : {underscored, name}) {
            std::string candidate = stem + std::string(extension);
            if (exists_in_photos_folder(candidate)) return candidate;
        }
    return "";
}

std::vector<PersonalPhoto> list_personal_photos(const Collection& collection,
                                                const std::string& bag_id) {
    SQLite::Database db = open_collection(collection);
    return photos_of_bag(db, bag_id);
}

std::string get_personal_display_image(SQLite::Database& db, const std::string& bag_id) {
    std::vector<PersonalPhoto> photos = photos_of_bag(db, bag_id);
    return photos.empty() ? "" : photos.front().filename;
}

bool delete_personal_photo(const Collection& collection, const std::string& bag_id,
                           const std::string& photo_id) {
    std::string filename;
    bool still_named = false;
    {
        SQLite::Database db = open_collection(collection);
        // One write transaction covers the delete, the display handover and the name check, so
        // they all see the same rows.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement find(db,
                               "SELECT filename, is_display_image FROM bag_personal_photos "
                               "WHERE photo_id = ? AND bag_id = ?");
        find.bind(1, photo_id);
        find.bind(2, bag_id);
        // No such photo on this bag: nothing changed, and the uncommitted transaction rolls back.
        if (!find.executeStep()) return false;
        filename = find.getColumn(0).isNull() ? "" : find.getColumn(0).getString();
        const bool was_display = column_truth(find.getColumn(1));
        find.reset();

        SQLite::Statement remove(
            db, "DELETE FROM bag_personal_photos WHERE photo_id = ? AND bag_id = ?");
        remove.bind(1, photo_id);
        remove.bind(2, bag_id);
        remove.exec();
        // When the display photo is deleted, the bag's next photo by sort order and creation time
        // takes over. If no photo is left, nothing is updated.
        if (was_display) {
            SQLite::Statement next(db,
                                   "UPDATE bag_personal_photos SET is_display_image = 1, "
                                   "updated_at = ? WHERE photo_id = (SELECT photo_id FROM "
                                   "bag_personal_photos WHERE bag_id = ? ORDER BY sort_order, "
                                   "created_at LIMIT 1)");
            next.bind(1, base::local_iso_now());
            next.bind(2, bag_id);
            next.exec();
        }
        // Rows copied between bags or collections may share a file; it stays while named.
        SQLite::Statement named(db, "SELECT 1 FROM bag_personal_photos WHERE filename = ? LIMIT 1");
        named.bind(1, filename);
        still_named = named.executeStep();
        named.reset();
        transaction.commit();
    }
    // The file stays when any row of this collection still names it, when there is no name, or
    // when another collection names it.
    if (still_named || filename.empty() || named_by_another_collection(collection, filename))
        return true;
    // Only a file inside this collection's own folder is removed; any other stored name leaves its
    // file alone.
    if (auto path = own_personal_file(collection, filename)) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
    return true;
}

DisplayPhotoChoice choose_display_photo(const Collection& collection, const std::string& bag_id,
                                        const std::string& photo_id) {
    SQLite::Database db = open_collection(collection);
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // A linked bag refuses the choice without changing anything. resolve_collection_card_image
    // would keep showing its catalogue image when the bag has one.
    if (auto linked = read_bag_text(db, bag_id, "catalog_id");
        linked && !base::trim(*linked).empty())
        return DisplayPhotoChoice::catalogue_protected;

    SQLite::Statement owns(db,
                           "SELECT 1 FROM bag_personal_photos WHERE photo_id = ? AND bag_id = ?");
    owns.bind(1, photo_id);
    owns.bind(2, bag_id);
    // The photo id is unknown or belongs to another bag.
    if (!owns.executeStep()) return DisplayPhotoChoice::not_this_bags_photo;
    owns.reset();

    // All of the bag's flags are cleared before one is set, so afterwards only the chosen photo is
    // flagged, and both steps commit together.
    SQLite::Statement clear(db,
                            "UPDATE bag_personal_photos SET is_display_image = 0 WHERE bag_id = ?");
    clear.bind(1, bag_id);
    clear.exec();
    SQLite::Statement choose(db,
                             "UPDATE bag_personal_photos SET is_display_image = 1, updated_at = ? "
                             "WHERE photo_id = ? AND bag_id = ?");
    choose.bind(1, base::local_iso_now());
    choose.bind(2, photo_id);
    choose.bind(3, bag_id);
    choose.exec();
    transaction.commit();
    return DisplayPhotoChoice::chosen;
}

}  // namespace quorlin

#pragma once
// The collections manager: every collection file with its figures, and creating, opening,
// renaming, deleting and importing collections, and a collection's notes and cover image.
//
// Collections are files in collections/; nothing here is cached, every call reads the folder and
// the files afresh. A change never replaces another collection's file: new names are checked and
// files are put in place with operations that refuse to overwrite.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

namespace fs = std::filesystem;

// What one collection holds, read from its file without the ensure step. Any failure leaves
// every figure at 0 and "$0.00".
struct CollectionFigures {
    long long bag_count = 0;
    long long total_quantity = 0;
    long long grail_count = 0;
    long long sold_count = 0;
    std::string estimated_value = "$0.00";
};
CollectionFigures get_collection_stats(const fs::path& db_path);

struct CollectionRow {
    std::string collection_id;  // empty when the file cannot take one (a damaged file)
    std::string name;
    std::string filename;
    std::string modified;      // local, YYYY-MM-DD HH:MM:SS
    std::string modified_iso;  // local with offset, ISO 8601 to the second
    double size_kb = 0;        // one decimal
    bool active = false;
    CollectionFigures figures;
    std::string schema_version = "Unknown";
    std::string app_version = "Unknown";
    std::string last_opened_by_version = "Unknown";
    std::string display_version;
    std::string notes;
    std::string notes_preview;
    std::string cover_image;
    std::string created_at;
};

// One row per *.lfi file of collections/, in file-name order.
std::vector<CollectionRow> list_collection_files();

struct LibrarySummary {
    long long collection_count = 0;
    long long bag_count = 0;
    long long total_quantity = 0;
    long long grail_count = 0;
    std::string estimated_value = "$0.00";
    long long wishlist_count = 0;
};
LibrarySummary library_summary(const std::vector<CollectionRow>& rows);

// Wishlist rows of a collection file (the active one when `db_path` is empty); 0 when the table
// is missing or anything fails.
long long get_wishlist_count(const fs::path& db_path = {});

// The images a collection refers to, relative to photos/: the bags' main images, then the
// personal photos, without repeats, in first-seen order. None for a file that cannot be read.
std::vector<std::string> get_image_filenames_for_collection(const fs::path& db_path);

// Bags of a collection whose main image file is not in photos/, plus bags without any image.
long long count_bags_needing_images(const fs::path& db_path);

// The safe form of `base_name`; when that collection exists, the first free `<name>_2`,
// `<name>_3`, ...
std::string unique_collection_name(const std::string& base_name);

// ---- Changes to the set of collections ----

// The outcome of a change the user asked for: `status` 0 when it was done, else the HTTP status
// and the sentence to show.
struct CollectionChange {
    int status = 0;
    std::string error;
    std::string name;  // the collection concerned, when done
    bool ok() const { return status == 0; }
};

// Makes the safe form of `name` active and creates its file (or opens it when it exists).
std::string create_collection(const std::string& name);

// Renames a collection file; the active pointer follows. `posted_name` empty once the characters
// names may not hold are removed changes nothing (ok, with an empty name).
CollectionChange rename_collection(const std::string& old_name, const std::string& posted_name);

// Deletes a collection file that is not the active one. Photos are never touched.
CollectionChange delete_collection(const std::string& name);

// Saves a copy of an uploaded collection file as a new collection (never over an existing one)
// after checking that it is an SQLite database in good order. Does not make it active.
CollectionChange import_collection_file(const std::string& upload_name, std::string_view content);

struct CoverUpload {
    std::string filename;
    std::string content;
};
constexpr size_t kMaxCoverImageBytes = 20 * 1024 * 1024;

// Stores the notes, then (when given) the cover image, of a collection.
CollectionChange save_collection_info(const std::string& name, const std::string& notes,
                                      const std::optional<CoverUpload>& cover);

// Called after collections were created, opened, renamed, deleted or imported. The phone
// publication of the collection list registers itself here when it is built; its failures never
// reach the caller.
void set_collections_changed_hook(std::function<void()> hook);
void collections_changed();

}  // namespace quorlin

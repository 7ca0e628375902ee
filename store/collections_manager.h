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

#include "store/collections.h"
#include "store/outcome.h"

namespace quorlin {

namespace fs = std::filesystem;

// What one collection holds, read from its file without the ensure step and without changing
// it. Any failure leaves every figure at 0 and "$0.00"; `problem` then says why when the reason
// is one the user should see (a file that takes too long to read).
struct CollectionFigures {
    long long bag_count = 0;
    long long total_quantity = 0;
    long long grail_count = 0;
    long long sold_count = 0;
    std::string estimated_value = "$0.00";
    std::string problem;
};
CollectionFigures get_collection_stats(const fs::path& db_path);

// The work one collection file may cost a page that reads its figures, in SQLite steps: far
// more than the largest real collection needs, far less than a second of a processor.
constexpr int kFigureReadSteps = 5'000'000;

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
    long long wishlist_count = 0;
    // False for a file whose name does not map back to itself as a collection name (other
    // characters, too long): an action on it would act on another file, so it gets none, only
    // `notice` saying what to do.
    bool actionable = true;
    std::string notice;
};

// The *.lfi files of collections/, in file-name order; nothing is opened.
std::vector<fs::path> collection_paths();

// One row per *.lfi file of collections/, in file-name order. Only reads: no file is created,
// upgraded or given an id, and each file's reading is bounded (kFigureReadSteps).
std::vector<CollectionRow> list_collection_files(const Collection& active);

struct LibrarySummary {
    long long collection_count = 0;
    long long bag_count = 0;
    long long total_quantity = 0;
    long long grail_count = 0;
    std::string estimated_value = "$0.00";
    long long wishlist_count = 0;
};
LibrarySummary library_summary(const std::vector<CollectionRow>& rows);

// Wishlist rows of a collection file; 0 when the table is missing or anything fails.
long long get_wishlist_count(const fs::path& db_path);

// The images a collection refers to, relative to photos/: the bags' main images, then the
// personal photos, without repeats, in first-seen order. None for a file that cannot be read.
std::vector<std::string> get_image_filenames_for_collection(const fs::path& db_path);

// False only when the collection file was read and none of its personal photo rows names
// `filename`; a file that cannot be read might, so it counts as naming it.
bool may_name_personal_photo(const fs::path& db_path, const std::string& filename);

// Bags of a collection whose main image file is not in photos/, plus bags without any image.
long long count_bags_needing_images(const fs::path& db_path);

// The safe form of `base_name`; when that collection exists, the first free `<name>_2`,
// `<name>_3`, ...
std::string unique_collection_name(const std::string& base_name);

// ---- Changes to the set of collections ----
//
// Each takes lock_collection_set() while it changes files or the pointer, so no request can
// recreate or write a file under a name that just went away.

// The outcome of a change the user asked for: `failure` none when it was done, else its kind and
// the sentence to show.
struct CollectionChange : base::Outcome {
    std::string name;    // the collection concerned, when done
    fs::path kept = {};  // a deleted collection's copy, kept to bring it back
};

// Makes the safe form of `name` active and creates its file (or opens it when it exists).
// Refused for a name too long to be a file name.
CollectionChange create_collection(const std::string& name);

// Makes an existing collection active. Not found when its file does not exist.
CollectionChange switch_collection(const Collection& collection);

// Renames a collection file; the active pointer follows. `posted_name` empty once the characters
// names may not hold are removed changes nothing (ok, with an empty name). The pointer is moved
// first and the file moved while no other connection is writing it, so its journal never stays
// behind under the old name.
CollectionChange rename_collection(const Collection& from, const std::string& posted_name);

// Deletes a collection file that is not the active one, after keeping a copy of it (through
// SQLite) in output/db_backups/deleted_collections/. Photos are never touched. Not found when
// the file does not exist.
CollectionChange delete_collection(const Collection& collection);
fs::path deleted_collections_folder();

// Saves a copy of an uploaded collection file as a new collection (never over an existing one)
// after checking that it is an SQLite database in good order holding nothing the program never
// makes (views, triggers). Does not make it active.
CollectionChange import_collection_file(const std::string& upload_name, std::string_view content);

// Why an imported collection file must not be taken in, or nothing. For files from elsewhere:
// not a database, damaged, or (`foreign`) holding views or triggers.
struct ImportProblem {
    std::string message;
    bool foreign = false;
};
std::optional<ImportProblem> imported_file_problem(const fs::path& file);

struct CoverUpload {
    std::string filename;
    std::string content;
};
constexpr size_t kMaxCoverImageBytes = 20 * 1024 * 1024;

// Stores the notes, then (when given) the cover image, of a collection.
CollectionChange save_collection_info(const Collection& collection, const std::string& notes,
                                      const std::optional<CoverUpload>& cover);

// Called after collections were created, opened, renamed, deleted or imported. The phone
// publication of the collection list registers itself here when it is built; its failures never
// reach the caller.
void set_collections_changed_hook(std::function<void()> hook);
void collections_changed();

}  // namespace quorlin

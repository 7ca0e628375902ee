/*
 * Lists, reads and changes the collection files in the collections folder. Reads go through
 * read-only connections bounded by base::ReadBound, so a file that stalls is reported with a
 * problem text instead of holding up the list, and other read failures give empty or zero results
 * instead of throwing. Changes to the set of collections run under lock_collection_set(). Rename
 * and delete also hold the file's SQLite write lock through HeldStill while the file moves, then
 * clear journal companions left at the old name. Imports are checked in a temporary folder before
 * being copied to a free name. The collections-changed hook is called outside its mutex.
 */
#include "store/collections_manager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>

#include "base/database.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/money.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A metadata value read without creating or changing anything in the file.
std::string read_metadata_quietly(const fs::path& db_path, const std::string& key) {
    // Any failure (no file, not a database, no app_metadata table, bound exceeded) ends in the
    // empty string, the same as a missing key or a NULL value.
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        // Other collections' files may come from elsewhere: their reading is bounded too.
        base::ReadBound bound(db, 1'000'000);
        SQLite::Statement query(db, "SELECT value FROM app_metadata WHERE key = ?");
        query.bind(1, key);
        if (query.executeStep() && !query.getColumn(0).isNull())
            return query.getColumn(0).getString();
    } catch (const std::exception&) {
    }
    return "";
}

// The rollback journal, WAL and shared-memory files SQLite keeps beside a database. companion
// appends the suffix to the full file name, so "a.lfi" gives "a.lfi-wal".
const char* const kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

fs::path companion(const fs::path& db_file, const char* suffix) {
    return fs::path(db_file.string() + suffix);
}

// A journal left beside a name whose database is gone would be played back into the next file
// that takes that name; it belongs to nothing, so it goes.
void remove_stale_companions(const fs::path& db_file) {
    std::error_code error;
    // symlink_status counts a dangling link as something at the name, so its companions stay. They
    // go only when nothing at all is there. Removal errors are ignored.
    if (fs::exists(fs::symlink_status(db_file, error))) return;
    for (const char* suffix : kCompanionSuffixes) fs::remove(companion(db_file, suffix), error);
}

std::string compact_stamp() {
    // YYYYMMDD_HHMMSS
    std::string stamp = base::local_file_stamp();
    // Only hyphens are removed; any other separator in the stamp stays.
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    return stamp;
}

bool has_sqlite_header(std::string_view content) {
    // The magic text ends in a NUL, so the length is given explicitly. Content shorter than 16
    // bytes yields a shorter substring and so never matches.
    static constexpr std::string_view kHeader("SQLite format 3\0", 16);
    return content.substr(0, kHeader.size()) == kHeader;
}

// hook_mutex guards only changed_hook. collections_changed copies the hook under it and calls the
// copy after releasing it.
std::mutex hook_mutex;
std::function<void()> changed_hook;

}  // namespace

// A missing or unreadable folder ends the loop and gives an empty list. Only regular files whose
// extension is exactly ".lfi" are kept, so ".LFI" is skipped. Sorting by file name gives the list
// a stable order.
std::vector<fs::path> collection_paths() {
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::directory_iterator it(collections_folder(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".lfi" && is_file(it->path())) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return paths;
}

// ---- Reading the collections ----

namespace {

// Set wherever a ReadBound reports exceeded, so a row or figure can say why it shows nothing.
constexpr const char* kSlowFileProblem =
    "This collection file could not be read in reasonable time: it may have been made to stall "
    "the program. Delete it here, or move it out of the collections folder.";

// The figures from an open connection; throws on any failure.
CollectionFigures read_figures(SQLite::Database& db) {
    // The money total is stored as formatted text. library_summary parses it back with
    // base::parse_money_value to add the rows.
    CollectionFigures figures;
    const CollectionListFigures counted = count_collection_list_figures(db);
    figures.bag_count = counted.bag_count;
    figures.total_quantity = counted.total_quantity;
    figures.grail_count = counted.grail_count;
    figures.sold_count = counted.sold_count;
    figures.estimated_value = base::format_money(counted.value_total);
    return figures;
}

// Throws when the table is missing; each caller catches this and keeps a zero count.
long long read_wishlist_count(SQLite::Database& db) {
    return db.execAndGet("SELECT COUNT(*) FROM wishlist_items").getInt64();
}

std::string metadata_or(SQLite::Database& db, const char* key, const std::string& fallback) {
    return metadata_get(db, key, fallback);
}

// Everything a row shows that comes from inside the file, through one read-only connection
// whose work is bounded as a whole.
void read_row_contents(const fs::path& path, CollectionRow& row) {
    // An open failure throws out to list_collection_files, which still lists the row. Once the
    // file is open, figures, metadata and the wishlist count are read in separate try blocks, so a
    // missing table in one part leaves the others filled in.
    SQLite::Database db = base::open_database_read_only(path);
    base::ReadBound bound(db, kFigureReadSteps);
    try {
        row.figures = read_figures(db);
    } catch (const std::exception&) {
        row.figures = CollectionFigures{};
        // Only a failure caused by the bound stops the row here. Other failures leave zero figures
        // and go on to read the metadata.
        if (bound.exceeded()) {
            row.figures.problem = kSlowFileProblem;
            return;
        }
    }
    try {
        if (table_exists(db, "app_metadata")) {
            row.schema_version = metadata_or(db, "schema_version", "Unknown");
            row.app_version = metadata_or(db, "app_version", "Unknown");
            row.last_opened_by_version = metadata_or(db, "last_opened_by_version", "Unknown");
            row.collection_id =
                base::canonical_uuid(metadata_get(db, "collection_id")).value_or("");
            row.notes = metadata_get(db, "collection_notes");
            row.cover_image = metadata_get(db, "collection_cover_image");
            row.created_at = metadata_get(db, "collection_created_at");
        } else {
            // Files without app_metadata get a version inferred from their tables. Their other
            // metadata fields stay empty.
            row.schema_version = std::to_string(infer_schema_version(db));
        }
    } catch (const std::exception&) {
    }
    try {
        row.wishlist_count = read_wishlist_count(db);
    } catch (const std::exception&) {
    }
    // The bound can also run out during the metadata or wishlist reads; the row is then marked
    // even though its figures were read.
    if (bound.exceeded()) row.figures.problem = kSlowFileProblem;
}

std::string name_notice(const fs::path& path) {
    return "The file " + path.filename().string() +
           " has a name Quorlin cannot use for a collection (only the letters A to Z, digits, "
           "\"_\", \".\" and \"-\", at most " +
           std::to_string(kMaxCollectionNameLength) +
           " characters), so it offers no actions for it. To use it, rename the file in " +
           path.parent_path().string() + " to such a name, then reload this page.";
}

}  // namespace

// Returns empty figures for a path that is not a regular file or cannot be opened. A read failure
// also gives empty figures, with the problem text only when the bound caused it.
CollectionFigures get_collection_stats(const fs::path& db_path) {
    if (!is_file(db_path)) return {};
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        base::ReadBound bound(db, kFigureReadSteps);
        try {
            return read_figures(db);
        } catch (const std::exception&) {
            CollectionFigures none;
            if (bound.exceeded()) none.problem = kSlowFileProblem;
            return none;
        }
    } catch (const std::exception&) {
        return {};
    }
}

// One row per .lfi file, whether or not it can be used. Rows with names that cannot be used get a
// notice and no actions, and are never marked active.
std::vector<CollectionRow> list_collection_files(const Collection& active) {
    std::vector<CollectionRow> rows;
    for (const fs::path& path : collection_paths()) {
        CollectionRow row;
        row.name = path.stem().string();
        row.filename = path.filename().string();
        auto own = exact_collection(row.name);
        // Actionable only when the stem is already the collection's exact safe name and that name
        // maps back to this very path. "My List.lfi" has a blank in its stem, its safe form
        // "My_List" differs, and it gets the notice.
        row.actionable = own && own->file == path;
        if (!row.actionable) row.notice = name_notice(path);
        std::error_code error;
        auto written = fs::last_write_time(path, error);
        if (!error) {
            std::time_t moment =
                std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
            row.modified = base::local_date_time_of(moment);
            row.modified_iso = base::local_iso_with_offset_of(moment);
        }
        auto bytes = fs::file_size(path, error);
        // Size in KB to one decimal. 1536 bytes gives 15.0 tenths, so 1.5. 1000 bytes gives 9.765
        // tenths, rounded to 10, so 1.0.
        if (!error) row.size_kb = std::round(static_cast<double>(bytes) / 1024.0 * 10.0) / 10.0;
        row.active = row.actionable && row.name == active.name;
        try {
            read_row_contents(path, row);
        } catch (const std::exception&) {
            // A file that cannot be opened is still listed, so the user can see and remove it.
        }
        // The version that last opened the file is preferred; the version that created it is the
        // fallback.
        row.display_version =
            row.last_opened_by_version.empty() ? row.app_version : row.last_opened_by_version;
        // Counts UTF-8 characters, not bytes. Notes of exactly 90 characters stay whole; longer
        // ones are cut to 90 and get an ellipsis.
        row.notes_preview = base::utf8_length(row.notes) <= 90
                                ? row.notes
                                : base::utf8_prefix(row.notes, 90) + "\u2026";
        rows.push_back(std::move(row));
    }
    return rows;
}

// Counts every row it is given, including rows that cannot be acted on. The value is summed from
// each row's formatted text, so rows with empty figures add zero.
LibrarySummary library_summary(const std::vector<CollectionRow>& rows) {
    LibrarySummary summary;
    double value = 0;
    for (const CollectionRow& row : rows) {
        summary.collection_count += 1;
        summary.bag_count += row.figures.bag_count;
        summary.total_quantity += row.figures.total_quantity;
        summary.grail_count += row.figures.grail_count;
        value += base::parse_money_value(row.figures.estimated_value);
        summary.wishlist_count += row.wishlist_count;
    }
    summary.estimated_value = base::format_money(value);
    return summary;
}

// Zero for a missing file and for any failure, including an exceeded bound, so it cannot be told
// apart from an empty wishlist.
long long get_wishlist_count(const fs::path& db_path) {
    if (!is_file(db_path)) return 0;
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        base::ReadBound bound(db, kFigureReadSteps);
        return read_wishlist_count(db);
    } catch (const std::exception&) {
        return 0;
    }
}

// Collects distinct, non-blank image names: bag images in stored order first, then personal photos
// by rowid. The shared seen-set keeps only the first occurrence across both tables. Any failure
// discards what was gathered and returns an empty list.
std::vector<std::string> get_image_filenames_for_collection(const fs::path& db_path) {
    std::vector<std::string> names;
    if (!is_file(db_path)) return names;
    std::set<std::string> seen;
    auto take = [&](SQLite::Statement& query) {
        if (query.getColumn(0).isNull()) return;
        std::string name = query.getColumn(0).getString();
        // Blankness is tested on the trimmed text, but duplicates are compared and names are kept
        // as stored.
        if (base::trim(name).empty() || !seen.insert(name).second) return;
        names.push_back(name);
    };
    auto collect = [&](SQLite::Database& db, const char* sql) {
        SQLite::Statement query(db, sql);
        while (query.executeStep()) take(query);
    };
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        base::ReadBound bound(db, kFigureReadSteps);
        if (table_exists(db, "bags"))
            read_bag_columns(db, {"image_filename"}, take, /*stored_order=*/true);
        if (table_exists(db, "bag_personal_photos"))
            collect(db, "SELECT filename FROM bag_personal_photos ORDER BY rowid");
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

// True when the collection has a personal photo row with exactly this filename. Any failure to
// open or read answers true, so an unreadable file is treated as possibly naming it. False only
// after a successful read finds no table or no row.
bool may_name_personal_photo(const fs::path& db_path, const std::string& filename) {
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        base::ReadBound bound(db, kFigureReadSteps);
        if (!table_exists(db, "bag_personal_photos")) return false;
        SQLite::Statement named(db, "SELECT 1 FROM bag_personal_photos WHERE filename = ? LIMIT 1");
        named.bind(1, filename);
        return named.executeStep();
    } catch (const std::exception&) {
        return true;
    }
}

// Counts bags whose image name is blank, or whose last "/"-separated part does not resolve to a
// regular file under the photos folder. "old/dir/a.jpg" is checked as a.jpg in the photos folder.
// After a failure, the count reached so far is returned.
long long count_bags_needing_images(const fs::path& db_path) {
    if (!is_file(db_path)) return 0;
    long long count = 0;
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        base::ReadBound bound(db, kFigureReadSteps);
        read_bag_columns(
            db, {"image_filename"},
            [&](SQLite::Statement& query) {
                std::string name =
                    query.getColumn(0).isNull() ? "" : base::trim(query.getColumn(0).getString());
                if (name.empty()) {
                    ++count;
                    return;
                }
                std::string last = base::split(name, '/').back();
                auto path = base::resolve_under_root(photos_folder(), last);
                if (!path || !is_file(*path)) ++count;
            },
            /*stored_order=*/true);
    } catch (const std::exception&) {
        return count;
    }
    return count;
}

// The name is made safe, cut to kMaxCollectionNameLength, then passed through the rule again so
// the cut text is still a safe name. Numbers are tried from 1 upward until one names a path where
// nothing exists, not even a dangling link. The loop has no upper bound.
std::string unique_collection_name(const std::string& base_name) {
    // Names from elsewhere (a package's manifest, an upload's name) are cut to fit, not refused.
    const std::string safe =
        safe_collection_name(safe_collection_name(base_name).substr(0, kMaxCollectionNameLength));
    std::error_code error;
    for (int n = 1;; ++n) {
        std::string candidate = base::numbered_name(safe, n);
        if (!fs::exists(fs::symlink_status(collection_file(candidate), error))) return candidate;
    }
}

// ---- Changes ----

namespace {

// Joins the caller's sentence with the user-facing cause that failure_cause finds in the
// exception.
CollectionChange failed_with(const std::exception& error, const std::string& subject,
                             const std::string& what_failed) {
    return {Failure::failed, what_failed + " " + failure_cause(error, subject), ""};
}

// Holds the write lock of a collection file while the file is moved or removed: every change
// another connection had begun is finished first (a journal left by a crash is rolled back on
// the way in), and none can begin meanwhile, so no journal of an unfinished change exists to be
// left behind under the old name.
class HeldStill {
  public:
    // Opens without creating (create_collection passes true to make a file). BEGIN IMMEDIATE waits
    // for other writers and then blocks new ones. The sqlite_master read makes SQLite read the
    // file itself, which is where a non-database or corrupt file raises.
    explicit HeldStill(const fs::path& file) {
        try {
            db_.emplace(base::open_database(file, false));
            db_->exec("BEGIN IMMEDIATE");
            db_->execAndGet("SELECT count(*) FROM sqlite_master");
        } catch (const SQLite::Exception& error) {
            // A file SQLite cannot read is one nothing can be writing: it may still be moved
            // or removed (a damaged file must not be stuck in the list).
            int code = error.getErrorCode() & 0xff;
            // Extended error codes are masked to their primary code. Other errors, such as a busy
            // or I/O failure, propagate, so rename and delete fail without moving the file.
            if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT) throw;
            // Without a connection nothing is held, and readable() reports false.
            db_.reset();
        }
    }
    // Nothing was written, so rolling back only releases the lock. Errors are swallowed because
    // this runs in a destructor.
    ~HeldStill() {
        try {
            if (db_) db_->exec("ROLLBACK");
        } catch (const std::exception&) {
        }
    }
    // Decides in delete_collection whether the kept copy is made through SQLite or byte for byte.
    bool readable() const { return db_.has_value(); }

  private:
    std::optional<SQLite::Database> db_;
};

// A byte-for-byte copy, for a file SQLite cannot read (and so cannot copy).
base::CopyResult copy_bytes_to_free_name(const fs::path& source, const fs::path& wanted) {
    // Copies to a temporary sibling first, then moves it to the first free name, so the wanted
    // name never shows a half-written file.
    const fs::path temporary = base::temporary_sibling(wanted);
    std::error_code error;
    if (!fs::copy_file(source, temporary, error))
        return {false, error.message(), {}, base::failure_kind_of_errno(error.value())};
    auto placed = base::place_at_free_name(temporary, wanted);
    if (!placed)
        return {false, "The copy could not be saved.", {}, base::failure_kind_of_errno(errno)};
    return {true, "", *placed};
}

}  // namespace

// Refuses an unusable name before taking the lock. Under the lock it creates the folder, moves the
// pointer and creates the file only if missing, so an existing collection of that name is simply
// opened. init_database and the creation metadata run after the lock is released, when the try
// block ends.
CollectionChange create_collection(const std::string& name) {
    const std::string safe = safe_collection_name(name);
    if (auto problem = collection_name_problem(safe)) return {Failure::refused, *problem, ""};
    Collection collection = named_collection(safe);
    try {
        auto lock = lock_collection_set();
        std::error_code error;
        // A failure here is ignored; the file creation after it fails instead and is reported.
        fs::create_directories(collections_folder(), error);
        set_active_collection_name(safe);
        // Created while the pointer surely names it; the ensure step below brings it up to date.
        if (!collection_exists(collection)) base::open_database(collection.file, true);
    } catch (const std::exception& e) {
        return failed_with(e, "The collections folder", "The collection could not be created.");
    }
    init_database(collection);
    ensure_collection_created_metadata(collection.file);
    return {Failure::none, "", safe};
}

// The existence check and the pointer write happen under one lock, so a concurrent delete or
// rename cannot leave the pointer naming a file that is gone.
CollectionChange switch_collection(const Collection& collection) {
    try {
        auto lock = lock_collection_set();
        if (!collection_exists(collection))
            return {Failure::not_found, "Collection not found: " + collection.name, ""};
        set_active_collection_name(collection.name);
    } catch (const std::exception& e) {
        return failed_with(e, "The collections folder", "The collection could not be opened.");
    }
    return {Failure::none, "", collection.name};
}

// The filter only decides whether anything usable was posted. With nothing usable, an empty
// CollectionChange comes back. The target name itself comes from named_collection, which applies
// the safe rule to the posted text.
CollectionChange rename_collection(const Collection& from, const std::string& posted_name) {
    std::string allowed;
    for (char c : posted_name) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 128 && std::isalnum(u)) || c == ' ' || c == '_' || c == '.' || c == '-')
            allowed += c;
    }
    if (base::trim(allowed).empty()) return {};

    const Collection to = named_collection(posted_name);
    if (auto problem = collection_name_problem(to.name)) return {Failure::refused, *problem, ""};
    auto lock = lock_collection_set();
    if (!collection_exists(from)) return {Failure::not_found, "Collection not found.", ""};
    // Renaming to the same safe name succeeds without touching the file.
    if (from.name == to.name) return {Failure::none, "", to.name};
    const std::string already_exists =
        "A collection with that name already exists. Please choose a different name.";
    std::error_code error;
    // Even a dangling link at the target name blocks the rename.
    if (fs::exists(fs::symlink_status(to.file, error)))
        return {Failure::refused, already_exists, ""};

    try {
        // held lives to the end of the try block, so the file stays locked through the pointer
        // move and the file move.
        HeldStill held(from.file);
        const bool was_active = get_active_collection_name() == from.name;
        // The pointer moves first: from here on a request resolves the new name, and its ensure
        // step waits on the set lock until the file is there.
        if (was_active) set_active_collection_name(to.name);
        // Clears any journal left at the new name before the file arrives, so it cannot be played
        // back into the moved file.
        remove_stale_companions(to.file);
        if (!base::move_without_replacing(from.file, to.file)) {
            // errno is saved at once, before set_active_collection_name can change it.
            int cause = errno;
            if (was_active) set_active_collection_name(from.name);
            if (cause == EEXIST) return {Failure::refused, already_exists, ""};
            return {Failure::failed,
                    "The collection file could not be renamed. " +
                        failure_cause(base::failure_kind_of_errno(cause), "The collections folder",
                                      "Nothing was changed."),
                    ""};
        }
    } catch (const std::exception& e) {
        return failed_with(e, "The collection file",
                           "The collection file could not be renamed. Nothing was changed.");
    }
    // Nothing is open under the old name any more: whatever is left beside it belongs to nothing.
    remove_stale_companions(from.file);
    return {Failure::none, "", to.name};
}

fs::path deleted_collections_folder() {
    return db_backups_folder() / "deleted_collections";
}

// The active collection is compared with the pointer file as it is now, under the lock. A kept
// copy must exist before the file is unlinked; a failed copy leaves the collection untouched.
CollectionChange delete_collection(const Collection& collection) {
    auto lock = lock_collection_set();
    if (collection.name == get_active_collection_name())
        return {Failure::refused,
                "Cannot delete the currently active collection. Open another collection first, "
                "then delete this one.",
                ""};
    if (!collection_exists(collection))
        return {Failure::not_found, "Collection not found: " + collection.name, ""};
    fs::path kept;
    try {
        HeldStill held(collection.file);
        std::error_code error;
        fs::create_directories(deleted_collections_folder(), error);
        // A deletion can be a slip of the hand: the collection stays recoverable from this copy.
        const fs::path wanted = deleted_collections_folder() /
                                (collection.name + "_deleted_" + base::local_file_stamp() + ".lfi");
        base::CopyResult copy = held.readable()
                                    ? base::copy_database_file_to_free_name(collection.file, wanted)
                                    : copy_bytes_to_free_name(collection.file, wanted);
        if (!copy.ok)
            return {Failure::failed,
                    "A copy of the collection could not be kept, so it was not deleted: " +
                        failure_cause(copy.kind, "The backup folder", copy.error),
                    ""};
        kept = copy.path;
        // The name is removed while held's connection is still open on the file. POSIX keeps an
        // open file usable until it is closed.
        if (::unlink(collection.file.c_str()) != 0)
            return {
                Failure::failed,
                "The collection file " + collection.file.filename().string() +
                    " could not be deleted. " +
                    failure_cause(base::failure_kind_of_errno(errno), "The collections folder", ""),
                ""};
    } catch (const std::exception& e) {
        return failed_with(e, "The collection file",
                           "The collection file " + collection.file.filename().string() +
                               " could not be deleted.");
    }
    // Runs after held has closed its connection, so no companion still belongs to an open
    // connection.
    remove_stale_companions(collection.file);
    return {Failure::none, "", collection.name, kept};
}

// Returns why a file cannot be imported, or nothing when it can. Journal mode DELETE turns off WAL
// so the file stays self-contained. Foreign schema objects give a problem with its second field
// set to true. Any exception counts as not a database. The integrity check runs after that
// connection has closed.
std::optional<ImportProblem> imported_file_problem(const fs::path& file) {
    const std::string not_a_collection =
        "This file is not a Quorlin collection: it is not a readable SQLite database.";
    try {
        // A collection file stays one self-contained file.
        SQLite::Database db = base::open_database(file, false);
        db.exec("PRAGMA journal_mode = DELETE");
        if (auto foreign = foreign_schema_objects(db))
            return ImportProblem{"This collection file cannot be imported: " + *foreign +
                                     ". Such a file can stall the program or grow without end.",
                                 true};
    } catch (const std::exception&) {
        return ImportProblem{not_a_collection};
    }
    if (base::database_problem(file))
        return ImportProblem{
            "This collection file is damaged (it fails SQLite's integrity check)."};
    return std::nullopt;
}

// The checks run cheapest first: extension (case-insensitive, on the cleaned upload name), SQLite
// header, then a full check of a temporary copy. Only a file that passes every check reaches the
// collections folder.
CollectionChange import_collection_file(const std::string& upload_name, std::string_view content) {
    const std::string safe_upload = base::safe_upload_name(upload_name);
    if (!base::ends_with(base::to_lower_ascii(safe_upload), ".lfi"))
        return {Failure::refused, "Please upload a .lfi collection file.", ""};
    if (!has_sqlite_header(content))
        return {Failure::refused,
                "This file is not a Quorlin collection: it is not a readable SQLite database. "
                "Nothing was imported.",
                ""};

    base::TemporaryFolder temporary("quorlin-import");
    const fs::path upload = temporary.path() / "upload.lfi";
    if (!base::write_file_atomically(upload, content))
        return {Failure::failed,
                "The upload could not be saved for checking. " +
                    failure_cause(base::failure_kind_of_errno(errno), "The temporary folder",
                                  "Nothing was imported."),
                ""};
    if (auto problem = imported_file_problem(upload))
        return {Failure::refused, problem->message + " Nothing was imported.", ""};

    // The name comes from the upload's stem: made safe, cut to length, made safe again. If a file
    // already has it, the compact stamp is appended.
    std::string name =
        safe_collection_name(safe_collection_name(fs::path(safe_upload).stem().string())
                                 .substr(0, kMaxCollectionNameLength));
    std::error_code error;
    if (fs::exists(fs::symlink_status(collection_file(name), error)))
        name = safe_collection_name(name + "_" + compact_stamp());
    // Errors are ignored; the copy after this fails instead and is reported.
    fs::create_directories(collections_folder(), error);
    remove_stale_companions(collection_file(name));
    // Two imports within the same second still never share a file.
    base::CopyResult copy = base::copy_database_file_to_free_name(upload, collection_file(name));
    if (!copy.ok)
        return {Failure::failed,
                "The collection could not be saved: " +
                    failure_cause(copy.kind, "The collections folder", copy.error),
                ""};
    // The copy may have taken a free variant of `name`, so the result reports the stem of the path
    // actually used.
    return {Failure::none, "", copy.path.stem().string()};
}

// Notes are saved before the cover is looked at, so a refused cover still leaves new notes saved.
// No cover, or a cover without a filename, ends successfully after the notes.
CollectionChange save_collection_info(const Collection& collection, const std::string& notes,
                                      const std::optional<CoverUpload>& cover) {
    const std::string& safe = collection.name;
    const fs::path& file = collection.file;
    if (!is_file(file)) return {Failure::not_found, "Collection not found.", ""};
    ensure_collection_created_metadata(file);
    if (!collection_metadata_set(file, "collection_notes", notes))
        return {Failure::failed, "The collection notes could not be saved.", ""};
    if (!cover || cover->filename.empty()) return {Failure::none, "", safe};

    std::string extension = base::to_lower_ascii(
        fs::path(base::safe_upload_name(cover->filename)).extension().string());
    // The extension, the size and the verified content are each checked; all three must pass.
    // ".jpeg" is then stored as ".jpg".
    if (extension != ".jpg" && extension != ".jpeg" && extension != ".png" && extension != ".webp")
        return {Failure::refused, "Please upload a JPG, PNG, or WEBP image.", ""};
    if (cover->content.size() > kMaxCoverImageBytes)
        return {Failure::refused,
                "The collection thumbnail is larger than 20 MB. Please choose a smaller image.",
                ""};
    auto format = base::verified_image_format(cover->content);
    if (!format || (*format != "JPEG" && *format != "PNG" && *format != "WEBP"))
        return {Failure::refused,
                "The collection thumbnail is not a valid JPG, PNG, or WEBP image.", ""};
    if (extension == ".jpeg") extension = ".jpg";

    std::string cover_name = base::safe_upload_name("collection_" + safe + "_cover" + extension);
    // Covers are named after their collection, so a collection renamed away from this name may
    // still show a file under it: that file stays theirs, and this cover takes the first name
    // (`_2`, `_3`, ...) no other collection shows. An older cover of this collection is replaced.
    std::set<std::string> taken;
    // Collects the cover names other collections show. A file that cannot be read adds the empty
    // string, which matches no cover name. This collection's own file is skipped, so its older
    // cover with the same name is overwritten.
    for (const fs::path& other : collection_paths())
        if (other != file) taken.insert(read_metadata_quietly(other, "collection_cover_image"));
    fs::path target = photos_folder() / cover_name;
    for (int n = 2; taken.contains(target.filename().string()); ++n)
        target = base::numbered_path(photos_folder() / cover_name, n);
    std::error_code error;
    fs::create_directories(photos_folder(), error);
    if (!base::write_file_atomically(target, cover->content))
        return {Failure::failed,
                "The collection thumbnail could not be saved. " +
                    failure_cause(base::failure_kind_of_errno(errno), "The photos folder", ""),
                ""};
    // Only the file name is recorded; it is resolved against the photos folder.
    if (!collection_metadata_set(file, "collection_cover_image", target.filename().string()))
        return {Failure::failed, "The collection thumbnail could not be recorded.", ""};
    return {Failure::none, "", safe};
}

// Replaces any earlier hook; an empty function turns publishing off.
void set_collections_changed_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex);
    changed_hook = std::move(hook);
}

void collections_changed() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mutex);
        // The hook is copied so it runs without hook_mutex held. A hook that sets a new hook
        // therefore does not deadlock, and a hook replaced meanwhile still finishes this call.
        hook = changed_hook;
    }
    if (!hook) return;
    try {
        hook();
    } catch (const std::exception&) {
        // Publishing the list is a courtesy to paired phones; the change itself is done.
    }
}

}  // namespace quorlin

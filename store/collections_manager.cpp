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

#include "base/database.h"
#include "base/files.h"
#include "base/images.h"
#include "base/money.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "store/collection_figures.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A metadata value read without creating or changing anything in the file.
std::string read_metadata_quietly(const fs::path& db_path, const std::string& key) {
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        SQLite::Statement query(db, "SELECT value FROM app_metadata WHERE key = ?");
        query.bind(1, key);
        if (query.executeStep() && !query.getColumn(0).isNull())
            return query.getColumn(0).getString();
    } catch (const std::exception&) {
    }
    return "";
}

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

const char* const kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

fs::path companion(const fs::path& db_file, const char* suffix) {
    return fs::path(db_file.string() + suffix);
}

// A journal left beside a name whose database is gone would be played back into the next file
// that takes that name; it belongs to nothing, so it goes.
void remove_stale_companions(const fs::path& db_file) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(db_file, error))) return;
    for (const char* suffix : kCompanionSuffixes) fs::remove(companion(db_file, suffix), error);
}

// Moves a file to a name that must be free; never replaces what is there. errno tells why not.
bool move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that kind of rename: a link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
        int saved = errno;
        ::unlink(to.c_str());
        errno = saved;
        return false;
    }
    return true;
}

std::string compact_stamp() {
    // YYYYMMDD_HHMMSS
    std::string stamp = base::local_file_stamp();
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    return stamp;
}

bool has_sqlite_header(std::string_view content) {
    static constexpr std::string_view kHeader("SQLite format 3\0", 16);
    return content.substr(0, kHeader.size()) == kHeader;
}

std::mutex hook_mutex;
std::function<void()> changed_hook;

}  // namespace

// ---- Reading the collections ----

CollectionFigures get_collection_stats(const fs::path& db_path) {
    CollectionFigures figures;
    if (!is_file(db_path)) return figures;
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        const CollectionListFigures counted = count_collection_list_figures(db);
        figures.bag_count = counted.bag_count;
        figures.total_quantity = counted.total_quantity;
        figures.grail_count = counted.grail_count;
        figures.sold_count = counted.sold_count;
        figures.estimated_value = base::format_money(counted.value_total);
    } catch (const std::exception&) {
        return CollectionFigures{};
    }
    return figures;
}

std::vector<CollectionRow> list_collection_files() {
    std::vector<CollectionRow> rows;
    const std::string active = get_active_collection_name();
    for (const fs::path& path : collection_paths()) {
        CollectionRow row;
        try {
            row.collection_id = ensure_collection_id(path);
        } catch (const std::exception&) {
            // A damaged file takes no id; it is still listed so the user can see and remove it.
        }
        row.name = path.stem().string();
        row.filename = path.filename().string();
        std::error_code error;
        auto written = fs::last_write_time(path, error);
        if (!error) {
            std::time_t moment =
                std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
            row.modified = base::local_date_time_of(moment);
            row.modified_iso = base::local_iso_with_offset_of(moment);
        }
        auto bytes = fs::file_size(path, error);
        if (!error) row.size_kb = std::round(static_cast<double>(bytes) / 1024.0 * 10.0) / 10.0;
        row.active = row.name == active;
        row.figures = get_collection_stats(path);
        DatabaseMetadata metadata = get_database_metadata(path);
        row.schema_version = metadata.schema_version;
        row.app_version = metadata.app_version;
        row.last_opened_by_version = metadata.last_opened_by_version;
        row.display_version = metadata.last_opened_by_version.empty()
                                  ? metadata.app_version
                                  : metadata.last_opened_by_version;
        CollectionInfo info = get_collection_info(path);
        row.notes = info.notes;
        row.notes_preview = info.notes_preview;
        row.cover_image = info.cover_image;
        row.created_at = info.created_at;
        rows.push_back(std::move(row));
    }
    return rows;
}

LibrarySummary library_summary(const std::vector<CollectionRow>& rows) {
    LibrarySummary summary;
    double value = 0;
    for (const CollectionRow& row : rows) {
        summary.collection_count += 1;
        summary.bag_count += row.figures.bag_count;
        summary.total_quantity += row.figures.total_quantity;
        summary.grail_count += row.figures.grail_count;
        value += base::parse_money_value(row.figures.estimated_value);
        summary.wishlist_count += get_wishlist_count(collections_folder() / row.filename);
    }
    summary.estimated_value = base::format_money(value);
    return summary;
}

long long get_wishlist_count(const fs::path& db_path) {
    const fs::path file = db_path.empty() ? get_active_db_file() : db_path;
    if (!is_file(file)) return 0;
    try {
        SQLite::Database db = base::open_database_read_only(file);
        return db.execAndGet("SELECT COUNT(*) FROM wishlist_items").getInt64();
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<std::string> get_image_filenames_for_collection(const fs::path& db_path) {
    std::vector<std::string> names;
    if (!is_file(db_path)) return names;
    std::set<std::string> seen;
    auto collect = [&](SQLite::Database& db, const char* sql) {
        SQLite::Statement query(db, sql);
        while (query.executeStep()) {
            if (query.getColumn(0).isNull()) continue;
            std::string name = query.getColumn(0).getString();
            if (base::trim(name).empty() || !seen.insert(name).second) continue;
            names.push_back(name);
        }
    };
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        if (table_exists(db, "bags")) collect(db, "SELECT image_filename FROM bags ORDER BY rowid");
        if (table_exists(db, "bag_personal_photos"))
            collect(db, "SELECT filename FROM bag_personal_photos ORDER BY rowid");
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

long long count_bags_needing_images(const fs::path& db_path) {
    if (!is_file(db_path)) return 0;
    long long count = 0;
    try {
        SQLite::Database db = base::open_database_read_only(db_path);
        SQLite::Statement query(db, "SELECT image_filename FROM bags");
        while (query.executeStep()) {
            std::string name =
                query.getColumn(0).isNull() ? "" : base::trim(query.getColumn(0).getString());
            if (name.empty()) {
                ++count;
                continue;
            }
            std::string last = base::split(name, '/').back();
            auto path = base::resolve_under_root(photos_folder(), last);
            if (!path || !is_file(*path)) ++count;
        }
    } catch (const std::exception&) {
        return count;
    }
    return count;
}

std::string unique_collection_name(const std::string& base_name) {
    const std::string safe = safe_collection_name(base_name);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(collection_file(safe), error))) return safe;
    for (int n = 2;; ++n) {
        std::string candidate = safe + "_" + std::to_string(n);
        if (!fs::exists(fs::symlink_status(collection_file(candidate), error))) return candidate;
    }
}

// ---- Changes ----

std::string create_collection(const std::string& name) {
    const std::string safe = set_active_collection_name(name);
    init_database();
    const fs::path file = collection_file(safe);
    ensure_collection_created_metadata(file);
    ensure_collection_id(file);
    return safe;
}

CollectionChange rename_collection(const std::string& old_name, const std::string& posted_name) {
    std::string allowed;
    for (char c : posted_name) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 128 && std::isalnum(u)) || c == ' ' || c == '_' || c == '.' || c == '-')
            allowed += c;
    }
    if (base::trim(allowed).empty()) return {};

    const std::string from = safe_collection_name(old_name);
    const std::string to = safe_collection_name(posted_name);
    const fs::path from_file = collection_file(from);
    const fs::path to_file = collection_file(to);
    if (!is_file(from_file)) return {404, "Collection not found.", ""};
    if (from == to) return {0, "", to};
    const std::string already_exists =
        "A collection with that name already exists. Please choose a different name.";
    std::error_code error;
    if (fs::exists(fs::symlink_status(to_file, error))) return {400, already_exists, ""};

    const bool was_active = get_active_collection_name() == from;
    remove_stale_companions(to_file);
    if (!move_without_replacing(from_file, to_file)) {
        if (errno == EEXIST) return {400, already_exists, ""};
        return {500, "The collection file could not be renamed. Nothing was changed.", ""};
    }
    // A journal of an interrupted change travels with its file.
    for (const char* suffix : kCompanionSuffixes)
        if (fs::exists(companion(from_file, suffix), error))
            move_without_replacing(companion(from_file, suffix), companion(to_file, suffix));
    if (was_active) {
        try {
            set_active_collection_name(to);
        } catch (const std::exception&) {
            move_without_replacing(to_file, from_file);
            return {500,
                    "The active collection could not be switched to the new name. Nothing "
                    "was changed.",
                    ""};
        }
    }
    return {0, "", to};
}

CollectionChange delete_collection(const std::string& name) {
    const std::string safe = safe_collection_name(name);
    if (safe == get_active_collection_name())
        return {400,
                "Cannot delete the currently active collection. Open another collection first, "
                "then delete this one.",
                ""};
    const fs::path file = collection_file(safe);
    std::error_code error;
    fs::remove(file, error);
    if (error)
        return {500, "The collection file " + file.filename().string() + " could not be deleted.",
                ""};
    remove_stale_companions(file);
    return {0, "", safe};
}

CollectionChange import_collection_file(const std::string& upload_name, std::string_view content) {
    const std::string safe_upload = base::safe_upload_name(upload_name);
    if (!base::ends_with(base::to_lower_ascii(safe_upload), ".lfi"))
        return {400, "Please upload a .lfi collection file.", ""};
    const std::string not_a_collection =
        "This file is not a Quorlin collection: it is not a readable SQLite database. Nothing was "
        "imported.";
    if (!has_sqlite_header(content)) return {400, not_a_collection, ""};

    base::TemporaryFolder temporary("quorlin-import");
    const fs::path upload = temporary.path() / "upload.lfi";
    if (!base::write_file_atomically(upload, content))
        return {500, "The upload could not be saved for checking. Nothing was imported.", ""};
    try {
        // A collection file stays one self-contained file.
        SQLite::Database db = base::open_database(upload, false);
        db.exec("PRAGMA journal_mode = DELETE");
    } catch (const std::exception&) {
        return {400, not_a_collection, ""};
    }
    if (base::database_problem(upload))
        return {400,
                "This collection file is damaged (it fails SQLite's integrity check). Nothing "
                "was imported.",
                ""};

    std::string name = safe_collection_name(fs::path(safe_upload).stem().string());
    std::error_code error;
    if (fs::exists(fs::symlink_status(collection_file(name), error)))
        name = safe_collection_name(name + "_" + compact_stamp());
    fs::create_directories(collections_folder(), error);
    remove_stale_companions(collection_file(name));
    // Two imports within the same second still never share a file.
    base::CopyResult copy = base::copy_database_file_to_free_name(upload, collection_file(name));
    if (!copy.ok) return {500, "The collection could not be saved: " + copy.error, ""};
    return {0, "", copy.path.stem().string()};
}

CollectionChange save_collection_info(const std::string& name, const std::string& notes,
                                      const std::optional<CoverUpload>& cover) {
    const std::string safe = safe_collection_name(name);
    const fs::path file = collection_file(safe);
    if (!is_file(file)) return {404, "Collection not found.", ""};
    ensure_collection_created_metadata(file);
    if (!collection_metadata_set(file, "collection_notes", notes))
        return {500, "The collection notes could not be saved.", ""};
    if (!cover || cover->filename.empty()) return {0, "", safe};

    std::string extension = base::to_lower_ascii(
        fs::path(base::safe_upload_name(cover->filename)).extension().string());
    if (extension != ".jpg" && extension != ".jpeg" && extension != ".png" && extension != ".webp")
        return {400, "Please upload a JPG, PNG, or WEBP image.", ""};
    if (cover->content.size() > kMaxCoverImageBytes)
        return {400,
                "The collection thumbnail is larger than 20 MB. Please choose a smaller image.",
                ""};
    auto format = base::verified_image_format(cover->content);
    if (!format || (*format != "JPEG" && *format != "PNG" && *format != "WEBP"))
        return {400, "The collection thumbnail is not a valid JPG, PNG, or WEBP image.", ""};
    if (extension == ".jpeg") extension = ".jpg";

    std::string cover_name = base::safe_upload_name("collection_" + safe + "_cover" + extension);
    // Covers are named after their collection, so a collection renamed away from this name may
    // still show a file under it: that file stays theirs, and this cover takes the first name
    // (`_2`, `_3`, ...) no other collection shows. An older cover of this collection is replaced.
    std::set<std::string> taken;
    for (const fs::path& other : collection_paths())
        if (other != file) taken.insert(read_metadata_quietly(other, "collection_cover_image"));
    fs::path target = photos_folder() / cover_name;
    const std::string stem = target.stem().string();
    for (int n = 2; taken.contains(target.filename().string()); ++n)
        target = photos_folder() / (stem + "_" + std::to_string(n) + extension);
    std::error_code error;
    fs::create_directories(photos_folder(), error);
    if (!base::write_file_atomically(target, cover->content))
        return {500, "The collection thumbnail could not be saved.", ""};
    if (!collection_metadata_set(file, "collection_cover_image", target.filename().string()))
        return {500, "The collection thumbnail could not be recorded.", ""};
    return {0, "", safe};
}

void set_collections_changed_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex);
    changed_hook = std::move(hook);
}

void collections_changed() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mutex);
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

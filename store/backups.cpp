/*
 * Makes, lists and prunes whole-file copies of a collection, and restores the newest manual copy.
 * Copy names come from stamped_name. list_collection_copies parses those names back and orders the
 * copies newest first, and that order decides which startup backups are pruned and which manual
 * backup is restored. Every copy goes through base::copy_database_file_to_free_name, which returns
 * the path it actually wrote. Failures come back as a BackupOutcome carrying the user's message,
 * except at startup, where any failure yields nullopt.
 */
#include "store/backups.h"

#include <algorithm>
#include <regex>

#include "base/database.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/restore_points.h"

namespace quorlin {

namespace {

// One parsed copy file. `stamp` and `number` break ties between copies that share a modification
// time.
struct CopyEntry {
    fs::path path;
    fs::file_time_type time;
    std::string stamp;
    long long number;  // 1 for the name without `_<n>`
};

// The generated name for a copy made now; the copy itself picks `_2`, `_3`, ... when taken.
fs::path stamped_name(const fs::path& folder, const std::string& collection,
                      const std::string& kind) {
    // Two calls in the same second give the same name; the copy routine resolves that by picking a
    // free suffix.
    return folder / (collection + "_" + kind + "_" + base::local_file_stamp() + ".lfi");
}

}  // namespace

fs::path startup_backups_folder() {
    return db_backups_folder() / "startup_backups";
}

std::vector<fs::path> list_collection_copies(const fs::path& folder, const std::string& collection,
                                             const std::string& kind) {
    // Matched against what follows `<collection>_<kind>_`, with the whole rest required to match.
    // Up to nine digits keep std::stoll in range. `<stamp>_3.lfi` gives number 3, and
    // `<stamp>.lfi` gives 1.
    static const std::regex tail(R"((\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})(?:_(\d{1,9}))?\.lfi)");
    const std::string prefix = collection + "_" + kind + "_";
    std::vector<CopyEntry> entries;
    std::error_code error;
    // With an error_code, a missing or unreadable folder ends the loop and gives an empty or
    // partial list instead of throwing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::smatch match;
        // Matches only names that start with the prefix. Another collection whose name begins the
        // same way still fails, because the regex then sees its kind word instead of the stamp.
        if (name.rfind(prefix, 0) != 0) continue;
        std::string rest = name.substr(prefix.size());
        if (!std::regex_match(rest, match, tail)) continue;
        std::error_code time_error;
        auto time = fs::last_write_time(it->path(), time_error);
        if (time_error) continue;  // gone while listing
        entries.push_back(
            {it->path(), time, match[1].str(), match[2].matched ? std::stoll(match[2].str()) : 1});
    }
    // Copies keep their collection's modification time, so copies of an unchanged collection
    // share one time; the later name is then the newer copy.
    std::sort(entries.begin(), entries.end(), [](const CopyEntry& a, const CopyEntry& b) {
        // Descending on (time, stamp, number). The fixed-width stamp orders correctly as text.
        // With equal time and stamp, `_2` comes before the unsuffixed name.
        return std::tie(a.time, a.stamp, a.number) > std::tie(b.time, b.stamp, b.number);
    });
    std::vector<fs::path> paths;
    for (const CopyEntry& entry : entries) paths.push_back(entry.path);
    return paths;
}

std::optional<fs::path> auto_backup_database_on_startup(const Collection& active) {
    try {
        std::error_code error;
        // A failure here is ignored. The copy below then fails and the function returns nullopt.
        fs::create_directories(startup_backups_folder(), error);
        const std::string& collection = active.name;
        const fs::path& file = active.file;
        if (!fs::is_regular_file(file, error)) return std::nullopt;
        base::CopyResult copy = base::copy_database_file_to_free_name(
            file, stamped_name(startup_backups_folder(), collection, kStartupBackupKind));
        if (!copy.ok) return std::nullopt;
        std::vector<fs::path> copies =
            list_collection_copies(startup_backups_folder(), collection, kStartupBackupKind);
        // Keeps the first kStartupBackupsKept entries in listing order and removes the rest.
        // Removal errors go into `error` and are ignored.
        for (size_t i = kStartupBackupsKept; i < copies.size(); ++i) fs::remove(copies[i], error);
        return copy.path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

BackupOutcome backup_collection(const Collection& active) {
    std::error_code error;
    fs::create_directories(db_backups_folder(), error);
    const std::string& collection = active.name;
    const fs::path& file = active.file;
    // Checked before copying, so a missing file gets its own not_found message naming the expected
    // path.
    if (!fs::is_regular_file(file, error))
        return {false,
                Failure::not_found,
                "Database file not found. Expected: " + file.string(),
                {},
                {}};
    // The returned path may carry a `_<n>` suffix, so the outcome reports copy.path, not the
    // generated name.
    base::CopyResult copy = base::copy_database_file_to_free_name(
        file, stamped_name(db_backups_folder(), collection, kManualBackupKind));
    if (!copy.ok)
        return {false,
                Failure::failed,
                "The backup could not be made: " +
                    failure_cause(copy.kind, "The backup folder", copy.error) +
                    " Nothing was changed.",
                {},
                {}};
    return {true, Failure::none, "", copy.path, {}};
}

BackupOutcome restore_newest_backup(const Collection& active) {
    std::error_code error;
    if (!fs::is_directory(db_backups_folder(), error))
        return {false, Failure::not_found, "No backup folder found.", {}, {}};
    // The target is fixed here, once: the safety copy and the restore both act on this file,
    // whatever another tab makes active meanwhile.
    const std::string& collection = active.name;
    const fs::path& file = active.file;
    std::vector<fs::path> backups =
        list_collection_copies(db_backups_folder(), collection, kManualBackupKind);
    if (backups.empty()) return {false, Failure::not_found, "No database backups found.", {}, {}};
    // The list is ordered newest first, so the front entry is the newest manual backup of this
    // collection.
    const fs::path& chosen = backups.front();

    // Checked before anything on disk changes, so a damaged backup leaves both the collection and
    // the backup folder untouched.
    if (auto problem = base::database_problem(chosen))
        return {false,
                Failure::damaged,
                "The newest backup, " + chosen.filename().string() +
                    ", cannot be restored: " + *problem + " Your collection was left as it was.",
                {},
                {}};

    // Stays empty when no current file exists: there is nothing to protect, and the restore goes
    // ahead.
    fs::path safety_file;
    if (fs::is_regular_file(file, error)) {
        // Without this copy the current state would be gone for good, so no copy, no restore.
        base::CopyResult safety = base::copy_database_file_to_free_name(
            file, stamped_name(db_backups_folder(), collection, kPreRestoreKind));
        if (!safety.ok)
            return {false,
                    Failure::failed,
                    "A safety copy of the current collection could not be made, so nothing was "
                    "restored: " +
                        failure_cause(safety.kind, "The backup folder", safety.error),
                    {},
                    {}};
        safety_file = safety.path;
    }
    // The restore points taken since the backup stay listed: their copies are still on disk.
    base::CopyResult restored = restore_collection_copy(active, chosen);
    if (!restored.ok)
        return {false,
                Failure::failed,
                "The backup " + chosen.filename().string() + " could not be restored: " +
                    failure_cause(restored.kind, "The collection file", restored.error) +
                    " Your collection was left as it was.",
                {},
                {}};
    // `file` is the backup restored and `safety_file` the pre-restore copy, or empty when none was
    // needed.
    return {true, Failure::none, "", chosen, safety_file};
}

}  // namespace quorlin

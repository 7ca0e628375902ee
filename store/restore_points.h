#pragma once
// Restore points and the activity log of a collection. Every function takes the collection it
// works on, resolved once by its caller, so a restore, its safety copy and its log entry all act
// on one and the same file.
//
// A restore point is a whole copy of the collection file in output/restore_points/ plus a row
// in the collection's own `restore_points` table naming that file. Both tables live inside the
// file they describe, so restoring an older copy also brings back that copy's list and log.

#include <optional>
#include <string>
#include <vector>

#include "base/database.h"
#include "store/collections.h"

namespace quorlin {

inline constexpr const char* kManualRestorePoint = "Manual Restore Point";

struct RestorePointResult {
    bool ok = false;
    long long restore_id = 0;
    std::string backup_filename;  // the file of this restore point in output/restore_points/
    std::string error;            // for the user when not ok
};

// Runs the ensure step, copies the collection to
// <collection>_<safe label>_<stamp>.lfi (an empty label falls back to the action type, then to
// "restore_point"), then records the restore point and its activity entry in one transaction.
// The copy does not contain its own row. Call it outside any open transaction on the collection.
RestorePointResult create_restore_point(const Collection& collection, const std::string& label,
                                        const std::string& action_type = kManualRestorePoint,
                                        const std::string& details = "",
                                        std::optional<long long> related_show_id = std::nullopt,
                                        const std::string& related_bag_id = "");

struct RestoreOutcome {
    bool ok = false;
    std::string message;              // "Restore complete." or why nothing was changed
    long long safety_restore_id = 0;  // when ok: the point that undoes this restore
};

// Puts the collection back to the state of a restore point, after a safety restore point of its
// current state. The restored file still lists every restore point listed before, the safety
// point among them, so restoring that one undoes the restore. Messages: "Restore point not
// found.", "Restore point file is missing.", "Restore complete.", or why the copy was refused;
// on any failure nothing is changed.
RestoreOutcome restore_from_restore_point(const Collection& collection, long long restore_id);

// An activity entry written together with a restore, into the restored file.
struct ActivityNote {
    std::string action_type;
    std::string details;
    std::optional<long long> related_show_id;
    std::string related_bag_id;
    std::optional<long long> restore_id;
};

// Replaces the content of the collection with `copy` (an earlier state of this same collection,
// checked by the caller), keeping the restore point list: the restored file lists every point
// the collection lists now as well as its own, and holds `note` in its log. It is written over
// the collection in one transaction, so a failure leaves the collection as it was. `path` is the
// collection's file when ok.
base::CopyResult restore_collection_copy(const Collection& collection, const fs::path& copy,
                                         const std::optional<ActivityNote>& note = std::nullopt);

// Appends one entry to the collection's activity log. Never fails: an entry that cannot be written
// is lost.
void log_activity(const Collection& collection, const std::string& action_type,
                  const std::string& details = "",
                  std::optional<long long> related_show_id = std::nullopt,
                  const std::string& related_bag_id = "",
                  std::optional<long long> restore_id = std::nullopt);

struct RestorePoint {
    long long restore_id = 0;
    std::string label;
    std::string backup_filename;
    std::string action_type;
    std::string details;
    std::optional<long long> related_show_id;
    std::string related_bag_id;
    std::string created_at;
};

struct ActivityEntry {
    long long activity_id = 0;
    std::string action_type;
    std::string details;
    std::optional<long long> related_show_id;
    std::string related_bag_id;
    std::optional<long long> restore_id;
    std::string created_at;
    std::string restore_label;    // of its restore point, "" when none
    std::string backup_filename;  // of its restore point, "" when none
    std::string show_name;        // of its related show, "" when none
};

// The newest first (by created_at, then number); each runs the ensure step.
std::vector<RestorePoint> get_restore_points(const Collection& collection, int limit = 100);
std::vector<ActivityEntry> get_activity_log(const Collection& collection, int limit = 150);

}  // namespace quorlin

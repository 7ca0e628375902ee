#include "store/restore_points.h"

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// Long labels are cut so the file name stays within what file systems accept.
constexpr size_t kLabelPartMax = 80;

std::string label_part(const std::string& label, const std::string& action_type) {
    std::string part = safe_name_part(label);
    if (part.empty()) part = safe_name_part(action_type);
    if (part.empty()) part = "restore_point";
    return part.substr(0, kLabelPartMax);
}

void bind_optional(SQLite::Statement& statement, int index, std::optional<long long> value) {
    if (value)
        statement.bind(index, static_cast<int64_t>(*value));
    else
        statement.bind(index);
}

std::optional<long long> optional_int(SQLite::Statement& statement, const char* name) {
    SQLite::Column column = statement.getColumn(name);
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

void insert_activity(SQLite::Database& db, const std::string& action_type,
                     const std::string& details, std::optional<long long> related_show_id,
                     const std::string& related_bag_id, std::optional<long long> restore_id) {
    SQLite::Statement insert(db,
                             "INSERT INTO activity_log (action_type, details, related_show_id, "
                             "related_bag_id, restore_id) VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, action_type);
    insert.bind(2, details);
    bind_optional(insert, 3, related_show_id);
    insert.bind(4, related_bag_id);
    bind_optional(insert, 5, restore_id);
    insert.exec();
}

// The file of a restore point, only when its stored name is a plain file name: a collection file
// may come from elsewhere, and its rows must not lead the restore to any other file.
std::optional<fs::path> restore_point_file(const std::string& backup_filename) {
    if (backup_filename.find('/') != std::string::npos) return std::nullopt;
    auto path = base::resolve_under_root(restore_points_folder(), backup_filename);
    std::error_code error;
    if (!path || !fs::is_regular_file(*path, error)) return std::nullopt;
    return path;
}

// Every restore point the collection lists now. A collection that cannot be read (a damaged file
// being replaced by its backup) lists none: the restore that mends it must not fail for that.
std::vector<RestorePoint> listed_restore_points(const Collection& collection) {
    std::vector<RestorePoint> points;
    try {
        SQLite::Database db = open_collection(collection);
        SQLite::Statement query(db,
                                "SELECT restore_id, label, backup_filename, action_type, details, "
                                "related_show_id, related_bag_id, created_at FROM restore_points");
        while (query.executeStep())
            points.push_back(
                {query.getColumn("restore_id").getInt64(), base::column_text(query, "label"),
                 base::column_text(query, "backup_filename"),
                 base::column_text(query, "action_type"), base::column_text(query, "details"),
                 optional_int(query, "related_show_id"), base::column_text(query, "related_bag_id"),
                 base::column_text(query, "created_at")});
    } catch (const std::exception&) {
        points.clear();
    }
    return points;
}

// Writes the restore points into a copy about to replace the collection. A point the copy already
// lists under the same number is the same point (the copy is an earlier state of this
// collection), so the row the user saw last wins.
void carry_restore_points(SQLite::Database& db, const std::vector<RestorePoint>& points) {
    SQLite::Statement insert(db,
                             "INSERT OR REPLACE INTO restore_points (restore_id, label, "
                             "backup_filename, action_type, details, related_show_id, "
                             "related_bag_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const RestorePoint& point : points) {
        insert.bind(1, static_cast<int64_t>(point.restore_id));
        insert.bind(2, point.label);
        insert.bind(3, point.backup_filename);
        insert.bind(4, point.action_type);
        insert.bind(5, point.details);
        bind_optional(insert, 6, point.related_show_id);
        insert.bind(7, point.related_bag_id);
        if (point.created_at.empty())
            insert.bind(8);
        else
            insert.bind(8, point.created_at);
        insert.exec();
        insert.reset();
    }
}

void remove_staged(const fs::path& staged) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    fs::remove(fs::path(staged.string() + "-journal"), ignored);
}

}  // namespace

base::CopyResult restore_collection_copy(const Collection& collection, const fs::path& copy,
                                         const std::optional<ActivityNote>& note) {
    // The copy is prepared beside the collection and then written over it in one go, so the
    // collection is either as it was or restored with its whole list; never restored without it.
    const std::vector<RestorePoint> points = listed_restore_points(collection);
    const fs::path staged = base::temporary_sibling(collection.file);
    base::CopyResult prepared = base::copy_database_file(copy, staged);
    if (!prepared.ok) return prepared;
    try {
        SQLite::Database db = base::open_database(staged, false);
        if (auto foreign = foreign_schema_objects(db)) {
            remove_staged(staged);
            return {false, "The copy cannot be used: " + *foreign, {}};
        }
        ensure_seller_tables(db);  // an older copy may lack the tables or some of their columns
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        carry_restore_points(db, points);
        if (note)
            insert_activity(db, note->action_type, note->details, note->related_show_id,
                            note->related_bag_id, note->restore_id);
        transaction.commit();
    } catch (const std::exception& e) {
        remove_staged(staged);
        return {false, e.what(), {}, base::failure_kind(e)};
    }
    base::CopyResult restored = base::restore_database_file(staged, collection.file);
    remove_staged(staged);
    if (restored.ok) restored.path = collection.file;
    return restored;
}

RestorePointResult create_restore_point(const Collection& target, const std::string& label,
                                        const std::string& action_type, const std::string& details,
                                        std::optional<long long> related_show_id,
                                        const std::string& related_bag_id) {
    RestorePointResult result;
    try {
        Collection collection = target;
        init_database(collection);
        std::error_code error;
        fs::create_directories(restore_points_folder(), error);
        base::CopyResult copy = base::copy_database_file_to_free_name(
            collection.file,
            restore_points_folder() / (collection.name + "_" + label_part(label, action_type) +
                                       "_" + base::local_file_stamp() + ".lfi"));
        if (!copy.ok) {
            result.error = "The restore point could not be saved: " +
                           failure_cause(copy.kind, "The restore points folder", copy.error);
            return result;
        }
        result.backup_filename = copy.path.filename().string();

        SQLite::Database db = open_collection(collection);
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement insert(
            db,
            "INSERT INTO restore_points (label, backup_filename, action_type, "
            "details, related_show_id, related_bag_id) VALUES (?, ?, ?, ?, ?, ?)");
        insert.bind(1, label);
        insert.bind(2, result.backup_filename);
        insert.bind(3, action_type);
        insert.bind(4, details);
        bind_optional(insert, 5, related_show_id);
        insert.bind(6, related_bag_id);
        insert.exec();
        long long restore_id = db.getLastInsertRowid();
        insert_activity(db, action_type, details, related_show_id, related_bag_id, restore_id);
        transaction.commit();
        result.restore_id = restore_id;
        result.ok = true;
    } catch (const std::exception& e) {
        result.error =
            "The restore point could not be recorded: " + failure_cause(e, "The collection file");
    }
    return result;
}

RestoreOutcome restore_from_restore_point(const Collection& target, long long restore_id) {
    RestorePoint point;
    // The target is fixed here, once: the safety point, the restore and the log entry all act on
    // this file, whatever another tab makes active meanwhile.
    Collection collection = target;
    try {
        init_database(collection);
        SQLite::Database db = open_collection(collection);
        SQLite::Statement query(db,
                                "SELECT label, backup_filename, related_show_id, related_bag_id "
                                "FROM restore_points WHERE restore_id = ?");
        query.bind(1, static_cast<int64_t>(restore_id));
        if (!query.executeStep()) return {false, "Restore point not found."};
        point.restore_id = restore_id;
        point.label = base::column_text(query, "label");
        point.backup_filename = base::column_text(query, "backup_filename");
        point.related_show_id = optional_int(query, "related_show_id");
        point.related_bag_id = base::column_text(query, "related_bag_id");
    } catch (const std::exception& e) {
        return {false, std::string("The restore point could not be read: ") + e.what()};
    }

    std::optional<fs::path> file = restore_point_file(point.backup_filename);
    if (!file) return {false, "Restore point file is missing."};
    if (auto problem = base::database_problem(*file))
        return {false, "The restore point file " + point.backup_filename + " cannot be restored: " +
                           *problem + " Your collection was left as it was."};
    // A collection file may carry the restore point list of the collection it was copied from;
    // its rows name that collection's copies, which must never replace this one.
    const std::string file_id = read_collection_id(*file);
    if (file_id != collection.id)
        return {false, "Restore point #" + std::to_string(restore_id) + " (" +
                           point.backup_filename +
                           ") belongs to another collection, so it was not restored. Your "
                           "collection was left as it was."};

    // Without this copy the current state would be gone for good, so no copy, no restore.
    RestorePointResult safety = create_restore_point(
        collection, "Before restore to " + point.label, "Pre-Restore Safety Backup",
        "Created automatically before restoring restore point #" + std::to_string(restore_id));
    if (!safety.ok)
        return {false,
                "A safety copy of the current collection could not be made, so nothing was "
                "restored: " +
                    safety.error};

    // The restored file keeps every point listed now, the safety point included, so this restore
    // can itself be undone from the list.
    base::CopyResult restored = restore_collection_copy(
        collection, *file,
        ActivityNote{"Database Restored", "Restored to: " + point.label, point.related_show_id,
                     point.related_bag_id, restore_id});
    if (!restored.ok)
        return {false, "The restore could not be completed: " +
                           failure_cause(restored.kind, "The collection file", restored.error) +
                           " Your collection was left as it was."};

    try {
        init_database(collection);  // the restored copy may be from an older version
    } catch (const std::exception&) {
    }
    return {true, "Restore complete.", safety.restore_id};
}

void log_activity(const Collection& collection, const std::string& action_type,
                  const std::string& details, std::optional<long long> related_show_id,
                  const std::string& related_bag_id, std::optional<long long> restore_id) {
    try {
        SQLite::Database db = open_collection(collection);
        insert_activity(db, action_type, details, related_show_id, related_bag_id, restore_id);
    } catch (const std::exception&) {
        // The log is a record of actions, never a reason for one to fail.
    }
}

std::vector<RestorePoint> get_restore_points(const Collection& target, int limit) {
    Collection collection = target;
    init_database(collection);
    SQLite::Database db = open_collection(collection);
    SQLite::Statement query(
        db,
        "SELECT * FROM restore_points ORDER BY created_at DESC, restore_id DESC "
        "LIMIT ?");
    query.bind(1, limit);
    std::vector<RestorePoint> points;
    while (query.executeStep())
        points.push_back(
            {query.getColumn("restore_id").getInt64(), base::column_text(query, "label"),
             base::column_text(query, "backup_filename"), base::column_text(query, "action_type"),
             base::column_text(query, "details"), optional_int(query, "related_show_id"),
             base::column_text(query, "related_bag_id"), base::column_text(query, "created_at")});
    return points;
}

std::vector<ActivityEntry> get_activity_log(const Collection& target, int limit) {
    Collection collection = target;
    init_database(collection);
    SQLite::Database db = open_collection(collection);
    SQLite::Statement query(db, R"(
        SELECT a.activity_id, a.action_type, a.details, a.related_show_id, a.related_bag_id,
               a.restore_id, a.created_at,
               COALESCE(r.label, '') AS restore_label,
               COALESCE(r.backup_filename, '') AS backup_filename,
               COALESCE(s.show_name, '') AS show_name
        FROM activity_log a
        LEFT JOIN restore_points r ON r.restore_id = a.restore_id
        LEFT JOIN shows s ON s.show_id = a.related_show_id
        ORDER BY a.created_at DESC, a.activity_id DESC
        LIMIT ?)");
    query.bind(1, limit);
    std::vector<ActivityEntry> entries;
    while (query.executeStep())
        entries.push_back(
            {query.getColumn("activity_id").getInt64(), base::column_text(query, "action_type"),
             base::column_text(query, "details"), optional_int(query, "related_show_id"),
             base::column_text(query, "related_bag_id"), optional_int(query, "restore_id"),
             base::column_text(query, "created_at"), base::column_text(query, "restore_label"),
             base::column_text(query, "backup_filename"), base::column_text(query, "show_name")});
    return entries;
}

}  // namespace quorlin

/*
 * Builds a health report for one collection: it runs the ensure step, opens the database
 * read-only, runs the integrity check, lists photos/, and walks the bag rows. Each bag is sorted
 * into no image, missing image, or linked image. The file names the bags use are then subtracted
 * from the photo files to find orphans. Duplicate IDs come from duplicate_bag_ids. Any exception
 * is caught in run_collection_health_check, so whatever was gathered before the failure stays in
 * the report. health_report_view turns the finished report into JSON.
 */
#include "inventory/health_check.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "base/database.h"
#include "base/images.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/log.h"
#include "store/bag_rows.h"
#include "store/schema.h"

namespace quorlin {

namespace {

namespace fs = std::filesystem;

// The database's own integrity check. Only its first answer line is shown, so it stops at the
// first problem it finds: a badly damaged file answers as quickly as a sound one.
void check_integrity(SQLite::Database& db, CollectionHealthReport& report) {
    SQLite::Statement check(db, "PRAGMA integrity_check(1)");
    std::string first;
    // A first row whose column is NULL, or no row at all, leaves `first` empty; that gives "No
    // response" with status "ISSUE".
    if (check.executeStep() && !check.getColumn(0).isNull()) first = check.getColumn(0).getString();
    report.integrity_message = first.empty() ? "No response" : first;
    // The answer is trimmed and compared without regard to ASCII case, so "OK" or "ok" with a
    // trailing newline still counts as sound.
    report.integrity_status = base::iequals_ascii(base::trim(first), "ok") ? "OK" : "ISSUE";
}

// Names of the files directly in photos/ (links to files count; folders do not). A photos
// folder that does not exist yet holds nothing.
std::unordered_set<std::string> files_in_photos_folder() {
    std::unordered_set<std::string> names;
    const fs::path folder = photos_folder();
    std::error_code error;
    // The error_code form reports instead of throwing. A missing folder yields an empty set; any
    // other error throws, and the caller records it as "ERROR".
    fs::directory_iterator entries(folder, error);
    if (error == std::errc::no_such_file_or_directory) return names;
    if (error)
        throw std::runtime_error("The photos folder " + folder.string() +
                                 " could not be read: " + error.message());
    // type_error is kept apart from `error`, so an entry whose type cannot be read is skipped
    // rather than ending the scan. A failed step to the next entry ends the loop and throws below.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code type_error;
        if (entries->is_regular_file(type_error)) names.insert(entries->path().filename().string());
        if (error) break;
    }
    if (error)
        throw std::runtime_error("The photos folder " + folder.string() +
                                 " could not be read: " + error.message());
    return names;
}

// The file name a stored image name stands for: older collections may hold a whole path,
// written with either separator.
std::string last_path_component(const std::string& stored) {
    // "old\photos\a.jpg" gives "a.jpg", and "a.jpg" stays as it is. A name ending in a separator
    // gives "".
    size_t slash = stored.find_last_of("/\\");
    return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

bool has_image_extension(const std::string& name) {
    // Matching on a lower-cased copy lets "X.JPG" count as an image.
    std::string lower = base::to_lower_ascii(name);
    for (std::string_view extension : base::kPictureExtensions)
        if (base::ends_with(lower, extension)) return true;
    return false;
}

// Fills the bag figures and returns the file names the bags use.
std::unordered_set<std::string> examine_bags(SQLite::Database& db,
                                             const std::unordered_set<std::string>& photo_files,
                                             CollectionHealthReport& report) {
    std::unordered_set<std::string> used;
    read_bag_columns(db, {"bag_id", "bag_name", "image_filename"}, [&](SQLite::Statement& bags) {
        report.total_bags += 1;
        std::string stored = base::column_text(bags, "image_filename");
        HealthBag bag{base::column_text(bags, "bag_id"), base::column_text(bags, "bag_name"), ""};
        // A name of only blanks counts as no image. Such a bag is not counted in linked_images and
        // adds nothing to `used`.
        if (base::trim(stored).empty()) {
            report.no_image_bags.push_back(std::move(bag));
            return;
        }
        report.linked_images += 1;
        bag.image_filename = last_path_component(stored);
        // The bag is copied into missing_images before its file name is moved into `used`; the
        // reverse order would store an empty name.
        if (!photo_files.contains(bag.image_filename)) report.missing_images.push_back(bag);
        // `used` holds bare file names, the same form as photo_files, so a bag that stored a whole
        // path still claims its file.
        used.insert(std::move(bag.image_filename));
    });
    return used;
}

// duplicate_bag_ids yields each repeated ID with its row count.
void find_duplicate_ids(SQLite::Database& db, CollectionHealthReport& report) {
    for (auto& [bag_id, rows] : duplicate_bag_ids(db))
        report.duplicate_ids.push_back({bag_id, rows});
}

// Only missing_images passes with_image true; a bag with no image has an empty file name, so
// showing it would add nothing.
nlohmann::json health_bags_view(const std::vector<HealthBag>& bags, bool with_image) {
    nlohmann::json views = nlohmann::json::array();
    for (const HealthBag& bag : bags) {
        nlohmann::json view = {{"bag_id", bag.bag_id}, {"bag_name", bag.bag_name}};
        if (with_image) view["image_filename"] = bag.image_filename;
        views.push_back(std::move(view));
    }
    return views;
}

}  // namespace

CollectionHealthReport run_collection_health_check(Collection& collection) {
    CollectionHealthReport report;
    try {
        // The ensure step is inside the try, so a failure there is also reported as "ERROR".
        init_database(collection);
        SQLite::Database db = base::open_database_read_only(collection.file);
        check_integrity(db, report);
        const auto photo_files = files_in_photos_folder();
        const auto used = examine_bags(db, photo_files, report);
        find_duplicate_ids(db, report);
        // Files in photos/ without an image extension are never reported as orphans.
        for (const std::string& name : photo_files)
            if (has_image_extension(name) && !used.contains(name))
                report.orphan_images.push_back(name);
        // Sorted because the order of an unordered_set is unspecified.
        std::sort(report.orphan_images.begin(), report.orphan_images.end());
    } catch (const std::exception& error) {
        // The page shows the reason; the log keeps it for whoever looks into the file later.
        log_failure("collection health check of " + collection.file.filename().string(),
                    error.what());
        report.integrity_status = "ERROR";
        report.integrity_message = error.what();
        report.overall_ok = false;
        return report;
    }
    // Orphan images and bags without images do not lower overall_ok.
    report.overall_ok = report.integrity_status == "OK" && report.missing_images.empty() &&
                        report.duplicate_ids.empty();
    return report;
}

nlohmann::json health_report_view(const CollectionHealthReport& report) {
    nlohmann::json duplicates = nlohmann::json::array();
    // Each duplicate becomes an object with its ID and row count.
    for (const DuplicateBagId& duplicate : report.duplicate_ids)
        duplicates.push_back({{"bag_id", duplicate.bag_id}, {"count", duplicate.count}});
    return {{"integrity_status", report.integrity_status},
            {"integrity_message", report.integrity_message},
            {"total_bags", report.total_bags},
            {"linked_images", report.linked_images},
            {"missing_images", health_bags_view(report.missing_images, true)},
            {"no_image_bags", health_bags_view(report.no_image_bags, false)},
            {"duplicate_ids", std::move(duplicates)},
            {"orphan_images", report.orphan_images},
            {"overall_ok", report.overall_ok}};
}

}  // namespace quorlin

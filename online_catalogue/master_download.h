#pragma once
// Filling the local catalogue from the online master catalogue: every online record that is new
// becomes a local entry, and entries whose picture is missing get it from the service.
//
// A run never keeps the catalogue locked while it talks to the service. It reads every record
// first (in one stable order, each page starting after the rows actually received, checked
// against the service's exact count), then fetches the pictures it needs into a staging folder
// inside catalog_images/ under names keyed by the online id, and only then changes the catalogue
// in one short write transaction that decides again, on what the catalogue holds at that moment,
// which records are new. So a run that stops short changes nothing, an interrupted run picks up
// the pictures it already has, a rerun with everything present fetches nothing, and two runs
// cannot insert the same record twice.
//
// Pictures come from other people's records: at most kMaxImageDownloadsAtOnce at a time, each
// capped at kMaxImageBytes, verified as a JPEG, PNG or WebP before it is used, and given a safe
// bare name directly in catalog_images/ that never replaces another file.

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "online_catalogue/supabase_client.h"

namespace quorlin::online {

namespace fs = std::filesystem;

inline constexpr long long kMasterPageRows = 1000;
inline constexpr long long kMaxMasterRows = kMaxPagedRows;
inline constexpr size_t kMaxImageDownloadsAtOnce = 8;
inline constexpr size_t kShownDownloadErrors = 25;

// The exact number of records in bags_master. Throws ServiceError.
long long online_master_catalogue_count();

// An online record, reduced to the texts the download uses (null and absent are "").
struct MasterRecord {
    std::string id;
    std::string brand;
    std::string bag_name;
    std::string franchise;
    std::string character_theme;
    std::string exclusive_to;
    std::string edition_type;
    std::string sku;
    std::string upc;
    std::string release_year;
    std::string msrp;
    std::string estimated_value;
    std::string rarity_notes;
    std::string notes;
    std::string image_url;  // the first image address column that is filled
};
MasterRecord master_record_from_row(const nlohmann::json& row);
// The record in the shape of an online row (the comparison functions take rows).
nlohmann::json master_record_to_row(const MasterRecord& record);

struct MasterRows {
    std::vector<MasterRecord> rows;
    long long online_total = 0;  // the service's exact count
    // False when the service stopped answering rows before its count (or the cap) was reached:
    // such a list must never be taken for the whole catalogue.
    bool complete = true;
    // Set when the catalogue holds more records than one download takes.
    std::string warning;
    // Why the list is short, when it is.
    std::string shortfall;
};

// Every record of bags_master ordered by bag_name, then id, in pages of kMasterPageRows, up to
// kMaxMasterRows. `cancel`, when set, ends the reading early (the answer is then incomplete).
// Throws ServiceError when the service cannot be read.
MasterRows fetch_all_online_master_catalogue_rows(const std::atomic<bool>* cancel = nullptr);

// ---- The local side ----

// An entry of the local catalogue that an online record stands for.
struct LocalMatch {
    long long catalog_id = 0;
    std::string image_filename;
};

// The first entry that is not hidden (rejected, duplicate, merged or deleted) whose source_url
// is "online:" + id; else whose trimmed SKU, else UPC, equals the record's ignoring case; else
// whose trimmed name, brand (a blank online brand read as "Loungefly") and franchise all do.
std::optional<LocalMatch> find_local_catalogue_row_for_online_master(SQLite::Database& db,
                                                                     const MasterRecord& record);

// True when the entry's image name is a file directly in catalog_images/.
bool local_catalogue_image_file_exists(const std::string& image_filename);

struct LocalCatalogueCounts {
    long long total = 0;  // not deleted, merged or rejected
    long long published_online = 0;
    long long awaiting_sync_review = 0;
    long long missing_images = 0;
    nlohmann::json to_json() const;  // adds local_only and public_visible
};
// Never throws: any failure gives zeros.
LocalCatalogueCounts local_catalogue_record_count();

// Inserts one record as a new approved, visible entry; answers its catalog_id.
long long insert_online_master_row_into_local_catalogue(SQLite::Database& db,
                                                        const MasterRecord& record,
                                                        const std::string& image_filename);

// The picture's name in catalog_images/ for a record: "online_master_<id>_<name>" in file-name
// form (16 random hex digits when nothing is left), with `extension`, made a safe upload name.
std::string online_master_image_name(const MasterRecord& record, const std::string& extension);

// Fetches the record's picture into catalog_images/ under online_master_image_name (with _2,
// _3, ... when taken): through the service's storage for one of its public bag-images addresses,
// else (or when that gives nothing) from the public address. The new file's name, or "" when
// the record has no picture or it could not be brought; `error` says why.
std::string download_online_master_image_to_catalog_folder(const MasterRecord& record,
                                                           std::string* error = nullptr);

// "no_local_match", "already_present", "missing_online_image", "failed" or "repaired".
std::string repair_existing_local_catalogue_image_from_online(const MasterRecord& record);

// ---- The whole run ----

struct DownloadResult {
    bool ok = false;
    bool cancelled = false;
    std::string message;  // why the whole run failed
    long long online_total = 0;
    long long inserted = 0;
    long long skipped_existing = 0;
    long long skipped_blank = 0;
    long long image_downloaded = 0;
    long long existing_images_repaired = 0;
    long long image_failed_or_missing = 0;
    std::vector<std::string> errors;  // the first kShownDownloadErrors
    long long error_count = 0;
    nlohmann::json to_json() const;
};

// What a run has done so far, for its progress page. Written by the run, read by anyone.
struct DownloadProgress {
    std::atomic<int> phase{0};  // 0 reading records, 1 pictures, 2 saving, 3 done
    std::atomic<long long> online_total{0};
    std::atomic<long long> records_read{0};
    std::atomic<long long> records_done{0};
    std::atomic<long long> images_total{0};
    std::atomic<long long> images_done{0};
    std::atomic<long long> image_failures{0};
};

struct DownloadOptions {
    bool download_images = true;
    const std::atomic<bool>* cancel = nullptr;  // set: stop at the next step, keeping staging
    DownloadProgress* progress = nullptr;
};

// The staging folder of pictures fetched for records not yet saved (inside catalog_images/).
fs::path master_download_staging_folder();

// Runs a whole download. Never throws: a failure of the whole run is `ok` false with its
// message, and leaves the catalogue and catalog_images/ as they were (pictures staged by an
// earlier, interrupted run stay for the next one). A cancelled run also changes nothing but
// keeps the pictures it staged. Refused while another run holds the download lock.
DownloadResult sync_online_master_catalogue_to_local(const DownloadOptions& options);
DownloadResult sync_online_master_catalogue_to_local(bool download_images = true);

// True while a run (in any process) holds the download lock.
bool master_download_lock_held();

}  // namespace quorlin::online

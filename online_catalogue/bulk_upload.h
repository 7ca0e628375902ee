#pragma once
// The moderators' bulk upload: the whole local catalogue screened against the online master
// catalogue, and the entries that are clearly new sent to it with their images.
//
// The screening only reads. An entry is an exact duplicate when an online record shares its SKU,
// UPC or bulk key, a possible duplicate when an online record's name is similar enough (in the
// same brand and franchise, where both are known), and new otherwise. An upload screens afresh,
// and also against what it sent earlier in the same run, so two local entries of one design
// become one online record.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "online_catalogue/bulk_candidates.h"
#include "online_catalogue/supabase_client.h"

namespace quorlin::online {

// The lowest similarity score that makes an online record a possible duplicate.
inline constexpr double kBulkFuzzyThreshold = 0.88;
// What an equal character (both known) adds to the score.
inline constexpr double kBulkCharacterBonus = 0.04;
inline constexpr size_t kBulkMatchesKept = 5;
// The most online records a screening reads; a larger master catalogue is refused rather than
// screened in part.
inline constexpr long long kBulkOnlineRowLimit = 50000;

struct BulkMatch {
    nlohmann::json row;           // the online record (the columns the screening reads)
    std::optional<double> score;  // a fuzzy match's score, rounded to 3 decimals
};

struct BulkDuplicate {
    BulkCandidate local;
    std::vector<BulkMatch> matches;  // at most kBulkMatchesKept, best first
    std::string reason;
};

struct BulkSkip {
    BulkCandidate local;
    std::string reason;
};

struct BulkAnalysis {
    long long local_total = 0;
    long long online_total = 0;
    std::vector<BulkCandidate> new_rows;
    std::vector<BulkDuplicate> exact_duplicates;
    std::vector<BulkDuplicate> possible_duplicates;
    std::vector<BulkCandidate> missing_images;
    std::vector<BulkSkip> skipped_blank;
    std::vector<BulkSkip> skipped_starter_seed;
    // new, exact_duplicates, possible_duplicates, missing_images, skipped_blank, starter_seed
    nlohmann::json counts() const;
};

// Online records with the columns the screening reads (id, brand, bag_name, franchise,
// character_theme, sku, upc, exclusive_to, image_url, estimated_value, created_at), every page
// of them, ordered by bag_name and id. Throws ServiceError when the read stops short of the
// service's count or the catalogue holds more than `limit` records: a screening on part of the
// catalogue would pass duplicates as new.
nlohmann::json get_online_master_rows_for_bulk_preview(const SupabaseClient& client,
                                                       long long limit = kBulkOnlineRowLimit);

// The screening of local candidates (in their order) against online records (in theirs).
BulkAnalysis analyze_bulk_candidates(const std::vector<BulkCandidate>& local,
                                     const nlohmann::json& online_rows);

// The local catalogue against the online master catalogue (read with the public key). Throws
// (ServiceError, or a database error) when either cannot be read whole.
BulkAnalysis analyze_local_catalogue_against_online_master();

// One local entry as a candidate, hidden or not; nothing when there is no such entry.
std::optional<BulkCandidate> get_local_catalogue_row_by_id(long long catalog_id);

// The record sent to bags_master. Numbers are read after removing "$" and ","; release_year is
// the whole part of a decimal number, msrp and estimated_value the number; null when blank or
// unreadable.
nlohmann::json bulk_candidate_to_supabase_payload(const BulkCandidate& candidate,
                                                  const std::string& image_url);

// Uploads the entry's catalogue image (a bare name of a picture in catalog_images/) under
// "catalogue/<local id>_<name>_<random hex><ext>", never replacing an object; answers its public
// URL, or "" when the entry has no image file. Throws ServiceError when the file is too large or
// not a JPEG, PNG or WebP picture, or the upload fails.
std::string upload_bulk_catalogue_image_if_available(const SupabaseClient& client,
                                                     const BulkCandidate& candidate);

// Marks the entries whose ids read as whole numbers published (status "approved", visible,
// changed now) in one transaction; answers the number of entries changed.
long long mark_local_catalogue_rows_as_published_online(const std::vector<std::string>& ids);

struct BulkUploaded {
    std::string local_id, bag_name, online_id, image_url;
};
struct BulkSkipped {
    std::string local_id, reason;
};
struct BulkFailed {
    std::string local_id, bag_name, error;
};

struct BulkUploadResult {
    bool ok = false;
    std::vector<BulkUploaded> uploaded;
    std::vector<BulkSkipped> skipped;
    std::vector<BulkFailed> failed;
    long long local_sync_rows_updated = 0;
    std::string message;
    std::string error;  // why the run stopped before completion, when it did
    std::optional<nlohmann::json> analysis_counts;  // the upload of all new entries adds these
    nlohmann::json to_json() const;
};

// Uploads the selected entries (local ids) that a fresh screening still finds new, in ascending
// numeric order of their ids (ids that are no numbers last), skipping one that matches an entry
// uploaded earlier in the run. Needs the admin configuration; never throws.
BulkUploadResult upload_selected_bulk_catalogue_candidates(const std::vector<std::string>& ids);

// Screens, then uploads every new entry as above.
BulkUploadResult upload_all_new_bulk_catalogue_candidates();

}  // namespace quorlin::online

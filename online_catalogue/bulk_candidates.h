#pragma once
// Local catalogue entries in the shape of online master records, and the indexes that decide
// whether a record is already on the other side. Both directions use them: the download asks
// whether an online record already exists locally, the bulk upload whether a local entry already
// exists online (or was uploaded earlier in the same run).
//
// Plain records and functions; the indexes grow during a run (a download adds each row it
// inserts, an upload each entry it sends), so a second record of the same design in one run is
// recognised as a duplicate of the first.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue.h"

namespace quorlin::online {

inline constexpr const char* kBulkDefaultBrand = "Loungefly";
inline constexpr const char* kBulkDefaultEditionType = "Mini Backpack";
inline constexpr const char* kBulkDefaultStatus = "approved";

// A local catalogue entry (or an online record's comparison shape) with the online column
// names. Every field is text; a missing value is "".
struct BulkCandidate {
    std::string local_catalog_id;  // the entry's catalog_id; "" for an online record
    std::string brand;             // "Loungefly" when blank
    std::string bag_name;
    std::string franchise;
    std::string character_theme;
    std::string exclusive_to;
    std::string sku;
    std::string upc;
    std::string release_year;
    std::string estimated_value;
    std::string msrp;
    std::string image_filename;
    std::string rarity_notes;
    std::string source_url;
    std::string edition_type;    // "Mini Backpack" when blank
    std::string catalog_status;  // "approved" when blank
};

nlohmann::json bulk_candidate_to_json(const BulkCandidate& candidate);

BulkCandidate local_catalog_row_to_bulk_candidate(const CatalogEntry& entry);

// An online record brought into the comparison shape: brand (blank as "Loungefly"), bag_name,
// franchise, character_theme, exclusive_to, sku and upc; the other fields stay "".
BulkCandidate online_master_row_to_duplicate_candidate(const nlohmann::json& row);

// The catalogue key text of the local catalogue.
std::string bulk_catalogue_normalize(std::string_view text);
// The catalogue match key over brand, franchise, character_theme, exclusive_to and bag_name.
std::string bulk_catalogue_key(const BulkCandidate& row);
// The same over a record that may use either naming: `brand` else `bag_brand`, `franchise`,
// `character_theme` else `character`, `exclusive_to` else `exclusive`, `bag_name`.
std::string bulk_catalogue_key(const nlohmann::json& row);

// SKU or UPC as the indexes compare it: trimmed and lower-cased.
std::string bulk_code_key(std::string_view code);

// Entries whose status is not hidden (an entry without a status is not hidden), in catalog_id
// order. The connection comes from get_catalog_connection after the catalogue ensure step.
std::vector<CatalogEntry> load_local_catalogue_rows_for_bulk_preview(SQLite::Database& db);
// The same entries as bulk candidates.
std::vector<BulkCandidate> load_local_bulk_candidates(SQLite::Database& db);

// Records indexed by SKU, UPC and bulk key (blank SKUs and UPCs are not indexed). `rows` holds
// every record added, in the order added; the maps give positions in it, ascending.
struct BulkDuplicateIndexes {
    std::vector<BulkCandidate> rows;
    std::unordered_map<std::string, std::vector<size_t>> by_sku;
    std::unordered_map<std::string, std::vector<size_t>> by_upc;
    std::unordered_map<std::string, std::vector<size_t>> by_key;
};

// Indexes over the given records (the local entries' candidates for a download).
BulkDuplicateIndexes local_catalogue_duplicate_indexes(std::vector<BulkCandidate> rows);
// Adds one record; a later lookup in the same run finds it.
void add_to_bulk_duplicate_indexes(BulkDuplicateIndexes& indexes, BulkCandidate row);
// Positions of the indexed records sharing the row's SKU, then its UPC, then its bulk key, each
// position once, in that order.
std::vector<size_t> bulk_duplicate_matches(const BulkDuplicateIndexes& indexes,
                                           const BulkCandidate& row);

// True when the online record's non-blank SKU is indexed, or its non-blank UPC, or its bulk key.
bool online_master_record_exists_locally(const nlohmann::json& online_row,
                                         const BulkDuplicateIndexes& indexes);

// The sample entries every new catalogue starts with, which are never uploaded: rarity notes
// holding "starter seed row" (any case), or one of the five starter names (trimmed, any case)
// under ids 1 to 5 with neither a source address nor an image.
bool is_starter_seed_catalogue_row(const BulkCandidate& row);

}  // namespace quorlin::online

/*
 * Brings local catalogue entries and online master records into the shared BulkCandidate shape and
 * indexes them for duplicate lookup. Each record in BulkDuplicateIndexes.rows is filed under its
 * trimmed, lower-cased SKU and UPC when those are not blank, and always under its catalogue match
 * key. bulk_duplicate_matches and online_master_record_exists_locally read the same three maps in
 * the same order. Indexes only grow by appending, so positions already handed out stay valid.
 * Starter seed entries are recognised by a marker in their notes or by a fixed name list under the
 * first five ids.
 */
#include "online_catalogue/bulk_candidates.h"

#include <algorithm>

#include "base/database.h"
#include "base/text.h"
#include "catalogue/catalogue_keys.h"
#include "online_catalogue/online_catalogue.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// The fallback replaces a value that is blank after trimming; a non-blank value is returned
// untrimmed.
std::string or_default(const std::string& value, const char* fallback) {
    return base::trim(value).empty() ? std::string(fallback) : value;
}

// The first of two names a record may use for a field, when not blank.
std::string first_of(const json& row, const char* key, const char* fallback) {
    std::string value = record_text(row, key);
    // A blank first field, not only a missing one, falls through to the second name.
    if (base::trim(value).empty()) value = record_text(row, fallback);
    return value;
}

// Files the row at position under its keys. The bulk key is filed even when empty, but both
// lookups skip empty keys, so an empty key is never found. Positions are pushed in increasing
// order because rows only grow.
void index_row(BulkDuplicateIndexes& indexes, size_t position) {
    const BulkCandidate& row = indexes.rows[position];
    if (std::string sku = bulk_code_key(row.sku); !sku.empty())
        indexes.by_sku[std::move(sku)].push_back(position);
    if (std::string upc = bulk_code_key(row.upc); !upc.empty())
        indexes.by_upc[std::move(upc)].push_back(position);
    indexes.by_key[bulk_catalogue_key(row)].push_back(position);
}

// An empty key never counts as present, so two records with blank codes are not matched on them.
bool in_index(const std::unordered_map<std::string, std::vector<size_t>>& index,
              const std::string& key) {
    return !key.empty() && index.find(key) != index.end();
}

// Compared whole against the trimmed, lower-cased bag name in is_starter_seed_catalogue_row, so
// these must stay lower case.
constexpr const char* kStarterSeedNames[] = {
    "loungefly star wars millennium falcon mini backpack",
    "loungefly star wars han solo carbonite mini backpack",
    "loungefly star wars darth vader cosplay mini backpack",
    "loungefly disney haunted mansion gargoyle mini backpack",
    "loungefly disney the nightmare before christmas zero aop mini backpack",
};

}  // namespace

json bulk_candidate_to_json(const BulkCandidate& c) {
    return {{"local_catalog_id", c.local_catalog_id},
            {"brand", c.brand},
            {"bag_name", c.bag_name},
            {"franchise", c.franchise},
            {"character_theme", c.character_theme},
            {"exclusive_to", c.exclusive_to},
            {"sku", c.sku},
            {"upc", c.upc},
            {"release_year", c.release_year},
            {"estimated_value", c.estimated_value},
            {"msrp", c.msrp},
            {"image_filename", c.image_filename},
            {"rarity_notes", c.rarity_notes},
            {"source_url", c.source_url},
            {"edition_type", c.edition_type},
            {"catalog_status", c.catalog_status}};
}

// The numeric catalog_id becomes text; blank brand, item type and status take the bulk defaults,
// and the other fields are copied unchanged. CatalogEntry's character, exclusive and item_type
// fill character_theme, exclusive_to and edition_type.
BulkCandidate local_catalog_row_to_bulk_candidate(const CatalogEntry& e) {
    BulkCandidate c;
    c.local_catalog_id = std::to_string(e.catalog_id);
    c.brand = or_default(e.bag_brand, kBulkDefaultBrand);
    c.bag_name = e.bag_name;
    c.franchise = e.franchise;
    c.character_theme = e.character;
    c.exclusive_to = e.exclusive;
    c.sku = e.sku;
    c.upc = e.upc;
    c.release_year = e.release_year;
    c.estimated_value = e.estimated_value;
    c.msrp = e.msrp;
    c.image_filename = e.image_filename;
    c.rarity_notes = e.rarity_notes;
    c.source_url = e.source_url;
    c.edition_type = or_default(e.item_type, kBulkDefaultEditionType);
    c.catalog_status = or_default(e.catalog_status, kBulkDefaultStatus);
    return c;
}

// Fills only the fields the indexes and the fuzzy screen compare; local_catalog_id and the rest
// stay empty.
BulkCandidate online_master_row_to_duplicate_candidate(const json& row) {
    BulkCandidate c;
    c.brand = or_default(record_text(row, "brand"), kBulkDefaultBrand);
    c.bag_name = record_text(row, "bag_name");
    c.franchise = record_text(row, "franchise");
    c.character_theme = record_text(row, "character_theme");
    c.exclusive_to = record_text(row, "exclusive_to");
    c.sku = record_text(row, "sku");
    c.upc = record_text(row, "upc");
    return c;
}

std::string bulk_catalogue_normalize(std::string_view text) {
    return normalize_catalog_key_text(text);
}

std::string bulk_catalogue_key(const BulkCandidate& row) {
    return catalog_match_key_from_values(row.bag_name, row.brand, row.franchise,
                                         row.character_theme, row.exclusive_to);
}

// first_of lets a record in local naming (bag_brand, character, exclusive) and one in online
// naming give the same key for the same values.
std::string bulk_catalogue_key(const json& row) {
    return catalog_match_key_from_values(
        record_text(row, "bag_name"), first_of(row, "brand", "bag_brand"),
        record_text(row, "franchise"), first_of(row, "character_theme", "character"),
        first_of(row, "exclusive_to", "exclusive"));
}

// For example "  AB-12 " becomes "ab-12", so codes compare without regard to case or surrounding
// spaces.
std::string bulk_code_key(std::string_view code) {
    return base::to_lower_ascii(base::trim(code));
}

std::vector<CatalogEntry> load_local_catalogue_rows_for_bulk_preview(SQLite::Database& db) {
    return visible_catalog_entries(db);
}

std::vector<BulkCandidate> load_local_bulk_candidates(SQLite::Database& db) {
    std::vector<BulkCandidate> candidates;
    for (const auto& entry : load_local_catalogue_rows_for_bulk_preview(db))
        candidates.push_back(local_catalog_row_to_bulk_candidate(entry));
    return candidates;
}

// The rows are moved in; every position stored in the maps is an index into indexes.rows.
BulkDuplicateIndexes local_catalogue_duplicate_indexes(std::vector<BulkCandidate> rows) {
    BulkDuplicateIndexes indexes;
    indexes.rows = std::move(rows);
    for (size_t i = 0; i < indexes.rows.size(); ++i) index_row(indexes, i);
    return indexes;
}

void add_to_bulk_duplicate_indexes(BulkDuplicateIndexes& indexes, BulkCandidate row) {
    indexes.rows.push_back(std::move(row));
    // Indexed at its new last position, so later lookups in the same run find it.
    index_row(indexes, indexes.rows.size() - 1);
}

// A record matching on several keys appears once, at the place its first match gave it; for
// example a record sharing both SKU and UPC with the row is listed from the SKU lookup only.
std::vector<size_t> bulk_duplicate_matches(const BulkDuplicateIndexes& indexes,
                                           const BulkCandidate& row) {
    std::vector<size_t> out;
    auto take = [&](const std::unordered_map<std::string, std::vector<size_t>>& index,
                    const std::string& key) {
        if (key.empty()) return;
        auto found = index.find(key);
        if (found == index.end()) return;
        for (size_t position : found->second)
            if (std::find(out.begin(), out.end(), position) == out.end()) out.push_back(position);
    };
    take(indexes.by_sku, bulk_code_key(row.sku));
    take(indexes.by_upc, bulk_code_key(row.upc));
    take(indexes.by_key, bulk_catalogue_key(row));
    return out;
}

bool online_master_record_exists_locally(const json& online_row,
                                         const BulkDuplicateIndexes& indexes) {
    // Unlike bulk_duplicate_matches, this stops at the first key found and returns no positions.
    const BulkCandidate shape = online_master_row_to_duplicate_candidate(online_row);
    return in_index(indexes.by_sku, bulk_code_key(shape.sku)) ||
           in_index(indexes.by_upc, bulk_code_key(shape.upc)) ||
           in_index(indexes.by_key, bulk_catalogue_key(shape));
}

// Either test suffices: the notes marker alone, or together an id from 1 to 5, a starter name, a
// blank source URL and a blank image file name. An id that does not parse as a whole number fails
// the second test.
bool is_starter_seed_catalogue_row(const BulkCandidate& row) {
    if (base::to_lower_ascii(row.rarity_notes).find("starter seed row") != std::string::npos)
        return true;
    const auto id = base::parse_whole_number(row.local_catalog_id);
    // For example id 6 with a starter name is a seed only if its notes carry the marker.
    if (!id || *id < 1 || *id > 5) return false;
    const std::string name = base::to_lower_ascii(base::trim(row.bag_name));
    const bool starter_name =
        std::any_of(std::begin(kStarterSeedNames), std::end(kStarterSeedNames),
                    [&](const char* seed) { return name == seed; });
    return starter_name && base::trim(row.source_url).empty() &&
           base::trim(row.image_filename).empty();
}

}  // namespace quorlin::online

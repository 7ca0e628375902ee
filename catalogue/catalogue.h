#pragma once
// The local catalogue `bag_catalog.db`: a reference list of bag designs, kept apart from every
// collection. Its entries, the search and browse queries and the coverage statistics.
//
// Every function here takes a connection the caller opened with get_catalog_connection after
// the catalogue ensure step (ensure_catalogue_tables in store/schema.h); nothing is cached.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

namespace quorlin {

// The four statuses that take an entry out of search, browse and the option lists. An entry
// without a status is not hidden.
inline constexpr const char* kHiddenCatalogStatuses[] = {"rejected", "duplicate", "merged",
                                                         "deleted"};
// The franchise filter value of entries without a franchise, and the brand filter value of
// entries without a brand.
inline constexpr const char* kUncategorizedValue = "__uncategorized__";
inline constexpr const char* kUnspecifiedBrandValue = "__unspecified__";

// One row of `catalog_bags`, read by column name (a missing value reads as "").
struct CatalogEntry {
    long long catalog_id = 0;
    std::string bag_name;
    std::string bag_brand;
    std::string franchise;
    std::string character;
    std::string item_type;
    std::string exclusive;
    std::string sku;
    std::string upc;
    std::string release_year;
    std::string msrp;
    std::string estimated_value;
    std::string rarity_notes;
    std::string source_url;
    std::string image_filename;
    std::string catalog_status;
    long long public_visible = 1;
    std::string created_at;
    std::string updated_at;
    std::string aliases;
    std::string variant_notes;
    std::string review_flag;
    std::string merged_from;
    std::string source_inventory_id;
};

// A new connection to the catalogue file. Run the catalogue ensure step first.
SQLite::Database get_catalog_connection();

std::optional<CatalogEntry> get_catalog_bag(SQLite::Database& db, long long catalog_id);

// Every entry that is not hidden, in catalog_id order.
std::vector<CatalogEntry> visible_catalog_entries(SQLite::Database& db);

// The search and its filters, each already trimmed; a search is active when any is non-empty.
struct CatalogQuery {
    std::string q;
    std::string brand;      // kUnspecifiedBrandValue: entries without a brand
    std::string franchise;  // kUncategorizedValue: entries without a franchise
    std::string character;
    bool active() const {
        return !q.empty() || !brand.empty() || !franchise.empty() || !character.empty();
    }
};

inline constexpr int kCatalogSearchLimit = 300;

// Entries that are not hidden and match every given condition: the query (lower-cased) found in
// the name, franchise, character, exclusive, SKU, item type or aliases, as plain text (a "%" or
// "_" matches itself); brand, franchise and character equal to the filter once both are trimmed,
// so every entry a browse link counts is listed by it. Ordered by franchise, character and name,
// at most kCatalogSearchLimit.
std::vector<CatalogEntry> search_catalog(SQLite::Database& db, const CatalogQuery& query);

struct BrowseGroup {
    std::string label;
    std::string value;  // the filter value that lists exactly this group
    long long count = 0;
};

struct CatalogCount {
    std::string label;
    long long count = 0;
};

struct CatalogStats {
    long long total_entries = 0;
    long long visible_entries = 0;
    long long local_only = 0;
    long long approved = 0;
    long long pending_review = 0;
    long long unique_brands = 0;
    long long unique_franchises = 0;
    long long unique_characters = 0;
    long long retailer_exclusives = 0;
    long long possible_duplicates = 0;
    long long missing_images = 0;
    long long missing_year = 0;
    long long missing_franchise = 0;
    long long missing_character = 0;
    long long missing_estimated_value = 0;
    long long missing_sku = 0;
    std::vector<CatalogCount> top_franchises;  // 15 at most
    std::vector<CatalogCount> top_brands;      // 10 at most
};

// Everything the landing page and the statistics page show about the catalogue as a whole,
// gathered in one pass over the entries: the statistics (over every entry, hidden ones
// included), the option lists of the search form and the browse groups (over entries that are
// not hidden).
struct CatalogOverview {
    CatalogStats stats;
    std::vector<std::string> brands;  // distinct non-blank stored values, byte order
    std::vector<std::string> franchises;
    std::vector<std::string> characters;
    std::vector<BrowseGroup> franchise_groups;  // by label, "Uncategorized" last
    std::vector<BrowseGroup> brand_groups;      // by label
    // The entries the cleanup list shows: missing an image, year, franchise, character or
    // estimated value, the most recently changed first.
    std::vector<long long> cleanup_ids;
};

inline constexpr size_t kFranchiseCardLimit = 120;
inline constexpr size_t kBrandLinkLimit = 24;
inline constexpr size_t kCleanupRowLimit = 50;

CatalogOverview get_catalog_overview(SQLite::Database& db,
                                     size_t franchise_card_limit = kFranchiseCardLimit);

struct CleanupRow {
    long long catalog_id = 0;
    std::string bag_name;
    std::string franchise;
    std::string character;
    std::string estimated_value;
    std::string release_year;
    std::string image_filename;
};

// The rows of the overview's cleanup list, in its order (at most kCleanupRowLimit).
std::vector<CleanupRow> get_catalog_cleanup_rows(SQLite::Database& db,
                                                 const CatalogOverview& overview);

// The community catalogue notice, as one text; its paragraphs as the page shows them.
std::string catalog_disclaimer_text();
const std::vector<std::string>& catalog_disclaimer_paragraphs();

}  // namespace quorlin

// The tables of the local catalogue `bag_catalog.db`: catalogue entries and the local review
// queue. The catalogue lives in its own file beside the collections, never inside one.

#include "base/database.h"
#include "ground/data_folder.h"
#include "store/schema.h"
#include "store/table_upkeep.h"

namespace quorlin {

namespace {

constexpr Added later = Added::later;

// Entries are read by position as well as by name, so this order is part of the file format:
// the nineteen columns of the first layout, then the five added later, in the order they came.
const ColumnSpec kCatalogBags[] = {
    {"catalog_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"bag_name", "TEXT NOT NULL"},
    {"bag_brand", "TEXT DEFAULT 'Loungefly'"},
    {"franchise", "TEXT DEFAULT ''"},
    {"character", "TEXT DEFAULT ''"},
    {"item_type", "TEXT DEFAULT 'Mini Backpack'"},
    {"exclusive", "TEXT DEFAULT ''"},
    {"sku", "TEXT DEFAULT ''"},
    {"upc", "TEXT DEFAULT ''"},
    {"release_year", "TEXT DEFAULT ''"},
    {"msrp", "TEXT DEFAULT ''"},
    {"estimated_value", "TEXT DEFAULT ''"},
    {"rarity_notes", "TEXT DEFAULT ''"},
    {"source_url", "TEXT DEFAULT ''"},
    {"image_filename", "TEXT DEFAULT ''"},
    {"catalog_status", "TEXT DEFAULT 'approved'"},
    {"public_visible", "INTEGER DEFAULT 1"},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"aliases", "TEXT DEFAULT ''", later},
    {"variant_notes", "TEXT DEFAULT ''", later},
    {"review_flag", "TEXT DEFAULT ''", later},
    {"merged_from", "TEXT DEFAULT ''", later},
    {"source_inventory_id", "TEXT DEFAULT ''", later},
};

const ColumnSpec kCatalogSubmissions[] = {
    {"submission_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"bag_name", "TEXT NOT NULL"},
    {"bag_brand", "TEXT DEFAULT 'Loungefly'"},
    {"franchise", "TEXT DEFAULT ''"},
    {"character", "TEXT DEFAULT ''"},
    {"item_type", "TEXT DEFAULT 'Mini Backpack'"},
    {"exclusive", "TEXT DEFAULT ''"},
    {"sku", "TEXT DEFAULT ''"},
    {"upc", "TEXT DEFAULT ''"},
    {"release_year", "TEXT DEFAULT ''"},
    {"msrp", "TEXT DEFAULT ''"},
    {"estimated_value", "TEXT DEFAULT ''"},
    {"rarity_notes", "TEXT DEFAULT ''"},
    {"source_url", "TEXT DEFAULT ''"},
    {"image_filename", "TEXT DEFAULT ''"},
    {"submitter_name", "TEXT DEFAULT ''"},
    {"submitter_notes", "TEXT DEFAULT ''"},
    {"review_status", "TEXT DEFAULT 'pending'"},
    {"reviewer_notes", "TEXT DEFAULT ''"},
    {"reviewed_at", "TEXT DEFAULT ''"},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
};

const TableSpec kCatalogueTables[] = {
    {"catalog_bags", kCatalogBags},
    {"catalog_submissions", kCatalogSubmissions},
};

}  // namespace

void ensure_catalogue_tables() {
    std::error_code error;
    fs::create_directories(data_folder(), error);
    fs::create_directories(catalog_images_folder(), error);
    SQLite::Database db = base::open_database(catalog_db_file());
    upkeep_when_needed(
        db, [](SQLite::Database& db) { return tables_are_current(db, kCatalogueTables, {}); },
        [](SQLite::Database& db) { bring_tables_up_to_date(db, kCatalogueTables, {}); });
}

}  // namespace quorlin

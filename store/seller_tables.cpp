// The seller, restore and sales tables of a collection file: shows and what they hold, bottom
// bags, show templates, restore points, the activity log and the Facebook sales lists.

#include "store/schema.h"
#include "store/table_upkeep.h"

namespace quorlin {

namespace {

// Short alias so that each column added to older files reads as `later` in the lists below. A
// column tagged later is one that the check requires and the upkeep adds with
// add_column_if_missing.
constexpr Added later = Added::later;

// When an older shows table gains a later column, its existing rows take the column's default. For
// example, show_status reads 'Planning' and target_spots reads 0.
const ColumnSpec kShows[] = {
    {"show_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"show_name", "TEXT NOT NULL"},
    {"show_date", "TEXT"},
    {"platform", "TEXT DEFAULT 'Whatnot'"},
    {"notes", "TEXT"},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"show_status", "TEXT DEFAULT 'Planning'", later},
    {"gross_sales", "TEXT DEFAULT ''", later},
    {"platform_fees", "TEXT DEFAULT ''", later},
    {"shipping_cost", "TEXT DEFAULT ''", later},
    {"completed_at", "TEXT", later},
    {"template_id", "INTEGER", later},
    {"target_spots", "INTEGER DEFAULT 0", later},
    {"target_bottom", "INTEGER DEFAULT 0", later},
    {"target_hits", "INTEGER DEFAULT 0", later},
    {"target_grails", "INTEGER DEFAULT 0", later},
    {"target_revenue", "TEXT DEFAULT ''", later},
    {"target_floor_price", "TEXT DEFAULT ''", later},
    {"target_ceiling_price", "TEXT DEFAULT ''", later},
};

// Untagged columns such as added_at and inventory_deducted are assumed to be present in any
// existing table, because the check looks only at columns tagged later.
const ColumnSpec kShowItems[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"show_id", "INTEGER NOT NULL"},
    {"bag_id", "TEXT NOT NULL"},
    {"starting_bid", "TEXT", later},
    {"buy_it_now_price", "TEXT", later},
    {"show_notes", "TEXT", later},
    {"quantity", "INTEGER DEFAULT 1", later},
    {"sort_order", "INTEGER DEFAULT 0", later},
    {"added_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"inventory_deducted", "INTEGER DEFAULT 0", later},
};

// quantity defaults to 1. The repairs below treat a blank or missing count as 1 but leave a 0 as
// it is.
const ColumnSpec kBottomBags[] = {
    {"bottom_bag_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"title", "TEXT NOT NULL"},
    {"brand", "TEXT DEFAULT ''"},
    {"condition", "TEXT DEFAULT ''"},
    {"quantity", "INTEGER DEFAULT 1", later},
    {"estimated_value", "TEXT DEFAULT ''", later},
    {"storage_location", "TEXT DEFAULT ''", later},
    {"notes", "TEXT DEFAULT ''", later},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
};

// Mirrors show_items, but it points at a bottom bag by its integer bottom_bag_id rather than by
// the text bag_id.
const ColumnSpec kShowBottomItems[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"show_id", "INTEGER NOT NULL"},
    {"bottom_bag_id", "INTEGER NOT NULL"},
    {"quantity", "INTEGER DEFAULT 1", later},
    {"starting_bid", "TEXT", later},
    {"buy_it_now_price", "TEXT", later},
    {"show_notes", "TEXT", later},
    {"sort_order", "INTEGER DEFAULT 0", later},
    {"added_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"inventory_deducted", "INTEGER DEFAULT 0", later},
};

// is_default is tagged separately, so the seller upkeep writes it into a newly created table but
// never adds it to an older one. ensure_show_template_columns does that, with the same definition,
// and the two must stay matching.
const ColumnSpec kShowTemplates[] = {
    {"template_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"template_name", "TEXT NOT NULL"},
    {"description", "TEXT DEFAULT ''"},
    {"target_spots", "INTEGER DEFAULT 0"},
    {"target_bottom", "INTEGER DEFAULT 0"},
    {"target_hits", "INTEGER DEFAULT 0"},
    {"target_grails", "INTEGER DEFAULT 0"},
    {"target_revenue", "TEXT DEFAULT ''"},
    {"target_floor_price", "TEXT DEFAULT ''"},
    {"target_ceiling_price", "TEXT DEFAULT ''"},
    {"notes", "TEXT DEFAULT ''"},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"is_default", "INTEGER NOT NULL DEFAULT 0", Added::separately},
};

// Every column is present from creation, so for an existing table the check only asks that the
// table exist.
const ColumnSpec kRestorePoints[] = {
    {"restore_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"label", "TEXT NOT NULL"},
    {"backup_filename", "TEXT NOT NULL"},
    {"action_type", "TEXT DEFAULT ''"},
    {"details", "TEXT DEFAULT ''"},
    {"related_show_id", "INTEGER"},
    {"related_bag_id", "TEXT DEFAULT ''"},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
};

// As with restore points, only the table's existence is checked.
const ColumnSpec kActivityLog[] = {
    {"activity_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"action_type", "TEXT NOT NULL"},
    {"details", "TEXT DEFAULT ''"},
    {"related_show_id", "INTEGER"},
    {"related_bag_id", "TEXT DEFAULT ''"},
    {"restore_id", "INTEGER"},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
};

// Later columns carry defaults, so older lists read as 'Draft', 'compact' and with prices
// including shipping once these columns are added.
const ColumnSpec kFacebookSalesLists[] = {
    {"fb_list_id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"list_name", "TEXT NOT NULL"},
    {"seller_name", "TEXT DEFAULT ''"},
    {"group_name", "TEXT DEFAULT ''"},
    {"list_date", "TEXT DEFAULT ''"},
    {"shipping_text", "TEXT DEFAULT ''"},
    {"price_includes_shipping", "INTEGER DEFAULT 1", later},
    {"notes", "TEXT DEFAULT ''"},
    {"list_status", "TEXT DEFAULT 'Draft'", later},
    {"banner_image", "TEXT DEFAULT ''", later},
    {"layout_mode", "TEXT DEFAULT 'compact'", later},
    {"sale_headline", "TEXT DEFAULT 'BAGS FOR SALE'", later},
    {"created_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
};

// Later columns default to empty text, 'Available', quantity 1 and sort_order 0 for rows that
// existed before them.
const ColumnSpec kFacebookSalesItems[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"fb_list_id", "INTEGER NOT NULL"},
    {"bag_id", "TEXT NOT NULL"},
    {"source_bag_id", "TEXT DEFAULT ''", later},
    {"original_status", "TEXT DEFAULT ''", later},
    {"original_sales_location", "TEXT DEFAULT ''", later},
    {"quantity", "INTEGER DEFAULT 1", later},
    {"sale_price", "TEXT DEFAULT ''", later},
    {"shipping_price", "TEXT DEFAULT ''", later},
    {"item_notes", "TEXT DEFAULT ''", later},
    {"item_status", "TEXT DEFAULT 'Available'", later},
    {"sort_order", "INTEGER DEFAULT 0", later},
    {"added_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
};

// The check and the upkeep both walk this list in this order. A constraint is written only into
// CREATE TABLE IF NOT EXISTS, so a table that already exists never gains it.
const TableSpec kSellerTables[] = {
    {"shows", kShows},
    {"show_items", kShowItems, "UNIQUE(show_id, bag_id)"},
    {"bottom_bags", kBottomBags},
    {"show_bottom_items", kShowBottomItems, "UNIQUE(show_id, bottom_bag_id)"},
    {"show_templates", kShowTemplates},
    {"restore_points", kRestorePoints},
    {"activity_log", kActivityLog},
    {"facebook_sales_lists", kFacebookSalesLists},
    {"facebook_sales_items", kFacebookSalesItems, "UNIQUE(fb_list_id, bag_id)"},
};

// Quantities may be stored as text by older versions: blank text counts as missing.
const RepairSpec kSellerRepairs[] = {
    {"shows", "show_status = 'Planning'",
     "show_status IS NULL OR TRIM(show_status, ' \t\r\n') = ''"},
    {"show_items", "quantity = 1",
     "quantity IS NULL OR TRIM(quantity, ' \t\r\n') = '' OR "
     "(typeof(quantity) IN ('integer', 'real') AND quantity < 1)"},
    {"show_bottom_items", "quantity = 1",
     "quantity IS NULL OR TRIM(quantity, ' \t\r\n') = '' OR "
     "(typeof(quantity) IN ('integer', 'real') AND quantity < 1)"},
    {"bottom_bags", "quantity = 1", "quantity IS NULL OR TRIM(quantity, ' \t\r\n') = ''"},
    // A bottom bag that reservations used up keeps 0: turning it back into 1 on every open would
    // offer a bag the seller no longer has. Only an impossible negative count is floored.
    {"bottom_bags", "quantity = 0", "typeof(quantity) IN ('integer', 'real') AND quantity < 0"},
};

// A one-table list, so ensure_show_template_columns can create a missing show_templates table in
// its full seller layout without touching the other tables.
const TableSpec kTemplateTables[] = {{"show_templates", kShowTemplates}};

}  // namespace

// The check reads each table's columns and runs one EXISTS query per repair. Only a failed check
// leads to the write lock and the full upkeep, which changes only what is missing. For example, a
// show_items quantity of '' becomes 1, a bottom_bags quantity of -2 becomes 0, and one of 0 stays
// 0.
void ensure_seller_tables(SQLite::Database& db) {
    upkeep_when_needed(
        db,
        [](SQLite::Database& db) { return tables_are_current(db, kSellerTables, kSellerRepairs); },
        [](SQLite::Database& db) { bring_tables_up_to_date(db, kSellerTables, kSellerRepairs); });
}

void ensure_show_template_columns(SQLite::Database& db) {
    upkeep_when_needed(
        db,
        [](SQLite::Database& db) {
            // A missing table reads as no columns, so it also fails this check.
            return get_table_columns(db, "show_templates").contains("is_default");
        },
        [](SQLite::Database& db) {
            // The table is created first, so the ALTER below always has a table to change. In a
            // table created just now, is_default already exists and the add does nothing.
            bring_tables_up_to_date(db, kTemplateTables, {});
            // Existing template rows take the default 0, so none is marked default after the
            // upgrade.
            add_column_if_missing(db, "show_templates", "is_default", "INTEGER NOT NULL DEFAULT 0");
        });
}

}  // namespace quorlin

#pragma once
// The owner of the `bags` row. Every read and write of a collection's bag rows outside the schema
// upkeep goes through here: the columns a row has, the status words, which rows are sold, the two
// readings of a quantity, the default brand, and the moves that take units from one row and put
// them into another (the split rows of shows and sales lists).
//
// New code that touches bags calls these functions and writes no SQL on `bags` of its own: the
// rules below are the ones every page, move and figure agrees on, and a second copy would drift.
//
// Nothing here commits: moves run inside the caller's transaction.

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/collection_figures.h"

namespace quorlin {

// ---- Columns ----

// What a split row (units taken out of a row for a show or a sales list) takes of a column.
enum class SplitCopy {
    copied,          // the source's value
    copied_or_zero,  // the source's value, NULL as 0
    copied_or_now,   // the source's value, NULL as the current local time
    own,             // set by the split itself (ID, status, quantity, notes, catalogue source)
    not_copied,      // left empty (the sale date: the units are not sold)
};

struct BagColumn {
    const char* name;
    SplitCopy split;
};

// Every column of a bag row, in the order of the page's bag rows. A new column is one line here
// (and one in the inventory's form and view table, which follows this order).
inline constexpr BagColumn kBagColumns[] = {
    {"bag_id", SplitCopy::own},
    {"bag_name", SplitCopy::copied},
    {"bag_brand", SplitCopy::copied},
    {"franchise", SplitCopy::copied},
    {"character", SplitCopy::copied},
    {"exclusive", SplitCopy::copied},
    {"condition", SplitCopy::copied},
    {"purchase_price", SplitCopy::copied},
    {"estimated_value", SplitCopy::copied},
    {"storage_location", SplitCopy::copied},
    {"notes", SplitCopy::own},
    {"status", SplitCopy::own},
    {"quantity", SplitCopy::own},
    {"date_added", SplitCopy::copied},
    {"date_sold", SplitCopy::not_copied},
    {"sale_price", SplitCopy::copied},
    {"sales_location", SplitCopy::copied},
    {"image_filename", SplitCopy::copied},
    {"catalog_id", SplitCopy::copied},
    {"catalog_match_status", SplitCopy::copied},
    {"catalog_source", SplitCopy::own},
    {"catalog_last_sync", SplitCopy::copied_or_now},
    {"is_grail", SplitCopy::copied_or_zero},
};

// The name of a column of kBagColumns; in a constant expression an unknown name fails to compile.
constexpr const char* bag_column(std::string_view name) {
    for (const BagColumn& column : kBagColumns)
        if (name == column.name) return column.name;
    throw "not a column of bags";
}

// ---- Statuses and brand ----

inline constexpr const char* kStatusPersonal = "Personal Collection";
inline constexpr const char* kStatusInventory = "General Inventory";
inline constexpr const char* kStatusListed = "Listed / In Store";
inline constexpr const char* kStatusFacebook = "Facebook Listed";
inline constexpr const char* kStatusShow = "Reserved For Show";
inline constexpr const char* kStatusSold = kSoldStatus;
inline constexpr std::array<const char*, 6> kBagStatuses = {
    kStatusPersonal, kStatusInventory, kStatusListed, kStatusFacebook, kStatusShow, kStatusSold};

// A status as the seller tools compare it: trimmed, in any case (old files and hand edits write
// "sold" or " Sold "). A sold row never offers units, wherever units move or are offered;
// is_sold_status_any_case (store/collection_figures.h) is that test.
bool has_status(std::string_view status, std::string_view word);

inline constexpr const char* kDefaultBrand = "Loungefly";
// The brand a row shows and sends: the stored brand as it stands, or "Loungefly" when it is empty
// or only blanks.
std::string brand_or_default(std::string_view brand);

// ---- Quantities ----
//
// A stored quantity is read one of two ways, each named for its meaning
// (store/collection_figures.h): parse_quantity, the pieces a row counts for in the bag lists (at
// least one), and units_on_hand, the units it holds for moves and offers (none at zero or below).
// "2.9" is 2 in both.

// Adds without running past what an integer column holds; quantities typed by hand can be huge.
long long add_units(long long a, long long b);

// ---- Reading rows ----

enum class BagRowSet {
    all,     // every row, in bag ID order
    active,  // the active view: not exactly "Sold", quantity (empty as 1) above 0
    sold,    // the sold view: status exactly "Sold"
};
// Reads every column of kBagColumns, by name, for each row of `set`.
void read_bag_rows(SQLite::Database& db, BagRowSet set,
                   const std::function<void(SQLite::Statement&)>& each);
// The same for one row; false when there is none.
bool read_bag_row(SQLite::Database& db, const std::string& bag_id,
                  const std::function<void(SQLite::Statement&)>& read);
// The rows of these IDs (each once; IDs without a row are skipped), every column by name.
void read_bag_rows_by_id(SQLite::Database& db, const std::vector<std::string>& bag_ids,
                         const std::function<void(SQLite::Statement&)>& each);
// The columns `names` of every row, for a lean read over a whole collection: in bag ID order, or
// in the order the rows were stored (`stored_order`).
void read_bag_columns(SQLite::Database& db, std::initializer_list<const char*> names,
                      const std::function<void(SQLite::Statement&)>& each,
                      bool stored_order = false);

// A row of the active view: status not exactly "Sold", holding units (an empty quantity as 1).
bool in_active_view(std::string_view status, const SQLite::Column& quantity);
// The rows a show or a sales list may offer: not sold (any case) and holding units.
bool offers_units(std::string_view status, const SQLite::Column& quantity);
// A row still to be linked to the online catalogue: named, without a catalogue id, holding
// units. The link page proposes links for exactly these rows, and the collection page counts
// them in its prompt, so the two never disagree.
bool awaits_catalogue_link(std::string_view name, std::string_view catalog_id,
                           const SQLite::Column& quantity);
// How many rows of the collection await a catalogue link.
long long count_bags_awaiting_link(SQLite::Database& db);

// ---- Writing rows ----

// Inserts a row: `bind` binds the value of column i (0-based, kBagColumns order) at index i + 1.
// The statement is kept for the caller to run again (a clashing ID takes the next number).
SQLite::Statement prepare_bag_insert(SQLite::Database& db);
// Updates the columns `names` and updated_at of one row: values bound at 1..n, then the time and
// the ID by the function itself. Prepared for the caller to bind.
SQLite::Statement prepare_bag_update(SQLite::Database& db, const std::vector<std::string>& names);
// Binds updated_at and the row's ID after the n values of a prepare_bag_update statement.
void bind_bag_update_key(SQLite::Statement& update, int values, const std::string& bag_id);

// The highest-numbered "LF-" ID, ranked by the number after "LF-" (leading digits, as SQLite
// casts), ties by the ID text; with `plain_only` only IDs with one hyphen (no split rows).
std::optional<std::string> highest_lf_bag_id(SQLite::Database& db, bool plain_only);
// IDs held by more than one row, with their row counts, in ID order (blank IDs aside).
std::vector<std::pair<std::string, long long>> duplicate_bag_ids(SQLite::Database& db);

// One text column of one row (NULL as empty), or nothing when there is no such row.
std::optional<std::string> read_bag_text(SQLite::Database& db, const std::string& bag_id,
                                         const char* column);

// The first row linked to a catalogue entry: in bag ID order, or in stored order
// (`stored_order`); with `unsold_only` a row whose status is exactly "Sold" is passed over.
struct CatalogueLinkedRow {
    std::string bag_id;
    std::string bag_name;
};
std::optional<CatalogueLinkedRow> first_bag_linked_to(SQLite::Database& db,
                                                      const std::string& catalog_id,
                                                      bool unsold_only, bool stored_order);

// Links a row to a catalogue entry: its catalogue id, match status and source, the sync time
// and updated_at now.
void write_catalogue_link(SQLite::Database& db, const std::string& bag_id,
                          const std::string& catalog_id, const std::string& match_status,
                          const std::string& source);

// The status of a row, or nothing when there is no such row.
std::optional<std::string> read_bag_status(SQLite::Database& db, const std::string& bag_id);
void delete_bag_row(SQLite::Database& db, const std::string& bag_id);

// ---- Moving units ----

// One row as far as moving its units goes.
struct StockRow {
    std::string bag_id;
    std::string status;
    std::string sales_location;
    long long units = 0;  // units_on_hand of its quantity; 0 for a sold row
};
// The row, or nothing when there is no such bag.
std::optional<StockRow> read_stock_row(SQLite::Database& db, const std::string& bag_id);
// Writes a row's quantity (never below 0) and refreshes updated_at; nothing for a missing row.
void set_units(SQLite::Database& db, const std::string& bag_id, long long units);
// Writes a row's quantity and status together.
void set_units_and_status(SQLite::Database& db, const std::string& bag_id, long long units,
                          const std::string& status);
// Writes a row's status and sales location (a row listed whole, or given back).
void set_status_and_location(SQLite::Database& db, const std::string& bag_id,
                             const std::string& status, const std::string& sales_location);
// An older show item's row stops being reserved: "Reserved For Show" becomes general inventory.
void release_reserved_row(SQLite::Database& db, const std::string& bag_id);
// A sale: status "Sold", the sale date today and `sale_price`, the quantity kept.
void mark_row_sold(SQLite::Database& db, const std::string& bag_id, const std::string& sale_price);
// A show's sale: status "Sold"; a sale date already there stays, else today.
void mark_row_sold_keeping_date(SQLite::Database& db, const std::string& bag_id);
// A sale undone: the row takes `status` back and loses its sale date.
void mark_row_unsold(SQLite::Database& db, const std::string& bag_id, const std::string& status);

// A new row split off `source_bag_id` under `split_bag_id`: it takes every column kBagColumns
// marks as copied (its catalogue source becomes "inherited:<source>" when the source is linked),
// `status` and `quantity`, and its notes are `notes_prefix` followed by the source's notes. False
// when the source row is missing (nothing is written).
struct SplitRow {
    std::string source_bag_id;
    std::string split_bag_id;
    long long quantity = 0;
    std::string status;
    std::string notes_prefix;
};
bool insert_split_row(SQLite::Database& db, const SplitRow& split);

// The same row operations with their statements prepared once, for a move over hundreds of
// rows (a large reservation), which would otherwise prepare them again for every bag.
class StockStatements {
  public:
    explicit StockStatements(SQLite::Database& db);
    std::optional<StockRow> read(const std::string& bag_id);
    void set_units(const std::string& bag_id, long long units);
    void set_units_and_status(const std::string& bag_id, long long units,
                              const std::string& status);
    void set_units_status_and_location(const std::string& bag_id, long long units,
                                       const std::string& status,
                                       const std::string& sales_location);
    bool insert_split_row(const SplitRow& split);

  private:
    SQLite::Statement read_;
    SQLite::Statement set_units_;
    SQLite::Statement set_both_;
    SQLite::Statement set_all_;
    SQLite::Statement insert_;
};

}  // namespace quorlin

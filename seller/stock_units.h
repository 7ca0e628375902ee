#pragma once
// The stock rules every seller tool shares: how many units a row can give, and the split row
// that holds units taken out of an inventory row for a show or a sales list.
//
// A seller's stock is money: every move here takes units from one row and puts exactly as many
// into another, inside the caller's transaction. Nothing here commits.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>

#include "store/collection_figures.h"

namespace quorlin {

// A sold unit must never come back on sale, and old files and hand edits write "Sold" in any
// case: every stock rule here tests with is_sold_status_any_case (store/collection_figures.h).

// The units a stored quantity offers: its whole number (decimals truncated); zero or below
// offers none; a blank or unreadable quantity counts as 1 (a row the user never gave a number).
long long available_units(const SQLite::Column& quantity);
long long available_units(std::string_view quantity);

// Adds without running past what an integer column holds; quantities typed by hand can be huge.
long long add_units(long long a, long long b);

// One `bags` row as far as moving its units goes.
struct StockRow {
    std::string bag_id;
    std::string status;
    long long units = 0;  // available_units of its quantity; 0 for a Sold row
};
// The row, or nothing when there is no such bag.
std::optional<StockRow> read_stock_row(SQLite::Database& db, const std::string& bag_id);
// Writes a row's quantity (never below 0) and refreshes updated_at; nothing for a missing row.
void set_units(SQLite::Database& db, const std::string& bag_id, long long units);
// Writes a row's quantity and status together.
void set_units_and_status(SQLite::Database& db, const std::string& bag_id, long long units,
                          const std::string& status);
void delete_bag_row(SQLite::Database& db, const std::string& bag_id);
// A sale: status "Sold", the sale date today and `sale_price`, the quantity kept.
void mark_row_sold(SQLite::Database& db, const std::string& bag_id, const std::string& sale_price);
// A sale undone: the row takes `status` back and loses its sale date.
void mark_row_unsold(SQLite::Database& db, const std::string& bag_id, const std::string& status);

// A new row split off `source_bag_id` under `split_bag_id`: it copies the source's design,
// prices, storage, image, dates and catalogue link (its catalogue source becomes
// "inherited:<source>" when the source is linked), takes `status` and `quantity`, and its notes
// are `notes_prefix` followed by the source's notes. The sale date is not copied. False when
// the source row is missing (nothing is written).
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
    bool insert_split_row(const SplitRow& split);

  private:
    SQLite::Statement read_;
    SQLite::Statement set_units_;
    SQLite::Statement set_both_;
    SQLite::Statement insert_;
};

}  // namespace quorlin

#pragma once
// Moving units into and out of shows. Each move runs in one IMMEDIATE transaction that reads the
// units it draws on inside it, so two tabs cannot reserve the same units, and a failure part way
// leaves every row as it was. Restore points and activity entries belong to the caller: a
// restore point is taken before the move, outside its transaction.
//
// What holds at every step: for each inventory bag, the units of its row plus those of the rows
// split off it for shows stay the same (completing a show only turns reserved units into sold
// ones); a bottom bag's units plus those placed in shows stay the same; every deducted item has
// its split row holding the item's quantity; and a row marked Sold never comes back on sale.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

namespace quorlin {

// What a move did, in the user's words.
struct MoveOutcome {
    bool show_found = true;
    long long units = 0;  // units moved
    std::string message;
};

// One bag the show page asked for, with its quantity field as posted (absent: nothing).
struct ReserveRequest {
    std::string id;
    std::optional<std::string> quantity;
};

// Reserves units of collection bags: each draws at most what its row offers (Sold rows offer
// none) into the show's split row and item. A bag drawn from another show's split row leaves
// that show's item by as many units.
MoveOutcome reserve_collection_bags(SQLite::Database& db, long long show_id,
                                    const std::vector<ReserveRequest>& requests);
MoveOutcome reserve_bottom_bags(SQLite::Database& db, long long show_id,
                                const std::vector<ReserveRequest>& requests);

struct ItemChange {
    std::optional<std::string> quantity;
    std::string starting_bid;
    std::string buy_it_now_price;
    std::string show_notes;
};
MoveOutcome update_show_item(SQLite::Database& db, long long show_id, const std::string& bag_id,
                             const ItemChange& change);
MoveOutcome remove_show_item(SQLite::Database& db, long long show_id, const std::string& bag_id);
MoveOutcome update_show_bottom_item(SQLite::Database& db, long long show_id,
                                    long long bottom_bag_id, const ItemChange& change);
MoveOutcome remove_show_bottom_item(SQLite::Database& db, long long show_id,
                                    long long bottom_bag_id);

// Takes every not yet deducted unit of the show out of active stock; for a completed show also
// marks the show's rows Sold. Running it twice moves nothing the second time.
MoveOutcome reconcile_show_inventory(SQLite::Database& db, long long show_id);

// Deletes the show with its items. An unfinished show gives its units back first (never those
// of a Sold row); a completed show's rows stay as sold history.
MoveOutcome delete_show(SQLite::Database& db, long long show_id);

}  // namespace quorlin

/*
 * Moves units between stock and shows, each public call inside one IMMEDIATE SQLite transaction
 * that is committed only at its end, so an early return or a throw rolls back every change made so
 * far. Collection items reserve units by splitting them off a source inventory row into a per-show
 * split row named by make_show_reserved_bag_id; bottom items draw down a bottom bag's quantity.
 * The inventory_deducted flag says whether an item has already taken its units out of stock:
 * reserving sets it, updating and removing respect it, and reconcile_show_inventory takes the
 * units for items that lack it. Rows with a Sold status are never given units or drawn from.
 */
#include "seller/show_moves.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/bag_ids.h"
#include "inventory/bags.h"
#include "inventory/values.h"
#include "seller/shows.h"
#include "store/bag_rows.h"

namespace quorlin {

namespace {

using Tx = SQLite::Transaction;
// IMMEDIATE takes the write lock when the transaction begins, so the rows read to decide a move
// cannot be changed by another writer before this transaction writes.
constexpr auto kImmediate = SQLite::TransactionBehavior::IMMEDIATE;

// Called first in the public calls that take a show ID, so nothing is read or written for a show
// that is gone.
bool show_exists(SQLite::Database& db, long long show_id) {
    SQLite::Statement query(db, "SELECT 1 FROM shows WHERE show_id = ?");
    query.bind(1, static_cast<int64_t>(show_id));
    return query.executeStep();
}

// The outcome every public call returns when its show is missing; the open transaction is left
// uncommitted.
MoveOutcome show_missing() {
    MoveOutcome outcome;
    outcome.show_found = false;
    outcome.message = "Show not found.";
    return outcome;
}

// For example, 1 gives "1 unit" and 0 or 5 give "0 units" and "5 units".
std::string units_text(long long units) {
    return std::to_string(units) + (units == 1 ? " unit" : " units");
}

// ---- Collection items ----

struct ItemRow {
    long long id = 0;
    std::string bag_id;
    long long quantity = 1;
    bool deducted = false;
};

// Returns the show's item for this bag ID, or nothing when the show does not list it. A NULL
// inventory_deducted reads as 0, so only a stored 1 counts as deducted.
std::optional<ItemRow> read_item(SQLite::Database& db, long long show_id,
                                 const std::string& bag_id) {
    SQLite::Statement query(db,
                            "SELECT id, quantity, COALESCE(inventory_deducted, 0) FROM show_items "
                            "WHERE show_id = ? AND bag_id = ?");
    query.bind(1, static_cast<int64_t>(show_id));
    query.bind(2, bag_id);
    if (!query.executeStep()) return std::nullopt;
    ItemRow item;
    item.id = query.getColumn(0).getInt64();
    item.bag_id = bag_id;
    item.quantity = parse_quantity(query.getColumn(1).getString());
    item.deducted = query.getColumn(2).getInt64() == 1;
    return item;
}

// Rows come back in insertion order (ORDER BY id), which is the order reconcile and delete_show
// handle them in.
std::vector<ItemRow> read_items(SQLite::Database& db, long long show_id) {
    SQLite::Statement query(db,
                            "SELECT id, bag_id, quantity, COALESCE(inventory_deducted, 0) "
                            "FROM show_items WHERE show_id = ? ORDER BY id");
    query.bind(1, static_cast<int64_t>(show_id));
    std::vector<ItemRow> items;
    while (query.executeStep()) {
        ItemRow item;
        item.id = query.getColumn(0).getInt64();
        item.bag_id = query.getColumn(1).getString();
        item.quantity = parse_quantity(query.getColumn(2).getString());
        item.deducted = query.getColumn(3).getInt64() == 1;
        items.push_back(std::move(item));
    }
    return items;
}

// Writes the quantity and the deducted flag together; the flag is stored as 0 or 1.
void set_item_quantity(SQLite::Database& db, long long item_id, long long quantity, bool deducted) {
    SQLite::Statement update(
        db, "UPDATE show_items SET quantity = ?, inventory_deducted = ? WHERE id = ?");
    update.bind(1, static_cast<int64_t>(quantity));
    update.bind(2, deducted ? 1 : 0);
    update.bind(3, static_cast<int64_t>(item_id));
    update.exec();
}

void delete_item(SQLite::Database& db, long long item_id) {
    SQLite::Statement remove(db, "DELETE FROM show_items WHERE id = ?");
    remove.bind(1, static_cast<int64_t>(item_id));
    remove.exec();
}

// The notes stored on a new split row; for show 7 and source bag B12 this gives "Reserved for show
// #7 from B12. ", with a trailing space.
std::string split_notes(long long show_id, const std::string& source_bag_id) {
    return "Reserved for show #" + std::to_string(show_id) + " from " + source_bag_id + ". ";
}

// Puts `units` into the show's split row of `source_bag_id`, creating it when missing. False
// when the split row is already sold (those units are history; nothing is added to them).
bool add_to_split_row(SQLite::Database& db, long long show_id, const std::string& source_bag_id,
                      const std::string& split_id, long long units) {
    // An existing unsold split row gets the units added and its status set back to the show
    // status, even if it had been changed.
    if (auto split = read_stock_row(db, split_id)) {
        if (is_sold_status_any_case(split->status)) return false;
        set_units_and_status(db, split_id, add_units(split->units, units), kStatusShow);
        return true;
    }
    // No split row yet: a new one records its source, the units, the show status and the
    // reservation notes.
    return insert_split_row(
        db, {source_bag_id, split_id, units, kStatusShow, split_notes(show_id, source_bag_id)});
}

// Units drawn out of a show's split row (offered to other shows, or posted again by a stale
// page) leave that show's item too, so no item claims units its row no longer holds. An item
// left with none goes, with its empty row.
void take_from_show_items(SQLite::Database& db, const std::string& split_id, long long units) {
    // Only deducted items actually hold the split row's units, so undeducted ones are left alone.
    // The query does not filter by show.
    SQLite::Statement query(db,
                            "SELECT id, quantity FROM show_items WHERE bag_id = ? AND "
                            "inventory_deducted = 1 ORDER BY id");
    query.bind(1, split_id);
    std::vector<std::pair<long long, long long>> items;
    while (query.executeStep())
        items.emplace_back(query.getColumn(0).getInt64(),
                           parse_quantity(query.getColumn(1).getString()));
    // The read is finished and reset before any item is updated or deleted, so the writes do not
    // run while this statement is still stepping through show_items.
    query.reset();
    bool emptied = false;
    // Oldest item first. For example, taking 5 units from items holding 3 and 4 deletes the first
    // and leaves the second with 2.
    for (auto [id, quantity] : items) {
        if (units <= 0) break;
        const long long taken = std::min(units, quantity);
        units -= taken;
        if (taken == quantity) {
            delete_item(db, id);
            emptied = true;
        } else {
            set_item_quantity(db, id, quantity - taken, true);
        }
    }
    // Only checked after an item was deleted: a split row with zero units that is not sold is
    // removed too.
    if (emptied) {
        auto row = read_stock_row(db, split_id);
        if (row && row->units == 0 && !is_sold_status_any_case(row->status))
            delete_bag_row(db, split_id);
    }
}

// Takes one collection item out of its show (the item row itself is deleted by the caller):
// its split row's units go back to their source, never more than the item took and never from
// a Sold row. When the source row is gone (or sold), the split row stays as ordinary stock.
// Returns the units given back.
long long release_item(SQLite::Database& db, const ItemRow& item) {
    // Not a split-row ID: an undeducted item never reserved anything, and a deducted one only had
    // its row marked reserved. Either way no units are counted as returned.
    if (!is_show_reserved_bag_id(item.bag_id)) {
        if (!item.deducted) return 0;
        // An older item that points straight at an inventory row: the row stops being reserved.
        release_reserved_row(db, item.bag_id);
        return 0;
    }
    // With no split row there is nothing to give back.
    auto split = read_stock_row(db, item.bag_id);
    if (!split) return 0;
    if (is_sold_status_any_case(split->status)) return 0;  // sold history stays
    // An undeducted item never took units from its source, so its split row is dropped and nothing
    // is returned.
    if (!item.deducted) {
        delete_bag_row(db, item.bag_id);
        return 0;
    }
    const std::string source_id = source_bag_id_from_show_reserved_bag_id(item.bag_id);
    auto source = read_stock_row(db, source_id);
    // Never more than the item holds. For example, a split row of 5 with an item of 3 returns 3
    // and leaves 2 behind as Inventory; a split row of 2 with an item of 3 returns 2 and deletes
    // the row.
    const long long returned = std::min(split->units, item.quantity);
    // With nowhere to return units to, the split row keeps all of them and becomes ordinary
    // Inventory stock.
    if (!source || is_sold_status_any_case(source->status)) {
        set_units_and_status(db, item.bag_id, split->units, kStatusInventory);
        return 0;
    }
    set_units(db, source_id, add_units(source->units, returned));
    if (split->units > returned)  // units the item never took stay where they are
        set_units_and_status(db, item.bag_id, split->units - returned, kStatusInventory);
    else
        delete_bag_row(db, item.bag_id);
    return returned;
}

// ---- Bottom items ----

struct BottomItemRow {
    // A snapshot of one show_bottom_items row, read like ItemRow.
    long long id = 0;
    long long bottom_bag_id = 0;
    long long quantity = 1;
    bool deducted = false;
};

std::optional<BottomItemRow> read_bottom_item(SQLite::Database& db, long long show_id,
                                              long long bottom_bag_id) {
    SQLite::Statement query(db,
                            "SELECT id, quantity, COALESCE(inventory_deducted, 0) FROM "
                            "show_bottom_items WHERE show_id = ? AND bottom_bag_id = ?");
    query.bind(1, static_cast<int64_t>(show_id));
    query.bind(2, static_cast<int64_t>(bottom_bag_id));
    if (!query.executeStep()) return std::nullopt;
    return BottomItemRow{query.getColumn(0).getInt64(), bottom_bag_id,
                         parse_quantity(query.getColumn(1).getString()),
                         query.getColumn(2).getInt64() == 1};
}

std::vector<BottomItemRow> read_bottom_items(SQLite::Database& db, long long show_id) {
    SQLite::Statement query(db,
                            "SELECT id, bottom_bag_id, quantity, COALESCE(inventory_deducted, 0) "
                            "FROM show_bottom_items WHERE show_id = ? ORDER BY id");
    query.bind(1, static_cast<int64_t>(show_id));
    std::vector<BottomItemRow> items;
    while (query.executeStep())
        items.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                         parse_quantity(query.getColumn(2).getString()),
                         query.getColumn(3).getInt64() == 1});
    return items;
}

// The units a bottom bag has on hand, or nothing when it is gone.
std::optional<long long> bottom_units(SQLite::Database& db, long long bottom_bag_id) {
    SQLite::Statement query(db, "SELECT quantity FROM bottom_bags WHERE bottom_bag_id = ?");
    query.bind(1, static_cast<int64_t>(bottom_bag_id));
    if (!query.executeStep()) return std::nullopt;
    return units_on_hand(query.getColumn(0));
}

void set_bottom_units(SQLite::Database& db, long long bottom_bag_id, long long units) {
    SQLite::Statement update(db,
                             "UPDATE bottom_bags SET quantity = ?, updated_at = CURRENT_TIMESTAMP "
                             "WHERE bottom_bag_id = ?");
    // A negative count is stored as 0.
    update.bind(1, static_cast<int64_t>(std::max<long long>(units, 0)));
    update.bind(2, static_cast<int64_t>(bottom_bag_id));
    update.exec();
}

void set_bottom_item(SQLite::Database& db, long long item_id, long long quantity, bool deducted) {
    SQLite::Statement update(
        db, "UPDATE show_bottom_items SET quantity = ?, inventory_deducted = ? WHERE id = ?");
    update.bind(1, static_cast<int64_t>(quantity));
    update.bind(2, deducted ? 1 : 0);
    update.bind(3, static_cast<int64_t>(item_id));
    update.exec();
}

// Gives a deducted bottom item's units back to its bottom bag; returns them.
long long release_bottom_item(SQLite::Database& db, const BottomItemRow& item) {
    if (!item.deducted) return 0;
    auto units = bottom_units(db, item.bottom_bag_id);
    if (!units) return 0;
    set_bottom_units(db, item.bottom_bag_id, add_units(*units, item.quantity));
    return item.quantity;
}

// The table name is joined into the SQL text; the callers here pass only "show_items" or
// "show_bottom_items". The quantity is stored exactly as passed.
void store_item_fields(SQLite::Database& db, const char* table, long long item_id,
                       long long quantity, const ItemChange& change) {
    SQLite::Statement update(db, std::string("UPDATE ") + table +
                                     " SET quantity = ?, starting_bid = ?, buy_it_now_price = ?, "
                                     "show_notes = ? WHERE id = ?");
    update.bind(1, static_cast<int64_t>(quantity));
    update.bind(2, change.starting_bid);
    update.bind(3, change.buy_it_now_price);
    update.bind(4, change.show_notes);
    update.bind(5, static_cast<int64_t>(item_id));
    update.exec();
}

// A missing, empty or whitespace-only quantity keeps the fallback, so saving other fields does not
// change the count.
long long requested_quantity(const std::optional<std::string>& text, long long fallback) {
    if (!text || base::trim(*text).empty()) return fallback;
    return parse_quantity(*text);
}

}  // namespace

// Each request is capped by its source's units, split off into this show's split row, and listed
// as a deducted show item; a request with no source or nothing to reserve is counted as skipped.
// The statements are prepared once and reset for each request.
MoveOutcome reserve_collection_bags(SQLite::Database& db, long long show_id,
                                    const std::vector<ReserveRequest>& requests) {
    Tx transaction(db, kImmediate);
    if (!show_exists(db, show_id)) return show_missing();
    StockStatements rows(db);
    SQLite::Statement read_item_query(db,
                                      "SELECT id, quantity FROM show_items WHERE show_id = ? "
                                      "AND bag_id = ?");
    SQLite::Statement update_item(
        db, "UPDATE show_items SET quantity = ?, inventory_deducted = 1 WHERE id = ?");
    SQLite::Statement insert_item(db,
                                  "INSERT INTO show_items (show_id, bag_id, quantity, "
                                  "inventory_deducted) VALUES (?, ?, ?, 1)");
    MoveOutcome outcome;
    long long bags = 0;
    long long skipped = 0;
    for (const ReserveRequest& request : requests) {
        const long long wanted = parse_quantity(request.quantity);
        auto source = rows.read(request.id);
        // For example, asking for 5 from a source holding 3 reserves 3; a missing source reserves
        // 0 and the request is skipped.
        const long long reserve = source ? std::min(wanted, source->units) : 0;
        if (reserve <= 0) {
            ++skipped;
            continue;
        }
        const std::string split_id = make_show_reserved_bag_id(request.id, show_id);
        if (auto split = rows.read(split_id)) {
            // This show's split row already sold: those units are history, nothing is added.
            if (is_sold_status_any_case(split->status)) {
                ++skipped;
                continue;
            }
            rows.set_units_and_status(split_id, add_units(split->units, reserve), kStatusShow);
        } else {
            rows.insert_split_row(
                {request.id, split_id, reserve, kStatusShow, split_notes(show_id, request.id)});
        }
        read_item_query.reset();
        read_item_query.bind(1, static_cast<int64_t>(show_id));
        read_item_query.bind(2, split_id);
        if (read_item_query.executeStep()) {
            const long long id = read_item_query.getColumn(0).getInt64();
            const long long quantity = parse_quantity(read_item_query.getColumn(1).getString());
            update_item.reset();
            update_item.bind(1, static_cast<int64_t>(add_units(quantity, reserve)));
            update_item.bind(2, static_cast<int64_t>(id));
            update_item.exec();
        } else {
            insert_item.reset();
            insert_item.bind(1, static_cast<int64_t>(show_id));
            insert_item.bind(2, split_id);
            insert_item.bind(3, static_cast<int64_t>(reserve));
            insert_item.exec();
        }
        // Uses the units read before the split, and reserve never exceeds them, so the source
        // cannot go below zero.
        rows.set_units(request.id, source->units - reserve);
        // The source may itself be another show's split row; the units taken from it also leave
        // the items that claimed them.
        if (is_show_reserved_bag_id(request.id)) take_from_show_items(db, request.id, reserve);
        outcome.units = add_units(outcome.units, reserve);
        ++bags;
    }
    // All requests commit together; a throw in any one of them rolls back the whole batch.
    transaction.commit();
    // For example, "Reserved 4 units of 2 bags. 1 bag had no units left to reserve."
    outcome.message = "Reserved " + units_text(outcome.units) + " of " + std::to_string(bags) +
                      (bags == 1 ? " bag." : " bags.");
    if (skipped > 0)
        outcome.message += " " + std::to_string(skipped) +
                           (skipped == 1 ? " bag had" : " bags had") + " no units left to reserve.";
    return outcome;
}

// Like reserve_collection_bags but for bottom bags: the request ID must parse as a whole number
// and name an existing bottom bag, otherwise the request is skipped.
MoveOutcome reserve_bottom_bags(SQLite::Database& db, long long show_id,
                                const std::vector<ReserveRequest>& requests) {
    Tx transaction(db, kImmediate);
    if (!show_exists(db, show_id)) return show_missing();
    MoveOutcome outcome;
    long long bags = 0;
    long long skipped = 0;
    for (const ReserveRequest& request : requests) {
        auto id = base::parse_whole_number(request.id);
        auto units = id ? bottom_units(db, *id) : std::nullopt;
        const long long reserve = units ? std::min(parse_quantity(request.quantity), *units) : 0;
        if (reserve <= 0) {
            ++skipped;
            continue;
        }
        // An existing item is increased and flagged deducted; otherwise a new deducted item is
        // inserted with the reserved units.
        if (auto item = read_bottom_item(db, show_id, *id)) {
            set_bottom_item(db, item->id, add_units(item->quantity, reserve), true);
        } else {
            SQLite::Statement insert(db,
                                     "INSERT INTO show_bottom_items (show_id, bottom_bag_id, "
                                     "quantity, inventory_deducted) VALUES (?, ?, ?, 1)");
            insert.bind(1, static_cast<int64_t>(show_id));
            insert.bind(2, static_cast<int64_t>(*id));
            insert.bind(3, static_cast<int64_t>(reserve));
            insert.exec();
        }
        // reserve is at most *units, so the bag never goes below zero.
        set_bottom_units(db, *id, *units - reserve);
        outcome.units = add_units(outcome.units, reserve);
        ++bags;
    }
    transaction.commit();
    outcome.message = "Added " + units_text(outcome.units) + " of " + std::to_string(bags) +
                      (bags == 1 ? " bottom bag." : " bottom bags.");
    if (skipped > 0)
        outcome.message += " " + std::to_string(skipped) +
                           (skipped == 1 ? " bottom bag had" : " bottom bags had") +
                           " no units left.";
    return outcome;
}

// Saves an item's listing fields and moves stock to match a new quantity. How it moves depends on
// whether the item is a split-row item that took its units, a split-row item that has not, or an
// older item pointing straight at an inventory row.
MoveOutcome update_show_item(SQLite::Database& db, long long show_id, const std::string& bag_id,
                             const ItemChange& change) {
    Tx transaction(db, kImmediate);
    if (!show_exists(db, show_id)) return show_missing();
    MoveOutcome outcome;
    auto item = read_item(db, show_id, bag_id);
    if (!item) {
        outcome.message = bag_id + " is no longer in this show; nothing was changed.";
        return outcome;
    }
    // Without a quantity in the change, the item keeps its current one.
    const long long wanted = requested_quantity(change.quantity, item->quantity);
    const std::string source_id = source_bag_id_from_show_reserved_bag_id(bag_id);
    auto source = read_stock_row(db, source_id);
    // A missing source counts as holding nothing.
    const long long available = source ? source->units : 0;
    long long quantity = item->quantity;
    // The most the item can hold when more is asked than there is: the user is told.
    long long on_hand = 0;

    if (is_show_reserved_bag_id(bag_id) && item->deducted) {
        auto split = read_stock_row(db, bag_id);
        if (split && is_sold_status_any_case(split->status)) {
            // The quantity stays as stored, but store_item_fields below still saves the other
            // fields.
            outcome.message = bag_id + " is sold; its quantity was kept, the other fields saved.";
        } else {
            // The split row holds the show's units; a row deleted meanwhile holds none and is
            // made again from its source.
            const long long held = split ? split->units : 0;
            // For example, held 2 and available 3 give 5 on hand. Asking for 4 moves 2 more from
            // the source (source left with 1); asking for 1 gives 1 back to the source and sets
            // the split row to 1.
            on_hand = add_units(held, available);
            const long long target = std::min(wanted, on_hand);
            // Nothing held and nothing left in the source: the quantity is not changed.
            if (target <= 0) {
                outcome.message = "No units of " + source_id + " are left to put in the show.";
            } else if (target > held) {
                add_to_split_row(db, show_id, source_id, bag_id, target - held);
                set_units(db, source_id, available - (target - held));
                quantity = target;
                outcome.units = target - held;
            } else if (target < held) {
                // A shrink needs a live source to take the units back; without one the item keeps
                // all it holds.
                if (!source || is_sold_status_any_case(source->status)) {
                    quantity = held;
                    outcome.message = "The bag " + source_id +
                                      " is gone or sold, so its units were kept in the show.";
                } else {
                    set_units(db, source_id, add_units(source->units, held - target));
                    set_units_and_status(db, bag_id, target, kStatusShow);
                    quantity = target;
                    outcome.units = held - target;
                }
            } else {
                // Asked for exactly what is held: no stock moves.
                quantity = target;
            }
        }
    } else if (is_show_reserved_bag_id(bag_id)) {
        // Not yet taken out of stock: only the plan changes; reconciling takes the units.
        on_hand = add_units(item->quantity, available);
        quantity = std::min(wanted, on_hand);
    } else {
        // An older item pointing straight at an inventory row: that row holds the show's units.
        on_hand = std::max(item->quantity, available);
        quantity = std::min(wanted, on_hand);
    }
    // The stored quantity is never below 1, though the message reports the computed value.
    store_item_fields(db, "show_items", item->id, std::max<long long>(quantity, 1), change);
    transaction.commit();
    if (outcome.message.empty()) {
        outcome.message = "Saved " + bag_id + ": quantity " + std::to_string(quantity);
        // The note is added only when the on-hand limit cut the request; for example, asking 10
        // with 6 on hand gives "Saved X: quantity 6 (only 6 on hand)."
        outcome.message += quantity < wanted && quantity == on_hand
                               ? " (only " + std::to_string(on_hand) + " on hand)."
                               : ".";
    }
    return outcome;
}

// The item row is deleted first; release_item then works from the copy read above and returns
// units to the source where it can.
MoveOutcome remove_show_item(SQLite::Database& db, long long show_id, const std::string& bag_id) {
    Tx transaction(db, kImmediate);
    if (!show_exists(db, show_id)) return show_missing();
    MoveOutcome outcome;
    auto item = read_item(db, show_id, bag_id);
    if (!item) {
        outcome.message = bag_id + " was already removed from this show.";
        return outcome;
    }
    delete_item(db, item->id);
    outcome.units = release_item(db, *item);
    transaction.commit();
    outcome.message = "Removed " + bag_id + " from the show; " + units_text(outcome.units) +
                      " went back to the inventory.";
    return outcome;
}

// The bag's units and the item's units together are on hand. A deducted item with a live bag moves
// the difference: for example, an item of 3 with 2 left in the bag grows to 4 by taking 1, or
// shrinks to 1 by giving 2 back, which leaves outcome.units at -2.
MoveOutcome update_show_bottom_item(SQLite::Database& db, long long show_id,
                                    long long bottom_bag_id, const ItemChange& change) {
    Tx transaction(db, kImmediate);
    if (!show_exists(db, show_id)) return show_missing();
    MoveOutcome outcome;
    auto item = read_bottom_item(db, show_id, bottom_bag_id);
    if (!item) {
        outcome.message = "That bottom bag is no longer in this show; nothing was changed.";
        return outcome;
    }
    auto units = bottom_units(db, bottom_bag_id);
    const long long available = units.value_or(0);
    const long long wanted = requested_quantity(change.quantity, item->quantity);
    const long long on_hand = add_units(item->quantity, available);
    long long quantity = std::min(wanted, on_hand);
    if (item->deducted && units) {
        set_bottom_units(db, bottom_bag_id, available - (quantity - item->quantity));
        outcome.units = quantity - item->quantity;
    } else if (item->deducted && quantity < item->quantity) {
        quantity = item->quantity;  // the bottom bag is gone: nowhere to give units back to
    }
    store_item_fields(db, "show_bottom_items", item->id, quantity, change);
    transaction.commit();
    outcome.message = "Saved the bottom bag: quantity " + std::to_string(quantity);
    // Unlike update_show_item, the note is added whenever the saved quantity is below the request.
    outcome.message += quantity < wanted ? " (only " + std::to_string(on_hand) + " on hand)." : ".";
    return outcome;
}

// Deletes the item row, then returns a deducted item's units to its bottom bag.
MoveOutcome remove_show_bottom_item(SQLite::Database& db, long long show_id,
                                    long long bottom_bag_id) {
    Tx transaction(db, kImmediate);
    if (!show_exists(db, show_id)) return show_missing();
    MoveOutcome outcome;
    auto item = read_bottom_item(db, show_id, bottom_bag_id);
    if (!item) {
        outcome.message = "That bottom bag was already removed from this show.";
        return outcome;
    }
    SQLite::Statement remove(db, "DELETE FROM show_bottom_items WHERE id = ?");
    remove.bind(1, static_cast<int64_t>(item->id));
    remove.exec();
    outcome.units = release_bottom_item(db, *item);
    transaction.commit();
    outcome.message = "Removed the bottom bag from the show; " + units_text(outcome.units) +
                      " went back to bottom stock.";
    return outcome;
}

// Takes stock for every item not yet deducted and flags it deducted. For a completed show, each
// collection item's row is also marked Sold. Items already deducted only get that Sold marking.
MoveOutcome reconcile_show_inventory(SQLite::Database& db, long long show_id) {
    Tx transaction(db, kImmediate);
    auto show = get_show(db, show_id);
    if (!show) return show_missing();
    const bool completed = is_completed_status(show->show_status);
    MoveOutcome outcome;
    for (ItemRow item : read_items(db, show_id)) {
        std::string points_at = item.bag_id;
        if (!is_show_reserved_bag_id(item.bag_id)) {
            auto row = read_stock_row(db, item.bag_id);
            if (row && !is_sold_status_any_case(row->status)) {
                // The row holds no more than the item wants, so the whole row is handed to the
                // show.
                if (row->units <= item.quantity) {
                    // The whole row becomes the show's; it keeps the units it really holds.
                    set_units_and_status(db, item.bag_id, row->units, kStatusShow);
                    // The item keeps its count when the row holds no units.
                    if (row->units >= 1) item.quantity = row->units;
                } else {
                    // The row holds more than the item wants. For example, a row of 10 and an item
                    // of 4 move 4 into the split row, leave 6 in the row, and repoint the item at
                    // the split row.
                    const std::string split_id = make_show_reserved_bag_id(item.bag_id, show_id);
                    if (!add_to_split_row(db, show_id, item.bag_id, split_id, item.quantity)) {
                        // This show's split row is already sold: the row's units stay put.
                        set_item_quantity(db, item.id, item.quantity, true);
                        continue;
                    }
                    {
                        set_units(db, item.bag_id, row->units - item.quantity);
                        outcome.units = add_units(outcome.units, item.quantity);
                        points_at = split_id;
                        // The show already lists this split row, so the units join that item and
                        // this one is deleted; the Sold marking runs here because the loop
                        // continues past the common step.
                        if (auto twin = read_item(db, show_id, split_id)) {
                            // The show already lists the split row: one item holds both.
                            set_item_quantity(db, twin->id,
                                              add_units(twin->quantity, item.quantity), true);
                            delete_item(db, item.id);
                            if (completed) mark_row_sold_keeping_date(db, points_at);
                            continue;
                        }
                        SQLite::Statement repoint(db,
                                                  "UPDATE show_items SET bag_id = ? WHERE id = ?");
                        repoint.bind(1, split_id);
                        repoint.bind(2, static_cast<int64_t>(item.id));
                        repoint.exec();
                    }
                }
            }
            // Older items are flagged deducted in every case, including when their row is missing
            // or sold.
            set_item_quantity(db, item.id, item.quantity, true);
        } else if (!item.deducted) {
            const std::string source_id = source_bag_id_from_show_reserved_bag_id(item.bag_id);
            auto source = read_stock_row(db, source_id);
            // A split row exists but its units never left the source, so the source is reduced by
            // the item's count.
            if (read_stock_row(db, item.bag_id)) {
                // The split row was made without taking its units from the source.
                if (source) set_units(db, source_id, source->units - item.quantity);
            } else if (source && source->units > 0) {
                // No split row: the units still in the source move into a new one.
                const long long take = std::min(item.quantity, source->units);
                insert_split_row(db, {source_id, item.bag_id, take, kStatusShow,
                                      split_notes(show_id, source_id)});
                set_units(db, source_id, source->units - take);
                item.quantity = take;
                outcome.units = add_units(outcome.units, take);
            }
            set_item_quantity(db, item.id, item.quantity, true);
        }
        // Runs for every collection item reaching here, deducted or not; for an older item that
        // was not split, the row itself is marked.
        if (completed) mark_row_sold_keeping_date(db, points_at);
    }
    for (BottomItemRow item : read_bottom_items(db, show_id)) {
        // Already deducted bottom items hold their units and are skipped.
        if (item.deducted) continue;
        if (auto units = bottom_units(db, item.bottom_bag_id)) {
            const long long take = std::min(item.quantity, *units);
            set_bottom_units(db, item.bottom_bag_id, *units - take);
            // The item keeps its count when nothing could be taken; a vanished bag takes nothing
            // and the item is only flagged.
            if (take >= 1) item.quantity = take;
            outcome.units = add_units(outcome.units, take);
        }
        set_bottom_item(db, item.id, item.quantity, true);
    }
    transaction.commit();
    // A completed show's message reports the Sold marking only, even if units were also taken.
    outcome.message = completed ? "Show completed: its bags are marked Sold."
                                : "Inventory reconciled: " + units_text(outcome.units) +
                                      " taken out of active stock.";
    return outcome;
}

// Gives units back only for a show that is not completed; bottom units are kept back too when the
// show was ever completed. The items, bottom items and the show itself are then deleted in that
// order.
MoveOutcome delete_show(SQLite::Database& db, long long show_id) {
    Tx transaction(db, kImmediate);
    auto show = get_show(db, show_id);
    if (!show) return show_missing();
    MoveOutcome outcome;
    if (!is_completed_status(show->show_status)) {
        for (const ItemRow& item : read_items(db, show_id))
            outcome.units = add_units(outcome.units, release_item(db, item));
        // Bottom units of a show that was ever completed were sold; they stay gone.
        if (base::trim(show->completed_at).empty())
            for (const BottomItemRow& item : read_bottom_items(db, show_id))
                outcome.units = add_units(outcome.units, release_bottom_item(db, item));
    }
    for (const char* sql : {"DELETE FROM show_items WHERE show_id = ?",
                            "DELETE FROM show_bottom_items WHERE show_id = ?",
                            "DELETE FROM shows WHERE show_id = ?"}) {
        SQLite::Statement remove(db, sql);
        remove.bind(1, static_cast<int64_t>(show_id));
        remove.exec();
    }
    transaction.commit();
    outcome.message = "Deleted the show " + show->show_name + "; " + units_text(outcome.units) +
                      " went back to stock.";
    return outcome;
}

}  // namespace quorlin

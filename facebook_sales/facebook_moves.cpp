/*
 * Moves bag stock onto Facebook sales lists and back. Listing takes either a whole stock row or
 * units split off into a row for that list. The row gets the Facebook status and a "Facebook:
 * <list>" location, and an item is recorded with the source's original status and location. A
 * return deletes the item, restores that status and merges split units back into the source when
 * it can. Item status changes make the listed row follow a sale or its undoing. Batch, return and
 * status calls take the write lock at their start with an immediate transaction.
 */
#include "facebook_sales/facebook_moves.h"

#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/bag_ids.h"
#include "inventory/bags.h"
#include "store/bag_rows.h"

namespace quorlin {

namespace {

constexpr auto kImmediate = SQLite::TransactionBehavior::IMMEDIATE;

// Resetting and clearing the bindings means a reused statement carries no values over from the
// previous bag.
void rewind(SQLite::Statement& statement) {
    statement.reset();
    statement.clearBindings();
}

// A blank or all-space list name gives "Facebook: Sales List".
std::string sales_location_of(const FacebookSalesList& list) {
    const std::string name = base::trim(list.list_name);
    return "Facebook: " + (name.empty() ? std::string("Sales List") : name);
}

// Builds a note such as "Listed on Facebook list #4 from LF-0002. ", with a trailing space.
std::string split_notes(long long fb_list_id, const std::string& source_bag_id) {
    return "Listed on Facebook list #" + std::to_string(fb_list_id) + " from " + source_bag_id +
           ". ";
}

bool is_facebook_listed_status(const std::string& status) {
    return has_status(status, kStatusFacebook);
}

// The statements of a listing, prepared once for every bag of a request.
class Lister {
  public:
    // Keeps the list by reference, so the list must outlive the Lister. The location text is
    // computed once, and all statements are prepared on the same database.
    Lister(SQLite::Database& db, const FacebookSalesList& list)
        : list_(list),
          location_(sales_location_of(list)),
          rows_(db),
          on_list_(db,
                   "SELECT 1 FROM facebook_sales_items WHERE fb_list_id = ? AND (bag_id = ? OR "
                   "bag_id = ? OR source_bag_id = ?)"),
          split_taken_(db, "SELECT 1 FROM facebook_sales_items WHERE bag_id = ?"),
          insert_item_(db,
                       "INSERT INTO facebook_sales_items (fb_list_id, bag_id, source_bag_id, "
                       "original_status, original_sales_location, quantity, sale_price, "
                       "shipping_price, item_notes, item_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, 'Available')") {}

    // Lists one bag. Example: a row of 5 asked for 2 gets a split row of 2 and keeps 3. Asked for
    // 7, it moves the whole row with all 5 units. Asked for 0 or less, it returns no_units with
    // nothing changed.
    ListedBag list(const FacebookListing& listing) {
        ListedBag outcome;
        const std::string& source_id = listing.bag_id;
        auto source = rows_.read(source_id);
        if (!source) return outcome;
        const std::string& status = source->status;
        const long long available = source->units;
        const std::string& location = source->sales_location;
        // A page open in another tab may post rows that are no longer offered.
        if (!offered_to_facebook_lists(status)) return with(outcome, ListingResult::not_offered);
        // The list already holds the bag when one of its items names the source row or its split
        // row, or has the source as origin. A bag is listed at most once per list.
        const std::string split_id = make_facebook_listed_bag_id(source_id, list_.fb_list_id);
        rewind(on_list_);
        on_list_.bind(1, static_cast<int64_t>(list_.fb_list_id));
        on_list_.bind(2, source_id);
        on_list_.bind(3, split_id);
        on_list_.bind(4, source_id);
        const bool on_list = on_list_.executeStep();
        // Reset straight after the step so this query holds no open read during the writes below.
        on_list_.reset();
        if (on_list) return with(outcome, ListingResult::already_on_list);
        const long long listed = std::min(parse_quantity(listing.quantity), available);
        if (listed <= 0) return with(outcome, ListingResult::no_units);
        // A blank status is remembered as ordinary inventory, so a later return restores a real
        // status.
        const std::string original_status = base::trim(status).empty() ? kStatusInventory : status;

        long long item_units = listed;
        // When the request takes every available unit, the source row itself changes status and
        // location, and the item points at it.
        if (available <= listed) {
            set_listed(source_id, listed);
            outcome.item_bag_id = source_id;
        } else {
            // The split id is fixed per source and list, so an earlier listing on this list may
            // have left that row behind.
            if (auto split = rows_.read(split_id)) {
                // A split row left from an earlier listing of this list: it takes the new units
                // only while it is ordinary stock that no other item lists.
                rewind(split_taken_);
                split_taken_.bind(1, split_id);
                const bool taken = split_taken_.executeStep();
                split_taken_.reset();
                if (taken || !offered_to_facebook_lists(split->status))
                    return with(outcome, ListingResult::split_row_taken);
                // The row keeps its earlier units plus the new ones: 2 left plus 1 now gives 3.
                // The item records 3, while the outcome reports only the 1 moved.
                item_units = add_units(split->units, listed);
                set_listed(split_id, item_units);
            } else {
                rows_.insert_split_row({source_id, split_id, listed, kStatusFacebook,
                                        split_notes(list_.fb_list_id, source_id)});
                set_listed(split_id, listed);
            }
            // Only reached when available is greater than listed, so the source keeps a positive
            // remainder.
            rows_.set_units(source_id, available - listed);
            outcome.item_bag_id = split_id;
        }
        rewind(insert_item_);
        insert_item_.bind(1, static_cast<int64_t>(list_.fb_list_id));
        insert_item_.bind(2, outcome.item_bag_id);
        insert_item_.bind(3, source_id);
        insert_item_.bind(4, original_status);
        insert_item_.bind(5, location);
        insert_item_.bind(6, static_cast<int64_t>(item_units));
        insert_item_.bind(7, listing.sale_price);
        insert_item_.bind(8, listing.shipping_price);
        insert_item_.bind(9, listing.item_notes);
        insert_item_.exec();
        outcome.result = ListingResult::listed;
        outcome.units = listed;
        return outcome;
    }

  private:
    static ListedBag with(ListedBag outcome, ListingResult result) {
        outcome.result = result;
        return outcome;
    }

    // Every listed row gets the Facebook status and the list's location. A return relies on that
    // status to recognise rows still listed.
    void set_listed(const std::string& bag_id, long long units) {
        rows_.set_units_status_and_location(bag_id, units, kStatusFacebook, location_);
    }

    const FacebookSalesList& list_;
    std::string location_;
    StockStatements rows_;
    SQLite::Statement on_list_;
    SQLite::Statement split_taken_;
    SQLite::Statement insert_item_;
};

}  // namespace

// Opens no transaction, so its writes join whatever transaction the caller holds.
ListedBag reserve_bag_for_facebook_list(SQLite::Database& db, const FacebookSalesList& list,
                                        const FacebookListing& listing) {
    Lister lister(db, list);
    return lister.list(listing);
}

ListingOutcome list_bags_on_facebook_list(SQLite::Database& db, long long fb_list_id,
                                          const std::vector<FacebookListing>& listings) {
    // A missing list returns before the commit, so nothing is written.
    SQLite::Transaction transaction(db, kImmediate);
    ListingOutcome outcome;
    auto list = get_facebook_sales_list(db, fb_list_id);
    if (!list) {
        outcome.list_found = false;
        return outcome;
    }
    Lister lister(db, *list);
    for (const FacebookListing& listing : listings) {
        ListedBag listed = lister.list(listing);
        // Any result other than listed, including a missing source row, counts as skipped and the
        // remaining bags go on.
        if (listed.result != ListingResult::listed) {
            ++outcome.skipped;
            continue;
        }
        ++outcome.bags;
        outcome.units = add_units(outcome.units, listed.units);
    }
    transaction.commit();
    return outcome;
}

// Opens no transaction of its own. It reads the item and deletes it, then the listed row's current
// status and id decide what happens to the units and status.
ItemReturn restore_facebook_item_inventory(SQLite::Database& db, long long fb_list_id,
                                           const std::string& bag_id) {
    ItemReturn outcome;
    SQLite::Statement query(db,
                            "SELECT id, COALESCE(source_bag_id, ''), COALESCE(original_status, "
                            "''), COALESCE(original_sales_location, '') FROM facebook_sales_items "
                            "WHERE fb_list_id = ? AND bag_id = ?");
    query.bind(1, static_cast<int64_t>(fb_list_id));
    query.bind(2, bag_id);
    // With no such item, the default outcome returns and nothing changes.
    if (!query.executeStep()) return outcome;
    const long long item_id = query.getColumn(0).getInt64();
    std::string source_id = base::trim(query.getColumn(1).getString());
    if (source_id.empty()) source_id = source_bag_id_from_facebook_bag_id(bag_id);
    std::string original_status = query.getColumn(2).getString();
    if (base::trim(original_status).empty()) original_status = kStatusInventory;
    const std::string original_location = query.getColumn(3).getString();
    query.reset();

    SQLite::Statement remove(db, "DELETE FROM facebook_sales_items WHERE id = ?");
    remove.bind(1, static_cast<int64_t>(item_id));
    remove.exec();

    // Units move, and a status comes back, only while the row is still listed: a row edited to
    // "Sold" records a sale made through the post, and those units are gone for good.
    auto listed = read_stock_row(db, bag_id);
    if (!listed || !is_facebook_listed_status(listed->status)) {
        outcome.result = ReturnResult::item_only;
        outcome.row_status = listed ? listed->status : "";
        return outcome;
    }
    outcome.units = listed->units;
    if (bag_id == source_id || !is_facebook_listed_bag_id(bag_id)) {
        // The whole row was listed: it gets its status back and keeps the units it holds.
        set_status_and_location(db, bag_id, original_status, original_location);
        outcome.result = ReturnResult::returned;
        return outcome;
    }
    auto source = read_stock_row(db, source_id);
    if (!source || is_sold_status_any_case(source->status)) {
        // Nowhere to put the units: the split row stays in the inventory as its source was.
        set_status_and_location(db, bag_id, original_status, original_location);
        outcome.result = ReturnResult::kept_apart;
        return outcome;
    }
    // The split row's own units go back, whatever the item recorded: a show may have drawn on it.
    const long long units = add_units(source->units, listed->units);
    set_units(db, source_id, units);
    delete_bag_row(db, bag_id);
    // A source row listed whole on another list carries its item's quantity along.
    SQLite::Statement follow(db, "UPDATE facebook_sales_items SET quantity = ? WHERE bag_id = ?");
    follow.bind(1, static_cast<int64_t>(units));
    follow.bind(2, source_id);
    follow.exec();
    outcome.result = ReturnResult::returned;
    return outcome;
}

// The immediate transaction is committed whatever the result, so reading and changing the item and
// its rows happen as one unit.
ItemReturn return_facebook_item(SQLite::Database& db, long long fb_list_id,
                                const std::string& bag_id) {
    SQLite::Transaction transaction(db, kImmediate);
    ItemReturn outcome = restore_facebook_item_inventory(db, fb_list_id, bag_id);
    transaction.commit();
    return outcome;
}

// Returns false when the list has no such item; leaving before the commit writes nothing.
bool set_facebook_item_status(SQLite::Database& db, long long fb_list_id, const std::string& bag_id,
                              const std::string& item_status) {
    SQLite::Transaction transaction(db, kImmediate);
    SQLite::Statement query(db,
                            "SELECT COALESCE(item_status, ''), COALESCE(sale_price, '') FROM "
                            "facebook_sales_items WHERE fb_list_id = ? AND bag_id = ?");
    query.bind(1, static_cast<int64_t>(fb_list_id));
    query.bind(2, bag_id);
    if (!query.executeStep()) return false;
    // The old status is read first, so an item leaving a sold status can be told apart from one
    // that was never sold.
    const bool was_sold = is_sold_status_any_case(query.getColumn(0).getString());
    const std::string asking_price = query.getColumn(1).getString();
    query.reset();
    SQLite::Statement update(db,
                             "UPDATE facebook_sales_items SET item_status = ? WHERE fb_list_id = ? "
                             "AND bag_id = ?");
    update.bind(1, item_status);
    update.bind(2, static_cast<int64_t>(fb_list_id));
    update.bind(3, bag_id);
    update.exec();

    // The listed row follows its item, so a unit sold through a post leaves the active stock
    // and cannot be reserved, listed or returned again. Only a row this list still holds moves:
    // a row edited by hand keeps what the user wrote.
    const bool sold = is_sold_status_any_case(item_status);
    if (auto row = read_stock_row(db, bag_id)) {
        // Selling an item marks a still-listed row sold, passing the item's asking price. Undoing
        // a sale puts a sold row back to the Facebook status only when the item itself had been
        // sold.
        if (sold && is_facebook_listed_status(row->status))
            mark_row_sold(db, bag_id, asking_price);
        else if (!sold && was_sold && is_sold_status_any_case(row->status))
            mark_row_unsold(db, bag_id, kStatusFacebook);
    }
    transaction.commit();
    return true;
}

// Edits prices and notes only, with no transaction and no effect on stock. Returns true when at
// least one item changed.
bool update_facebook_item(SQLite::Database& db, long long fb_list_id, const std::string& bag_id,
                          const std::string& sale_price, const std::string& shipping_price,
                          const std::string& item_notes) {
    SQLite::Statement update(db,
                             "UPDATE facebook_sales_items SET sale_price = ?, shipping_price = ?, "
                             "item_notes = ? WHERE fb_list_id = ? AND bag_id = ?");
    update.bind(1, sale_price);
    update.bind(2, shipping_price);
    update.bind(3, item_notes);
    update.bind(4, static_cast<int64_t>(fb_list_id));
    update.bind(5, bag_id);
    return update.exec() > 0;
}

}  // namespace quorlin

#pragma once
// Listing units of collection bags on a Facebook sales list and returning them. Listing takes the
// chosen units out of the bag's row in the same way a show does: the whole row becomes the listed
// row, or the units move into the list's split row `<bag ID>-FB<list number>`. Returning puts
// them back.
//
// What holds at every step: for each bag, the units of its row plus those of the rows split off
// it stay the same; an item's quantity equals its listed row's; a row that is Sold, reserved for
// a show or already listed is never listed; a row edited away from "Facebook Listed" (a sale
// recorded by hand) is never put back on sale; and units whose source row is gone stay in the
// inventory. Marking an item sold sells its listed row (status "Sold", sold today at the asking
// price), so a sold unit is never reserved, listed or returned again; marking it available
// again lists the row once more. Changing prices never touches `bags`.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

#include "facebook_sales/facebook_sales.h"

namespace quorlin {

// One bag the list page asked for, with its fields as posted.
struct FacebookListing {
    std::string bag_id;
    std::optional<std::string> quantity;  // absent: one unit
    std::string sale_price;
    std::string shipping_price;
    std::string item_notes;
};

enum class ListingResult {
    listed,
    no_source,        // no such bag
    not_offered,      // Sold, reserved for a show or listed already
    already_on_list,  // the list holds an item of this bag already (a page posted twice)
    no_units,         // nothing left to list
    split_row_taken,  // the list's split row of this bag is sold or belongs to another item
};

struct ListedBag {
    ListingResult result = ListingResult::no_source;
    long long units = 0;
    std::string item_bag_id;
};

// Lists one bag inside the caller's transaction, reading its row there. The whole row becomes
// the listed row when every unit it offers is listed; otherwise the units move into the split row.
ListedBag reserve_bag_for_facebook_list(SQLite::Database& db, const FacebookSalesList& list,
                                        const FacebookListing& listing);

struct ListingOutcome {
    bool list_found = true;
    long long bags = 0;     // bags listed
    long long units = 0;    // units listed
    long long skipped = 0;  // bags that could not be listed
};
// Lists every bag in order, in one IMMEDIATE transaction.
ListingOutcome list_bags_on_facebook_list(SQLite::Database& db, long long fb_list_id,
                                          const std::vector<FacebookListing>& listings);

enum class ReturnResult {
    not_on_list,  // no such item; nothing changed
    returned,     // the units went back to their source row (or the whole row got its status back)
    kept_apart,   // the source row is gone or sold: the split row stays, back in the inventory
    item_only,    // the listed row is gone or no longer "Facebook Listed": only the item went
};
struct ItemReturn {
    ReturnResult result = ReturnResult::not_on_list;
    long long units = 0;
    std::string row_status;  // the listed row's status for item_only
};

// Returns one item's units and deletes the item, inside the caller's transaction.
ItemReturn restore_facebook_item_inventory(SQLite::Database& db, long long fb_list_id,
                                           const std::string& bag_id);
// The same in one IMMEDIATE transaction of its own.
ItemReturn return_facebook_item(SQLite::Database& db, long long fb_list_id,
                                const std::string& bag_id);

// Sets the item's status in one IMMEDIATE transaction; its listed row follows (see above) while
// it is still this list's. False when the list holds no such item.
bool set_facebook_item_status(SQLite::Database& db, long long fb_list_id, const std::string& bag_id,
                              const std::string& item_status);
// Prices and notes of an item; never moves units. False when the list holds no such item.
bool update_facebook_item(SQLite::Database& db, long long fb_list_id, const std::string& bag_id,
                          const std::string& sale_price, const std::string& shipping_price,
                          const std::string& item_notes);

}  // namespace quorlin

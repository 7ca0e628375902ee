// Moving units into and out of shows: reservations, item changes, removals, reconciling,
// completing and deleting, with the cases where a careless rule would make or lose units.

#include "seller/show_moves.h"

#include <gtest/gtest.h>

#include "inventory/bag_ids.h"
#include "inventory/values.h"
#include "seller/shows.h"
#include "store/bag_rows.h"
#include "tests/seller/seller_fixture.h"

namespace quorlin {
namespace {

using testing::SellerTest;

// Wraps one bag ID and its optional form quantity as the single request most tests send.
std::vector<ReserveRequest> want(const std::string& id, std::optional<std::string> quantity) {
    return {{id, std::move(quantity)}};
}

// The last three fields are saved as starting_bid, buy_it_now_price and show_notes, as the
// blank-quantity check below reads them back.
ItemChange quantity_to(const std::string& quantity) {
    return {quantity, "$5", "$40", "front row"};
}

class ShowMoves : public SellerTest {};

// With 5 on hand, reserving 2 leaves 3 on the source row and puts 2 on a new split row. The
// split's ID adds "-SHOW" and the show ID to the source's.
TEST_F(ShowMoves, ReservingMovesUnitsIntoTheShowSplitRowAndAddsToIt) {
    add_bag("LF-0001", "5", "General Inventory",
            "catalog_id = 'cat-9', date_sold = '2020-01-01', is_grail = NULL");
    const long long show = add_show();
    SQLite::Database connection = db();

    MoveOutcome first = reserve_collection_bags(connection, show, want("LF-0001", "2"));
    EXPECT_EQ(first.units, 2);
    const std::string split = "LF-0001-SHOW" + std::to_string(show);
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(text(split, "status"), "Reserved For Show");
    // The split's notes start by naming where it came from, followed by the source's own notes.
    EXPECT_EQ(text(split, "notes"),
              "Reserved for show #" + std::to_string(show) + " from LF-0001. own notes");
    // The split keeps the catalog link and the location, clears the sale date and writes a NULL
    // grail flag as 0.
    EXPECT_EQ(text(split, "catalog_source"), "inherited:LF-0001");
    EXPECT_EQ(text(split, "catalog_id"), "cat-9");
    EXPECT_EQ(text(split, "date_sold"), "");
    EXPECT_EQ(text(split, "is_grail"), "0");
    EXPECT_EQ(text(split, "storage_location"), "Bin A");

    // A second reservation from the same source adds to the existing split and show item (2 + 1 =
    // 3) instead of making another row.
    reserve_collection_bags(connection, show, want("LF-0001", "1"));
    EXPECT_EQ(qty("LF-0001"), 2);
    EXPECT_EQ(qty(split), 3);
    EXPECT_EQ(item_qty(show, split), 3);
}

TEST_F(ShowMoves, ReservationsTakeAtMostWhatTheRowOffers) {
    struct Case {
        const char* stored;                // the row's quantity as stored
        std::optional<std::string> typed;  // the form's quantity field
        long long reserved;
        // -2 marks cases where the source keeps its quantity text exactly as stored.
        long long left;  // -2: the row is left as stored
    };
    // A stored quantity of 0 or below offers nothing, and a blank or unreadable one offers one
    // unit. A typed quantity that is missing, not a number, negative or too big to read asks for
    // one. "2.9" asks for 2, and "1e3" asks for 1000, which is capped at the 6 on hand.
    const Case cases[] = {
        {"3", "9", 3, 0},
        {"0", "4", 0, -2},
        {"-2", "1", 0, -2},
        {"", "5", 1, 0},                      // a blank quantity counts as one unit
        {"abc", "2", 1, 0},                   // so does an unreadable one
        {"4", "two", 1, 3},                   // text reads as 1
        {"4", "-7", 1, 3},                    // so does a negative number
        {"4", std::nullopt, 1, 3},            // no field: 1
        {"4", "2.9", 2, 2},                   // decimals are truncated
        {"4", "99999999999999999999", 1, 3},  // beyond any count: read as 1
        {"6", "1e3", 6, 0},                   // huge but readable: capped by what is there
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh source ID and a fresh show, so no case sees another's rows.
        const std::string id = "LF-10" + std::to_string(n++);
        add_bag(id, c.stored);
        const long long show = add_show();
        SQLite::Database connection = db();
        MoveOutcome outcome = reserve_collection_bags(connection, show, want(id, c.typed));
        SCOPED_TRACE(std::string("stored ") + c.stored + ", typed " + c.typed.value_or("(none)"));
        EXPECT_EQ(outcome.units, c.reserved);
        const std::string split = make_show_reserved_bag_id(id, show);
        // qty gives -1 for a row that does not exist: reserving nothing means no split row at all.
        EXPECT_EQ(qty(split), c.reserved ? c.reserved : -1);
        if (c.left == -2)
            EXPECT_EQ(text(id, "quantity"), c.stored);
        else
            EXPECT_EQ(qty(id), c.left);
    }
}

TEST_F(ShowMoves, SoldRowsAndDeletedShowsMoveNothing) {
    // Both spellings of sold are skipped, and so is the unknown ID, so no unit moves and no show
    // item is made.
    add_bag("LF-0001", "3", "Sold");
    add_bag("LF-0002", "3", "sold");
    add_bag("LF-0003", "3");
    const long long show = add_show();
    SQLite::Database connection = db();
    MoveOutcome outcome = reserve_collection_bags(
        connection, show, {{"LF-0001", "1"}, {"LF-0002", "1"}, {"LF-0404", "1"}});
    EXPECT_EQ(outcome.units, 0);
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty("LF-0002"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_items"), 0);

    // A page left open on a show deleted in another tab.
    const long long gone = add_show("Gone");
    exec("DELETE FROM shows WHERE show_id = " + std::to_string(gone));
    // Every operation reports show_found false for the deleted show and changes nothing: the bag
    // keeps 3, the bottom bag keeps 4, and no split row is made.
    EXPECT_FALSE(reserve_collection_bags(connection, gone, want("LF-0003", "2")).show_found);
    const long long bottom = add_bottom("Mystery", 4);
    EXPECT_FALSE(
        reserve_bottom_bags(connection, gone, want(std::to_string(bottom), "2")).show_found);
    EXPECT_FALSE(update_show_item(connection, gone, "LF-0003", quantity_to("2")).show_found);
    EXPECT_FALSE(remove_show_item(connection, gone, "LF-0003").show_found);
    EXPECT_FALSE(reconcile_show_inventory(connection, gone).show_found);
    EXPECT_FALSE(delete_show(connection, gone).show_found);
    EXPECT_EQ(qty("LF-0003"), 3);
    EXPECT_EQ(bottom_qty(bottom), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags"), 3);
}

TEST_F(ShowMoves, RaisingAndLoweringAnItemMovesTheDifference) {
    add_bag("LF-0001", "5");
    const long long show = add_show();
    const std::string split = make_show_reserved_bag_id("LF-0001", show);
    SQLite::Database connection = db();
    reserve_collection_bags(connection, show, want("LF-0001", "2"));

    // 3 left: stops at 5, and says why.
    MoveOutcome cut = update_show_item(connection, show, split, quantity_to("10"));
    EXPECT_EQ(cut.message, "Saved " + split + ": quantity 5 (only 5 on hand).");
    EXPECT_EQ(item_qty(show, split), 5);
    EXPECT_EQ(qty(split), 5);
    EXPECT_EQ(qty("LF-0001"), 0);
    EXPECT_EQ(text(split, "status"), "Reserved For Show");

    // Lowering from 5 to 1 gives the 4 units back to the source.
    EXPECT_EQ(update_show_item(connection, show, split, quantity_to("1")).message,
              "Saved " + split + ": quantity 1.");
    EXPECT_EQ(item_qty(show, split), 1);
    EXPECT_EQ(qty(split), 1);
    EXPECT_EQ(qty("LF-0001"), 4);

    // A blank quantity keeps the item's; the other fields are saved.
    update_show_item(connection, show, split, quantity_to(""));
    EXPECT_EQ(item_qty(show, split), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_items WHERE starting_bid = '$5' AND "
                    "buy_it_now_price = '$40' AND show_notes = 'front row'"),
              1);

    // An item that is not in the show any more changes nothing.
    MoveOutcome stale = update_show_item(connection, show, "LF-0001-SHOW999", quantity_to("3"));
    EXPECT_TRUE(stale.show_found);
    EXPECT_EQ(qty("LF-0001"), 4);
}

TEST_F(ShowMoves, RaisingAnItemWhoseSplitRowWasDeletedMakesItAgain) {
    add_bag("LF-0001", "5");
    const long long show = add_show();
    const std::string split = make_show_reserved_bag_id("LF-0001", show);
    SQLite::Database connection = db();
    reserve_collection_bags(connection, show, want("LF-0001", "2"));
    exec("DELETE FROM bags WHERE bag_id = '" + split + "'");  // deleted from the inventory page

    // The split's 2 units went with the deleted row. Raising to 3 draws all 3 from the source (3
    // left, now 0) and makes the row again, rather than moving just the difference of 1.
    update_show_item(connection, show, split, quantity_to("3"));
    EXPECT_EQ(qty(split), 3);
    EXPECT_EQ(item_qty(show, split), 3);
    EXPECT_EQ(qty("LF-0001"), 0);
    EXPECT_EQ(text(split, "status"), "Reserved For Show");
}

TEST_F(ShowMoves, RemovingAnItemGivesBackWhatItsSplitRowHolds) {
    add_bag("LF-0001", "5");
    const long long show = add_show();
    const std::string split = make_show_reserved_bag_id("LF-0001", show);
    SQLite::Database connection = db();
    reserve_collection_bags(connection, show, want("LF-0001", "2"));
    // The split's 2 units go back (3 + 2 = 5), and the split row is deleted.
    MoveOutcome outcome = remove_show_item(connection, show, split);
    EXPECT_EQ(outcome.units, 2);
    EXPECT_EQ(qty("LF-0001"), 5);
    EXPECT_EQ(qty(split), -1);

    // An item that was never deducted returns nothing but still drops its split row.
    reserve_collection_bags(connection, show, want("LF-0001", "2"));
    // Clearing the flag marks the item as never having taken units, so removing it leaves the
    // source at 3.
    exec("UPDATE show_items SET inventory_deducted = 0");
    remove_show_item(connection, show, split);
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty(split), -1);
}

TEST_F(ShowMoves, ReservingOutOfAnotherShowsSplitRowNeverDoublesUnits) {
    add_bag("LF-0001", "5");
    const long long first = add_show("First");
    const long long second = add_show("Second");
    const std::string first_split = make_show_reserved_bag_id("LF-0001", first);
    // The second show's split of the first show's split; its ID nests the first split's ID.
    const std::string second_split = make_show_reserved_bag_id(first_split, second);
    SQLite::Database connection = db();
    reserve_collection_bags(connection, first, want("LF-0001", "2"));
    // The second show is offered the first show's split row and takes both units of it.
    reserve_collection_bags(connection, second, want(first_split, "2"));
    // Both units move on, and the first show's item is dropped with them.
    EXPECT_EQ(qty(second_split), 2);
    EXPECT_EQ(item_qty(first, first_split), -1);  // the first show no longer claims them

    // Removing the first show's item, which is already gone, returns nothing; removing the
    // second's gives its 2 back.
    remove_show_item(connection, first, first_split);
    remove_show_item(connection, second, second_split);
    // Returned to the bag before the first "-SHOW": 5 units, never 7.
    EXPECT_EQ(qty("LF-0001"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags"), 1);
}

TEST_F(ShowMoves, UnitsWhoseSourceRowIsGoneStayInTheInventory) {
    add_bag("LF-0001", "5");
    const long long show = add_show();
    const std::string split = make_show_reserved_bag_id("LF-0001", show);
    SQLite::Database connection = db();
    reserve_collection_bags(connection, show, want("LF-0001", "3"));
    exec("DELETE FROM bags WHERE bag_id = 'LF-0001'");

    update_show_item(connection, show, split, quantity_to("1"));  // nowhere to give 2 back
    // The split and the item keep all 3 units, since the 2 could not be returned anywhere.
    EXPECT_EQ(qty(split), 3);
    EXPECT_EQ(item_qty(show, split), 3);

    // Removal keeps the split row with its 3 units and puts it back in General Inventory.
    remove_show_item(connection, show, split);
    EXPECT_EQ(qty(split), 3);
    EXPECT_EQ(text(split, "status"), "General Inventory");
}

TEST_F(ShowMoves, CompletingMarksTheShowsRowsSoldAndKeepsSaleDates) {
    add_bag("LF-0001", "5");
    add_bag("LF-0002", "1");
    const long long show = add_show();
    SQLite::Database connection = db();
    reserve_collection_bags(connection, show, {{"LF-0001", "2"}, {"LF-0002", "1"}});
    const std::string kept = make_show_reserved_bag_id("LF-0002", show);
    exec("UPDATE bags SET date_sold = '2024-05-05' WHERE bag_id = '" + kept + "'");
    set_show_status(show, "completed");  // typed in lower case

    // For a completed show, each split row turns Sold and gets today's date when it has none;
    // quantities do not move.
    reconcile_show_inventory(connection, show);
    const std::string split = make_show_reserved_bag_id("LF-0001", show);
    EXPECT_EQ(text(split, "status"), "Sold");
    EXPECT_EQ(text(split, "date_sold"), today_string());
    EXPECT_EQ(text(kept, "date_sold"), "2024-05-05");
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(qty("LF-0001"), 3);

    reconcile_show_inventory(connection, show);  // again: nothing else changes
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(text(kept, "date_sold"), "2024-05-05");
}

TEST_F(ShowMoves, OlderItemsPointingAtAnInventoryRowAreReconciled) {
    // Three items name the inventory rows themselves, with inventory_deducted 0. They ask for all
    // of a row, for part of a row, and for more than a row holds.
    add_bag("LF-0001", "1");
    add_bag("LF-0002", "4");
    add_bag("LF-0003", "2");
    const long long show = add_show();
    exec("INSERT INTO show_items (show_id, bag_id, quantity, inventory_deducted) VALUES (" +
         std::to_string(show) + ", 'LF-0001', 1, 0), (" + std::to_string(show) +
         ", 'LF-0002', 1, 0), (" + std::to_string(show) + ", 'LF-0003', 5, 0)");
    SQLite::Database connection = db();
    reconcile_show_inventory(connection, show);

    EXPECT_EQ(qty("LF-0001"), 1);  // the whole row is the show's
    EXPECT_EQ(text("LF-0001", "status"), "Reserved For Show");
    EXPECT_EQ(item_qty(show, "LF-0001"), 1);

    // Only part of the row is wanted, so 1 unit is split off and the item is pointed at the split;
    // no item still names LF-0002.
    const std::string split = make_show_reserved_bag_id("LF-0002", show);
    EXPECT_EQ(qty(split), 1);  // one split off, three left
    EXPECT_EQ(qty("LF-0002"), 3);
    EXPECT_EQ(item_qty(show, split), 1);
    EXPECT_EQ(item_qty(show, "LF-0002"), -1);

    // The row holds 2 where the item asked for 5: the row keeps its 2 units, never 5.
    EXPECT_EQ(qty("LF-0003"), 2);
    EXPECT_EQ(item_qty(show, "LF-0003"), 2);

    // Reconciling twice moves nothing.
    reconcile_show_inventory(connection, show);
    EXPECT_EQ(qty("LF-0002"), 3);
    EXPECT_EQ(qty(split), 1);
    // All three items end up marked deducted, which is why the second pass leaves them alone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_items WHERE inventory_deducted = 1"), 3);
}

TEST_F(ShowMoves, DeletingAShowReturnsUnitsExceptSoldOnes) {
    struct Case {
        const char* status;
        bool returns;  // unsold units go back
    };
    // Only a completed show, in any letter case, keeps its unsold units out; every other status
    // returns them.
    const Case cases[] = {{"Planning", true},
                          {"Completed", false},
                          {"COMPLETED", false},
                          {"Archived", true},
                          {"Cancelled", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string sold_source = "LF-20" + std::to_string(n);
        const std::string open_source = "LF-30" + std::to_string(n++);
        add_bag(sold_source, "3");
        add_bag(open_source, "3");
        const long long show = add_show();
        const long long bottom = add_bottom("Filler", 5);
        SQLite::Database connection = db();
        // In each case, 2 units of one source are later marked sold, 1 unit of another stays open,
        // and 2 units come from a bottom bag holding 5.
        reserve_collection_bags(connection, show, {{sold_source, "2"}, {open_source, "1"}});
        reserve_bottom_bags(connection, show, want(std::to_string(bottom), "2"));
        const std::string sold_split = make_show_reserved_bag_id(sold_source, show);
        exec("UPDATE bags SET status = 'Sold' WHERE bag_id = '" + sold_split + "'");
        set_show_status(show, c.status);

        delete_show(connection, show);
        EXPECT_EQ(count("SELECT COUNT(*) FROM shows WHERE show_id = " + std::to_string(show)), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM show_items WHERE show_id = " + std::to_string(show)),
                  0);
        // The sold split keeps its 2 units after the show and its items are deleted, and its
        // source stays at 1.
        EXPECT_EQ(qty(sold_source), 1);  // sold units never come back
        EXPECT_EQ(qty(sold_split), 2);
        // The open unit comes back (2 + 1 = 3) and the bottom bag gets its 2 back (3 + 2 = 5),
        // unless the show was completed.
        EXPECT_EQ(qty(open_source), c.returns ? 3 : 2);
        EXPECT_EQ(bottom_qty(bottom), c.returns ? 5 : 3);
    }
}

TEST_F(ShowMoves, BottomItemsMoveUnitsOutOfAndBackIntoTheirBottomBag) {
    const long long bottom = add_bottom("Mystery", 4);
    const std::string id = std::to_string(bottom);
    const long long show = add_show();
    SQLite::Database connection = db();
    // 3 of 4 are taken. Asking for 5 more takes only the 1 left, and with none left a further
    // request moves 0.
    EXPECT_EQ(reserve_bottom_bags(connection, show, want(id, "3")).units, 3);
    EXPECT_EQ(bottom_qty(bottom), 1);
    reserve_bottom_bags(connection, show, want(id, "5"));  // one left: takes it
    EXPECT_EQ(bottom_qty(bottom), 0);
    // count returns the query's first value, here the item's quantity: 3 + 1 = 4.
    EXPECT_EQ(count("SELECT quantity FROM show_bottom_items"), 4);
    EXPECT_EQ(reserve_bottom_bags(connection, show, want(id, "1")).units, 0);

    // Nothing more to take.
    EXPECT_EQ(update_show_bottom_item(connection, show, bottom, quantity_to("9")).message,
              "Saved the bottom bag: quantity 4 (only 4 on hand).");
    EXPECT_EQ(count("SELECT quantity FROM show_bottom_items"), 4);
    // Lowering to 1 returns 3 units. Removing the item then returns the last 1 and deletes the
    // item's row.
    update_show_bottom_item(connection, show, bottom, quantity_to("1"));
    EXPECT_EQ(bottom_qty(bottom), 3);
    remove_show_bottom_item(connection, show, bottom);
    EXPECT_EQ(bottom_qty(bottom), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM show_bottom_items"), 0);
}

}  // namespace
}  // namespace quorlin

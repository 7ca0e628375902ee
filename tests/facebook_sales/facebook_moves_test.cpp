// Listing bags on a sales list and returning them: the split row or the whole row, the rows a
// stale page may post, and the returns that must never lose units or bring sold ones back.

#include <gtest/gtest.h>

#include <algorithm>

#include "seller/show_moves.h"
#include "seller/shows.h"
#include "store/collection_figures.h"
#include "tests/facebook_sales/facebook_fixture.h"

namespace quorlin {
namespace {

using testing::FacebookTest;

class FacebookMoves : public FacebookTest {};

TEST_F(FacebookMoves, ListingPartOfABagSplitsItAndReturningPutsItBack) {
    add_bag("LF-0001", "5", "Listed / In Store", "sales_location = 'Shop'");
    const long long list = add_list("Spring Sale");
    // Asking for 2 of 5 units splits the row. The source keeps 3 and a new row takes 2, while the
    // source's own status stays as it was.
    ListingOutcome outcome = list_bag(list, "LF-0001", "2");
    EXPECT_EQ(outcome.bags, 1);
    EXPECT_EQ(outcome.units, 2);
    // A split row's id is the source id, "-FB" and the list id, so list 1 gives LF-0001-FB1 and
    // each list has its own split row for a source.
    const std::string split = "LF-0001-FB" + std::to_string(list);
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(text(split, "status"), "Facebook Listed");
    EXPECT_EQ(text(split, "sales_location"), "Facebook: Spring Sale");
    // The split row's notes name the list and the source ahead of the text carried over from the
    // source row.
    EXPECT_EQ(text(split, "notes"),
              "Listed on Facebook list #" + std::to_string(list) + " from LF-0001. own notes");
    EXPECT_EQ(text("LF-0001", "status"), "Listed / In Store");
    EXPECT_EQ(fb_item_qty(list, split), 2);
    // The item remembers the source's status, location and id, which a return uses to restore the
    // row, and it also holds the asking price given to list_bag.
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items WHERE original_status = "
                    "'Listed / In Store' AND original_sales_location = 'Shop' AND "
                    "source_bag_id = 'LF-0001' AND sale_price = '$50'"),
              1);

    // Changing prices touches only the item.
    SQLite::Database connection = db();
    // A price change goes to the item only; the row's quantity and status must not move.
    EXPECT_TRUE(update_facebook_item(connection, list, split, "$45", "", "last one"));
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(text(split, "status"), "Facebook Listed");

    ItemReturn back = give_back(list, split);
    EXPECT_EQ(back.result, ReturnResult::returned);
    EXPECT_EQ(back.units, 2);
    EXPECT_EQ(qty("LF-0001"), 5);
    // The split row is gone and its 2 units are back in LF-0001 (3 + 2 = 5); -1 is the value for a
    // row that is not found.
    EXPECT_EQ(qty(split), -1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items"), 0);
}

// A unit sold through a post is gone: it leaves the active stock and the collection's value, no
// show or list can take it, and removing its item does not put it back. Marking the item
// available again undoes the sale.
TEST_F(FacebookMoves, MarkingAnItemSoldSellsItsListedRow) {
    // The rows' own sale prices ('' and $70) differ from the asking prices, so the later check
    // shows that a sale writes the item's price, not the row's.
    add_bag("LF-0001", "5", "General Inventory", "sale_price = ''");
    add_bag("LF-0002", "1", "General Inventory", "sale_price = '$70'");
    const long long list = add_list("Spring Sale");
    const long long show = add_show();
    list_bag(list, "LF-0001", "2", "$45");
    list_bag(list, "LF-0002", "1", "$60");
    // The two cases cover both kinds of listed row: a split row of 2 units and a source of 1 unit
    // listed whole.
    const std::string split = "LF-0001-FB" + std::to_string(list);
    struct Case {
        std::string listed_row;  // the split row, or the source listed whole
        long long units;
        std::string asking;
    } cases[] = {{split, 2, "$45"}, {"LF-0002", 1, "$60"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed_row);
        SQLite::Database connection = db();
        const CollectionListFigures before = count_collection_list_figures(connection);
        ASSERT_TRUE(set_facebook_item_status(connection, list, c.listed_row, kItemSold));
        EXPECT_EQ(text(c.listed_row, "status"), "Sold");
        EXPECT_EQ(text(c.listed_row, "sale_price"), c.asking);
        // A sale stamps a ten-character date, which marking the item available again clears.
        EXPECT_EQ(text(c.listed_row, "date_sold").size(), 10u);
        EXPECT_EQ(qty(c.listed_row), c.units);
        const CollectionListFigures after = count_collection_list_figures(connection);
        // The figures move by the sold units: for the split row, total quantity drops by 2 and
        // sold count rises by 2.
        EXPECT_EQ(after.total_quantity, before.total_quantity - c.units);
        EXPECT_EQ(after.sold_count, before.sold_count + c.units);

        for (const Bag& bag : get_available_bags_for_show(connection, show))
            EXPECT_NE(bag.id, c.listed_row);
        // A fresh list is made on each pass, so the check runs against a list the row was never
        // on.
        for (const Bag& bag : get_available_bags_for_facebook_list(connection, add_list("Other")))
            EXPECT_NE(bag.id, c.listed_row);
        // A show reservation of a sold row moves nothing and leaves its quantity alone.
        EXPECT_EQ(reserve_collection_bags(connection, show, {{c.listed_row, "1"}}).units, 0);
        EXPECT_EQ(qty(c.listed_row), c.units);

        // Available again: back on the list as it was.
        ASSERT_TRUE(set_facebook_item_status(connection, list, c.listed_row, kItemAvailable));
        EXPECT_EQ(text(c.listed_row, "status"), "Facebook Listed");
        EXPECT_EQ(text(c.listed_row, "date_sold"), "");
        EXPECT_EQ(count_collection_list_figures(connection).total_quantity, before.total_quantity);

        // Sold, then removed from the list: the units stay sold.
        ASSERT_TRUE(set_facebook_item_status(connection, list, c.listed_row, kItemSold));
        // item_only means only the item is removed; the row keeps Sold and its 2 or 1 units.
        const ItemReturn back = give_back(list, c.listed_row);
        EXPECT_EQ(back.result, ReturnResult::item_only);
        EXPECT_EQ(text(c.listed_row, "status"), "Sold");
        EXPECT_EQ(qty(c.listed_row), c.units);
    }
    // The split row's units were sold and never merged back, so the source still holds the 3 left
    // after listing.
    EXPECT_EQ(qty("LF-0001"), 3);
}

// Each case lists every unit, so no split row is made. Asking 9 of 5 lists 5, an empty quantity
// and 'lots' count as 1 unit, and '2.7' counts as 2.
TEST_F(FacebookMoves, ListingEveryUnitListsTheRowItself) {
    struct Case {
        const char* stored;
        const char* requested;
        long long listed;
    } cases[] = {{"5", "5", 5}, {"5", "9", 5}, {"", "3", 1}, {"lots", "1", 1}, {"2.7", "4", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " asked " + c.requested);
        // Each case starts from empty tables, so rows and items from the last case cannot be found
        // or merged.
        exec("DELETE FROM bags; DELETE FROM facebook_sales_items");
        add_bag("LF-0001", c.stored, "", "sales_location = 'Shelf'");
        const long long list = add_list();
        EXPECT_EQ(list_bag(list, "LF-0001", std::string(c.requested)).units, c.listed);
        EXPECT_EQ(qty("LF-0001"), c.listed);
        EXPECT_EQ(text("LF-0001", "status"), "Facebook Listed");
        EXPECT_EQ(count("SELECT COUNT(*) FROM bags"), 1);
        EXPECT_EQ(fb_item_qty(list, "LF-0001"), c.listed);
        EXPECT_EQ(give_back(list, "LF-0001").result, ReturnResult::returned);
        // A row that had no status comes back as general inventory.
        EXPECT_EQ(text("LF-0001", "status"), "General Inventory");
        EXPECT_EQ(text("LF-0001", "sales_location"), "Shelf");
        // The quantity comes back as the units listed, so '2.7' returns as 2 and 'lots' as 1.
        EXPECT_EQ(qty("LF-0001"), c.listed);
    }
}

// Zero or negative quantity, Sold in either case, Reserved For Show, a row listed whole on another
// list and an unknown id are each refused, with zero bags listed.
TEST_F(FacebookMoves, RowsThatAreNotOfferedAreNeverListed) {
    // What a page open in another tab may still post.
    add_bag("LF-0001", "0");
    add_bag("LF-0002", "-3");
    add_bag("LF-0003", "2", "Sold");
    add_bag("LF-0004", "2", "sold");
    add_bag("LF-0005", "2", "Reserved For Show");
    add_bag("LF-0006", "4");
    const long long first = add_list("First");
    const long long second = add_list("Second");
    list_bag(first, "LF-0006", "4");  // listed whole on the first list
    std::vector<std::string> ids = {"LF-0001", "LF-0002", "LF-0003", "LF-0004",
                                    "LF-0005", "LF-0006", "LF-0999"};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(list_bag(second, id, "1").bags, 0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items WHERE fb_list_id = " +
                    std::to_string(second)),
              0);
    EXPECT_EQ(qty("LF-0006"), 4);
    EXPECT_EQ(fb_item_qty(first, "LF-0006"), 4);

    // A second post of the same bag (a page sent twice) lists nothing more.
    add_bag("LF-0007", "5");
    list_bag(first, "LF-0007", "2");
    // The repeat is counted as skipped, not merged into the existing split row, which keeps 2
    // while the source keeps 3.
    EXPECT_EQ(list_bag(first, "LF-0007", "2").skipped, 1);
    EXPECT_EQ(qty("LF-0007"), 3);
    EXPECT_EQ(fb_item_qty(first, "LF-0007-FB" + std::to_string(first)), 2);

    SQLite::Database connection = db();
    std::vector<std::string> offered;
    for (const Bag& bag : get_available_bags_for_facebook_list(connection, first))
        offered.push_back(bag.id);
    // The first list offers nothing. LF-0006 is listed whole on it, LF-0007 already has a split
    // row there, and the other rows hold nothing to offer.
    EXPECT_EQ(offered, std::vector<std::string>{});
    offered.clear();
    for (const Bag& bag : get_available_bags_for_facebook_list(connection, second))
        offered.push_back(bag.id);
    // The second list offers only LF-0007, whose 3 remaining units are free; LF-0006 is held by
    // the first list.
    EXPECT_EQ(offered, std::vector<std::string>{"LF-0007"});
}

// With the source deleted there is nothing to merge into. The return keeps the split row apart
// with its 2 units and the remembered status and location, and still removes the item.
TEST_F(FacebookMoves, ReturningToADeletedSourceKeepsTheUnits) {
    add_bag("LF-0001", "5", "Personal Collection", "sales_location = 'Home'");
    const long long list = add_list();
    list_bag(list, "LF-0001", "2");
    exec("DELETE FROM bags WHERE bag_id = 'LF-0001'");
    const std::string split = "LF-0001-FB" + std::to_string(list);
    ItemReturn back = give_back(list, split);
    EXPECT_EQ(back.result, ReturnResult::kept_apart);
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(text(split, "status"), "Personal Collection");
    EXPECT_EQ(text(split, "sales_location"), "Home");
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items"), 0);
}

TEST_F(FacebookMoves, ARowRecordedAsSoldStaysSold) {
    add_bag("LF-0001", "5");
    add_bag("LF-0002", "2", "General Inventory", "sales_location = 'Shelf'");
    const long long list = add_list();
    list_bag(list, "LF-0001", "2");
    list_bag(list, "LF-0002", "2");
    const std::string split = "LF-0001-FB" + std::to_string(list);
    // The rows are marked Sold directly in the table, not through the item, and the return must
    // still honour that.
    exec("UPDATE bags SET status = 'Sold' WHERE bag_id IN ('" + split + "', 'LF-0002')");
    for (const std::string& id : {split, std::string("LF-0002")}) {
        ItemReturn back = give_back(list, id);
        // row_status reports the status the row is left with after the return.
        EXPECT_EQ(back.result, ReturnResult::item_only) << id;
        EXPECT_EQ(back.row_status, "Sold");
    }
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty(split), 2);
    EXPECT_EQ(text(split, "status"), "Sold");
    EXPECT_EQ(text("LF-0002", "status"), "Sold");
    EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items"), 0);

    // The list's split row is sold: listing the bag again on this list is refused, not merged.
    EXPECT_EQ(list_bag(list, "LF-0001", "1").skipped, 1);
    EXPECT_EQ(qty("LF-0001"), 3);
    EXPECT_EQ(qty(split), 2);
}

TEST_F(FacebookMoves, ReturnMovesWhatTheSplitRowHoldsNow) {
    add_bag("LF-0001", "6");
    const long long list = add_list();
    list_bag(list, "LF-0001", "4");
    const std::string split = "LF-0001-FB" + std::to_string(list);
    // A show drew one unit off the listed row meanwhile.
    exec("UPDATE bags SET quantity = 3 WHERE bag_id = '" + split + "'");
    // The return moves the 3 units the split row holds now, not the 4 listed, so the source goes
    // from 2 to 5.
    EXPECT_EQ(give_back(list, split).units, 3);
    EXPECT_EQ(qty("LF-0001"), 5);
    EXPECT_EQ(qty(split), -1);
}

TEST_F(FacebookMoves, ReturningIntoASourceListedWholeElsewhereKeepsThatItemEqual) {
    add_bag("LF-0001", "5");
    const long long first = add_list("First");
    const long long second = add_list("Second");
    list_bag(first, "LF-0001", "2");
    // Asking 9 when 3 remain lists the whole source on the second list, so LF-0001 itself becomes
    // a listed row.
    list_bag(second, "LF-0001", "9");  // the remaining 3, whole
    EXPECT_EQ(text("LF-0001", "status"), "Facebook Listed");
    give_back(first, "LF-0001-FB" + std::to_string(first));
    EXPECT_EQ(qty("LF-0001"), 5);
    // Merging the first list's 2 units into the whole-listed source raises that item's quantity to
    // 5 too, keeping item and row equal.
    EXPECT_EQ(fb_item_qty(second, "LF-0001"), 5);
    give_back(second, "LF-0001");
    // With no list left, the source returns as general inventory holding all 5 units.
    EXPECT_EQ(text("LF-0001", "status"), "General Inventory");
    EXPECT_EQ(qty("LF-0001"), 5);
}

TEST_F(FacebookMoves, HeadlinesAndLayouts) {
    // A blank headline becomes the default and others are trimmed; sixty characters is the limit
    // and sixty-one gives an empty result.
    EXPECT_EQ(normalize_sale_headline("  "), "BAGS FOR SALE");
    EXPECT_EQ(normalize_sale_headline(" Spring drop "), "Spring drop");
    EXPECT_EQ(normalize_sale_headline(std::string(60, 'A')), std::string(60, 'A'));
    EXPECT_FALSE(normalize_sale_headline(std::string(61, 'A')));
    // Characters, not bytes: sixty two-byte letters fit.
    std::string accented;
    // Each two-byte sequence counts as one character, so 120 bytes still fit the sixty-character
    // limit.
    for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";
    EXPECT_EQ(normalize_sale_headline(accented), accented);
    EXPECT_FALSE(normalize_sale_headline(accented + "e"));

    EXPECT_EQ(normalize_layout_mode("Feed"), "feed");
    // Layout names are lowercased; an unrecognised name, as here, or an empty one falls back to
    // compact.
    EXPECT_EQ(normalize_layout_mode("grid"), "compact");
    EXPECT_EQ(normalize_layout_mode(""), "compact");
    EXPECT_EQ(facebook_feed_page_count(0), 0);
    // Six items fill one feed page and a seventh starts a second; no items means no pages.
    EXPECT_EQ(facebook_feed_page_count(6), 1);
    EXPECT_EQ(facebook_feed_page_count(7), 2);
}

TEST_F(FacebookMoves, SummaryAndListRows) {
    add_bag("LF-0001", "5");
    add_bag("LF-0002", "1");
    const long long list = add_list();
    // '$1,000.50' is read with its thousands comma; 'ask' holds no number and adds nothing to the
    // totals.
    list_bag(list, "LF-0001", "2", "$1,000.50");
    list_bag(list, "LF-0002", "1", "ask");
    SQLite::Database connection = db();
    set_facebook_item_status(connection, list, "LF-0001-FB" + std::to_string(list), kItemSold);
    FacebookListSummary summary = facebook_list_summary(get_facebook_sales_items(connection, list));
    EXPECT_EQ(summary.item_count, 2);
    EXPECT_EQ(summary.total_quantity, 3);
    EXPECT_EQ(summary.sold_quantity, 2);
    EXPECT_EQ(summary.available_quantity, 1);
    // The total is price times units: 2 × $1,000.50 = $2,001.00. The sold value is the same
    // because the split row's 2 units are the ones sold.
    EXPECT_EQ(summary.total_price, "$2,001.00");
    EXPECT_EQ(summary.sold_value, "$2,001.00");
    auto rows = get_facebook_sales_rows(connection);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].item_count, 2);
    EXPECT_EQ(rows[0].total_price, "$2,001.00");
    // Items whose listed row is gone are not shown.
    exec("DELETE FROM bags WHERE bag_id = 'LF-0002'");
    EXPECT_EQ(get_facebook_sales_items(connection, list).size(), 1u);
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// A row the show builder or a sales list offers is one a move can take units from, and no
// other: sold in any case and blanks offers nothing, and the quantity is read as the units the
// row holds ("2.9" holds 2, "0.5" none).
TEST_F(FacebookMoves, OffersAndMovesReadARowTheSameWay) {
    struct Case {
        const char* status;
        const char* quantity;
        long long units;
    } cases[] = {{"Sold", "2", 0},
                 {" sold ", "2", 0},
                 {"SOLD", "2", 0},
                 {"Sold out soon", "2", 2},
                 {"General Inventory", "2.9", 2},
                 {"General Inventory", "0.5", 0},
                 {"General Inventory", "0", 0},
                 {"Personal Collection", "-1", 0},
                 {"", "", 1},
                 {"Listed / In Store", "lots", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.status + "' quantity '" + c.quantity + "'");
        // Clearing every table keeps each case to its one row, so the totals and the reservation
        // count only that row.
        exec("DELETE FROM bags; DELETE FROM show_items; DELETE FROM facebook_sales_items");
        add_bag("LF-0001", c.quantity, c.status);
        SQLite::Database connection = db();
        const long long show = add_show();
        const long long list = add_list();
        auto offers = [](const std::vector<Bag>& bags) {
            return std::any_of(bags.begin(), bags.end(),
                               [](const Bag& bag) { return bag.id == "LF-0001"; });
        };
        EXPECT_EQ(offers(get_available_bags_for_show(connection, show)), c.units > 0);
        EXPECT_EQ(offers(get_available_bags_for_facebook_list(connection, list)), c.units > 0);
        EXPECT_EQ(count_collection_list_figures(connection).total_quantity, c.units);
        // Listing one unit takes one from a row that holds any, and none from a row that offers
        // none.
        EXPECT_EQ(list_bag(list, "LF-0001", "1").units, std::min<long long>(c.units, 1));
        // The listing may have split the row or listed it whole. This puts back its status and
        // quantity and drops split rows and items, so the reservation reads the row as it started.
        exec("DELETE FROM facebook_sales_items; UPDATE bags SET status = '" +
             std::string(c.status) + "', quantity = " +
             (std::string(c.quantity).empty() ? "''" : "'" + std::string(c.quantity) + "'") +
             " WHERE bag_id = 'LF-0001'; DELETE FROM bags WHERE bag_id <> 'LF-0001'");
        // Asking for 9 units reserves exactly what the row holds, the same count the offers and
        // totals used.
        EXPECT_EQ(reserve_collection_bags(connection, show, {{"LF-0001", "9"}}).units, c.units);
    }
}

}  // namespace
}  // namespace quorlin

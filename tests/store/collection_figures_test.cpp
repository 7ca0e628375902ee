#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/collection_figures.h"

using namespace quorlin;

// The bag lists and the collection list read sold rows and grails by their own rules, side by
// side; a quantity has one reading per meaning: the pieces a row counts for in the bag lists
// (at least one) and the units it holds (none at zero or below), "2.9" being 2 in both.
TEST(CollectionFigures, TheBagListsAndTheCollectionListReadRowsByTheirOwnRules) {
    struct Status {
        const char* status;
        bool sold_for_lists;
        bool sold_for_collection_list;
    };
    const Status statuses[] = {{"Sold", true, true},
                               {" sold ", false, true},
                               {"SOLD", false, true},
                               {"Sold out soon", false, false},
                               {"", false, false}};
    for (const Status& s : statuses) {
        EXPECT_EQ(is_sold_status(s.status), s.sold_for_lists) << s.status;
        EXPECT_EQ(is_sold_status_any_case(s.status), s.sold_for_collection_list) << s.status;
    }

    // Quantities as a collection file stores them (the column has no type of its own here, so
    // each value keeps the type it was written with).
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    struct Quantity {
        const char* sql;
        long long counted;
        long long on_hand;
    };
    const Quantity quantities[] = {{"NULL", 1, 1},  {"''", 1, 1},  {"0", 1, 0},   {"-2", 1, 0},
                                   {"'two'", 1, 1}, {"2.5", 2, 2}, {"2.9", 2, 2}, {"'2.9'", 2, 2},
                                   {"0.5", 1, 0},   {"'3'", 3, 3}, {"4", 4, 4},   {"' 7 '", 7, 7}};
    for (const Quantity& q : quantities) {
        SQLite::Statement read(db, std::string("SELECT ") + q.sql);
        ASSERT_TRUE(read.executeStep());
        const SQLite::Column column = read.getColumn(0);
        const std::optional<std::string> text =
            column.isNull() ? std::nullopt : std::optional<std::string>(column.getString());
        EXPECT_EQ(parse_quantity(text), q.counted) << q.sql;
        EXPECT_EQ(units_on_hand(column), q.on_hand) << q.sql;
        if (text) {
            EXPECT_EQ(units_on_hand(*text), q.on_hand) << q.sql;
        }
    }

    struct Grail {
        const char* sql;
        bool for_lists;
        bool for_collection_list;
    };
    const Grail grails[] = {{"1", true, true},
                            {"'yes'", true, false},
                            {"'1'", true, false},
                            {"0", false, false},
                            {"NULL", false, false}};
    for (const Grail& g : grails) {
        SQLite::Statement read(db, std::string("SELECT ") + g.sql);
        ASSERT_TRUE(read.executeStep());
        EXPECT_EQ(column_truth(read.getColumn(0)), g.for_lists) << g.sql;
        EXPECT_EQ(is_grail_flag(read.getColumn(0)), g.for_collection_list) << g.sql;
    }
}

// The bag row's owner: the split row copies exactly what its column table says (so a new column
// is one line), the brand has one default rule, and rows are read by column name.

#include <gtest/gtest.h>

#include <string>

#include "base/database.h"
#include "store/bag_rows.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/test_home.h"

namespace quorlin {
namespace {

std::string stored(SQLite::Database& db, const std::string& bag_id, const std::string& column) {
    std::string value = "<no row>";
    read_bag_row(db, bag_id, [&](SQLite::Statement& row) {
        const SQLite::Column field = row.getColumn(column.c_str());
        value = field.isNull() ? "<null>" : field.getString();
    });
    return value;
}

// Every column of the table takes its split rule, whatever columns are added later.
TEST(BagRows, ASplitRowTakesEachColumnByItsRule) {
    testing::TestHome home;
    Collection collection = active_collection();
    init_database(collection);
    SQLite::Database db = open_collection(collection);
    // A source row with a distinct value in every column.
    SQLite::Statement insert = prepare_bag_insert(db);
    for (size_t i = 0; i < std::size(kBagColumns); ++i) {
        const std::string name = kBagColumns[i].name;
        const int at = static_cast<int>(i) + 1;
        if (name == "bag_id")
            insert.bind(at, "LF-0001");
        else if (name == "quantity")
            insert.bind(at, 5);
        else if (name == "is_grail")
            insert.bind(at, 1);
        else
            insert.bind(at, "source " + name);
    }
    insert.exec();

    ASSERT_TRUE(insert_split_row(
        db, {"LF-0001", "LF-0001-SHOW2", 2, kStatusShow, "Reserved for show #2 from LF-0001. "}));
    for (const BagColumn& column : kBagColumns) {
        SCOPED_TRACE(column.name);
        const std::string source = stored(db, "LF-0001", column.name);
        const std::string split = stored(db, "LF-0001-SHOW2", column.name);
        switch (column.split) {
            case SplitCopy::copied:
            case SplitCopy::copied_or_zero:
            case SplitCopy::copied_or_now:
                EXPECT_EQ(split, source);
                break;
            case SplitCopy::not_copied:
                EXPECT_TRUE(split == "<null>" || split.empty()) << split;
                break;
            case SplitCopy::own:
                break;
        }
    }
    EXPECT_EQ(stored(db, "LF-0001-SHOW2", "bag_id"), "LF-0001-SHOW2");
    EXPECT_EQ(stored(db, "LF-0001-SHOW2", "status"), kStatusShow);
    EXPECT_EQ(stored(db, "LF-0001-SHOW2", "quantity"), "2");
    EXPECT_EQ(stored(db, "LF-0001-SHOW2", "notes"),
              "Reserved for show #2 from LF-0001. source notes");
    EXPECT_EQ(stored(db, "LF-0001-SHOW2", "catalog_source"), "inherited:LF-0001");
    EXPECT_EQ(stored(db, "LF-0001", "quantity"), "5");

    // What a source leaves empty: no grail flag reads 0, no sync time gets one, no catalogue link
    // gives no inherited source.
    db.exec(
        "UPDATE bags SET is_grail = NULL, catalog_last_sync = NULL, catalog_id = '' "
        "WHERE bag_id = 'LF-0001'");
    ASSERT_TRUE(insert_split_row(db, {"LF-0001", "LF-0001-FB1", 1, kStatusFacebook, ""}));
    EXPECT_EQ(stored(db, "LF-0001-FB1", "is_grail"), "0");
    EXPECT_NE(stored(db, "LF-0001-FB1", "catalog_last_sync"), "<null>");
    EXPECT_EQ(stored(db, "LF-0001-FB1", "catalog_source"), "");
    // A missing source writes nothing.
    EXPECT_FALSE(insert_split_row(db, {"LF-0404", "LF-0404-FB1", 1, kStatusFacebook, ""}));
    EXPECT_EQ(stored(db, "LF-0404-FB1", "bag_id"), "<no row>");
}

TEST(BagRows, ABlankBrandShowsTheDefaultAndAnyOtherStaysAsStored) {
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"", "Loungefly"},
                 {"   ", "Loungefly"},
                 {"\t", "Loungefly"},
                 {"Coach", "Coach"},
                 {" Coach ", " Coach "}};
    for (const Case& c : cases) EXPECT_EQ(brand_or_default(c.stored), c.shown) << c.stored;
}

TEST(BagRows, OnlyColumnsOfTheTableCanBeRead) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE bags (bag_id TEXT, status TEXT)");
    EXPECT_THROW(
        read_bag_columns(db, {"bag_id", "status; DROP TABLE bags"}, [](SQLite::Statement&) {}),
        std::logic_error);
    EXPECT_TRUE(db.tableExists("bags"));
}

}  // namespace
}  // namespace quorlin

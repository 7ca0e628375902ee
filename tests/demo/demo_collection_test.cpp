// The demo collection: a new collection under a free name, never one of the user's, filled with
// the sample bags, pictures, bottom bags and shows, and made active.

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/images.h"
#include "demo/bag_picture.h"
#include "ground/data_folder.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_home.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using testing::TestHome;
using testing::TestServer;

class DemoCollection : public ::testing::Test {
  protected:
    TestHome home_;
    TestServer server_;

    long long number(const Collection& collection, const std::string& sql) {
        SQLite::Database db = open_collection(collection);
        return db.execAndGet(sql).getInt64();
    }
};

TEST_F(DemoCollection, MakesAFilledCollectionBesideTheUsersOwn) {
    // The user already has a collection of that name: it must stay untouched.
    Collection own = named_collection("Demo_Collection");
    { SQLite::Database create(own.file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
    init_database(own);
    {
        SQLite::Database db = open_collection(own);
        db.exec("INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0001', 'Mine')");
    }

    auto answer = server_.post("/demo/create", {{"go", "1", "", ""}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->get_header_value("Location").rfind("/seller-tools", 0), 0u);

    Collection demo = active_collection();
    EXPECT_EQ(demo.name, "Demo_Collection_2");
    EXPECT_EQ(number(own, "SELECT COUNT(*) FROM bags"), 1);

    // Split rows of shows and sales lists are the same bags' units, not bags of their own.
    const std::string own_rows = " bag_id NOT LIKE '%-SHOW%' AND bag_id NOT LIKE '%-FB%'";
    EXPECT_EQ(number(demo, "SELECT COUNT(*) FROM bags WHERE" + own_rows), 13);
    EXPECT_EQ(number(demo,
                     "SELECT COUNT(*) FROM bags WHERE is_grail = 1 "
                     "AND bag_id NOT LIKE '%-SHOW%'"),
              3);
    EXPECT_EQ(number(demo, "SELECT SUM(quantity) FROM bottom_bags") +
                  number(demo, "SELECT SUM(quantity) FROM show_bottom_items"),
              20);
    EXPECT_EQ(number(demo, "SELECT COUNT(*) FROM shows WHERE show_status = 'Planning'"), 1);
    EXPECT_EQ(number(demo,
                     "SELECT COUNT(*) FROM shows WHERE show_status = 'Completed' "
                     "AND gross_sales <> ''"),
              1);
    EXPECT_GT(number(demo, "SELECT COUNT(*) FROM bags WHERE status = 'Sold'"), 0);
    EXPECT_EQ(number(demo, "SELECT COUNT(*) FROM facebook_sales_items"), 2);

    // Every sample bag has a picture that really is one.
    SQLite::Database db = open_collection(demo);
    SQLite::Statement images(db, "SELECT image_filename FROM bags WHERE bag_id NOT LIKE '%-SHOW%'");
    while (images.executeStep()) {
        const std::string name = images.getColumn(0).getString();
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(base::is_valid_image_file(photos_folder() / name)) << name;
    }
    // Nothing half-made is left in the collections folder.
    for (const auto& entry : fs::directory_iterator(collections_folder()))
        EXPECT_NE(entry.path().extension(), ".building") << entry.path();

    auto page = server_.get("/seller-tools");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Demo Friday Night Show"), std::string::npos);
}

TEST(DemoBagPicture, IsAPictureEvenAsAProcessFirst) {
    EXPECT_TRUE_IN_FRESH_PROCESS(
        base::is_valid_image(draw_bag_picture_png(48, 48, "#f6f2fb", "#7a5bb0").value_or("")),
        "draw_bag_picture_png");
}

}  // namespace
}  // namespace quorlin

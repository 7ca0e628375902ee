/*
 * Tests the inventory helpers for values and ids: parsing quantities and stored truth values,
 * deriving and allocating bag ids, building duplicate keys and groups, summing collection
 * statistics, and the JSON views of bags for pages and scripts. Most tests run pure functions on
 * Bag values built by make_bag. The id allocation tests run against the active collection's
 * database from ready_collection, clearing and refilling the bags table for each case.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/database.h"
#include "inventory/bag_ids.h"
#include "inventory/bags.h"
#include "inventory/duplicates.h"
#include "inventory/inventory_pages.h"
#include "inventory/statistics.h"
#include "inventory/values.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/inventory/collection_support.h"
#include "tests/support/test_home.h"

using namespace quorlin;
using quorlin::testing::TestHome;

TEST(Quantity, IsAPositiveWholeNumber) {
    // Surrounding blanks and a leading "+" are accepted, and fractions are cut toward zero (2.9
    // gives 2). An exponent form counts ("1e2" gives 100). A missing value, empty text, words,
    // hex, inf, nan, a number too large ("1e30"), and anything that ends below 1 (0, -3, 0.5) all
    // give 1.
    const std::pair<std::optional<std::string>, long long> cases[] = {
        {std::nullopt, 1}, {"", 1},    {"2.9", 2}, {" 3 ", 3},  {"0", 1},   {"-3", 1},  {"two", 1},
        {"1e2", 100},      {"0.5", 1}, {"+4", 4},  {"0x10", 1}, {"inf", 1}, {"nan", 1}, {"1e30", 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_quantity(text), expected) << text.value_or("(none)");
}

TEST(StoredTruthValues, AcceptTheWordsForYes) {
    // Matching ignores case and surrounding blanks. Only the listed words count as yes, so "2",
    // "y" and "checked" are false.
    for (const char* yes : {"1", " on ", "YES", "True"}) EXPECT_TRUE(normalize_db_bool(yes)) << yes;
    for (const char* no : {"", "0", "no", "2", "y", "checked"})
        EXPECT_FALSE(normalize_db_bool(no)) << no;
    EXPECT_EQ(clean(std::nullopt), "");
    // clean turns a missing value into empty text but keeps a present value as it is, blanks
    // included.
    EXPECT_EQ(clean(std::string(" a ")), " a ");
}

TEST(BagIds, DerivedIdsNameTheirSource) {
    EXPECT_EQ(make_show_reserved_bag_id("LF-0007", 3), "LF-0007-SHOW3");
    EXPECT_EQ(make_facebook_listed_bag_id("LF-0007", 2), "LF-0007-FB2");
    EXPECT_EQ(source_bag_id_from_show_reserved_bag_id("LF-0007-SHOW3"), "LF-0007");
    EXPECT_EQ(source_bag_id_from_show_reserved_bag_id("LF-0007"), "LF-0007");
    EXPECT_EQ(source_bag_id_from_facebook_bag_id("LF-0007-FB2"), "LF-0007");
    EXPECT_TRUE(is_show_reserved_bag_id("LF-0007-SHOW3"));
    EXPECT_FALSE(is_facebook_listed_bag_id("LF-0007-SHOW3"));

    struct Case {
        const char* id;
        bool derived;
        const char* source;
        const char* type;
    };
    // Only the last suffix is stripped, so "LF-0007-FB2-SHOW1" is a show copy whose source is
    // "LF-0007-FB2". An empty id is not derived and has an empty source.
    const Case cases[] = {{"", false, "", ""},
                          {"LF-0007", false, "LF-0007", ""},
                          {"LF-0007-SHOW3", true, "LF-0007", "show"},
                          {"LF-0007-FB2", true, "LF-0007", "facebook"},
                          {"LF-0007-FB2-SHOW1", true, "LF-0007-FB2", "show"}};
    for (const Case& c : cases) {
        DerivedIdentity identity = derived_inventory_identity(c.id);
        EXPECT_EQ(identity.is_derived, c.derived) << c.id;
        EXPECT_EQ(identity.source_bag_id, c.source) << c.id;
        EXPECT_EQ(identity.derived_type, c.type) << c.id;
    }
    // The number is read after the LF- prefix, ignoring any suffix. Any other prefix gives 0.
    EXPECT_EQ(bag_id_number("LF-0007-SHOW3"), 7);
    EXPECT_EQ(bag_id_number("WL-12"), 0);
}

TEST(BagIds, NextIdFollowsTheHighestNumber) {
    TestHome home;
    quorlin::testing::ready_collection();
    struct Case {
        std::vector<const char*> ids;
        const char* next_inventory;
        const char* next_added;
    };
    // Numbers grow past four digits without padding, and a lowercase prefix still counts. Other
    // prefixes are ignored. next_inventory_bag_id skips show rows and restarts at 1 when a number
    // cannot be read. next_added_bag_id counts a show row's source number and reads "LF-12abc" as
    // 12, hence LF-0013.
    const Case cases[] = {
        {{}, "LF-0001", "LF-0001"},
        {{"LF-0001", "LF-0009"}, "LF-0010", "LF-0010"},
        {{"LF-9999"}, "LF-10000", "LF-10000"},
        {{"LF-10000", "LF-9999"}, "LF-10001", "LF-10001"},
        {{"LF-0003", "LF-0003-SHOW2"}, "LF-0004", "LF-0004"},
        // The highest ordinary bag was deleted while its show row remains.
        {{"LF-0003-SHOW2"}, "LF-0001", "LF-0004"},
        {{"lf-0005"}, "LF-0006", "LF-0006"},
        {{"LF-0002", "WL-0099", "X-7"}, "LF-0003", "LF-0003"},
        // A number that cannot be read: the shared allocator starts over, the add form goes on.
        {{"LF-0002", "LF-12abc"}, "LF-0001", "LF-0013"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty bags table, so earlier cases cannot raise the next
        // number.
        SQLite::Database db = open_collection(active_collection());
        db.exec("DELETE FROM bags");
        for (const char* id : c.ids) {
            SQLite::Statement insert(db, "INSERT INTO bags (bag_id, bag_name) VALUES (?, 'x')");
            insert.bind(1, id);
            insert.exec();
        }
        // The message is only the id count, so cases with the same count share a message.
        EXPECT_EQ(next_inventory_bag_id(db), c.next_inventory) << c.ids.size();
        EXPECT_EQ(next_added_bag_id(db), c.next_added) << c.ids.size();
    }
}

TEST(BagIds, AnIdThatIsTakenMovesOnToTheNextFreeOne) {
    TestHome home;
    const Collection collection = quorlin::testing::ready_collection();
    {
        SQLite::Database db = open_collection(active_collection());
        db.exec(
            "INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0001', 'a'), ('LF-0002', 'b'), "
            "('LF-12abc', 'odd')");
    }
    BagForm form;
    form.bag_name = "From the catalogue";
    // The unreadable "LF-12abc" makes the allocator start over at 1. LF-0001 and LF-0002 are
    // taken, so the new bag gets LF-0003, not LF-0013. The existing rows stay as they were.
    AddedBag added = insert_inventory_bag_from_form(collection, form, "", "General Inventory");
    EXPECT_EQ(added.bag_id, "LF-0003");
    EXPECT_EQ(added.status, "General Inventory");
    SQLite::Database db = open_collection(active_collection());
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM bags").getInt(), 4);
    EXPECT_EQ(db.execAndGet("SELECT bag_name FROM bags WHERE bag_id = 'LF-0001'").getString(), "a");
}

TEST(Duplicates, KeysIgnoreBrandsAndBagWords) {
    // Keys are lowercased, with punctuation turned into spaces, blanks collapsed, and non-ASCII
    // letters dropped. Brand names and bag-type words are removed only as whole words, so
    // "coachella" and "bags" survive. Note the cases where a written-out "and" remains, and where
    // an underscore-joined name keeps its brand word.
    const std::pair<const char*, const char*> cases[] = {
        {"Loungefly Stitch Mini Backpack", "stitch"},
        {"Stitch", "stitch"},
        {"STITCH mini-backpack!!", "stitch mini"},
        {"Dooney & Bourke Satchel", ""},
        {"Dooney and Bourke Wallet", "and"},
        {"Kate Spade Tote Bag", ""},
        {"Bags of Fun", "bags of fun"},
        {"Loungefly_Stitch", "loungefly stitch"},
        {"Café Loungefly Tote", "caf"},
        {"Mini Backpack Backpack", ""},
        {"  Haunted   Mansion — Tote  ", "haunted mansion"},
        {"coachella", "coachella"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(normalize_duplicate_key(text), expected) << text;
}

namespace {
// Each bag starts as a personal-status piece, so only the fields a test changes differ.
Bag make_bag(const std::string& id, const std::string& name, const std::string& quantity = "1") {
    Bag bag;
    bag.id = id;
    bag.name = name;
    bag.quantity = quantity;
    bag.status = kStatusPersonal;
    return bag;
}
}  // namespace

TEST(Duplicates, GroupsAreCountedByRowsAndPieces) {
    std::vector<Bag> bags = {make_bag("LF-0001", "Loungefly Stitch Backpack"),
                             make_bag("LF-0002", "Stitch"),
                             make_bag("LF-0003", "Figment", "3"),
                             make_bag("LF-0004", "Haunted Mansion"),
                             make_bag("LF-0005", "Bag"),
                             make_bag("LF-0006", "Tote", "2")};
    add_duplicate_metadata(bags);
    // LF-0001 and LF-0002 share the key "stitch": two rows and two pieces.
    EXPECT_EQ(bags[0].duplicate_total, 2);
    EXPECT_EQ(bags[0].duplicate_listings, 2);
    EXPECT_TRUE(bags[1].is_duplicate);
    // A single row with quantity 3 is already a duplicate by its pieces.
    EXPECT_EQ(bags[2].duplicate_total, 3);
    EXPECT_EQ(bags[2].duplicate_listings, 1);
    EXPECT_TRUE(bags[2].is_duplicate);
    EXPECT_FALSE(bags[3].is_duplicate);
    // Nothing left of the key: each such bag is a group of its own.
    EXPECT_FALSE(bags[4].is_duplicate);
    // "Tote" reduces to an empty key, yet quantity 2 still marks it a duplicate of itself, unlike
    // the lone "Bag".
    EXPECT_EQ(bags[5].duplicate_listings, 1);
    EXPECT_TRUE(bags[5].is_duplicate);

    std::vector<Bag> none;
    CollectionStats stats = compute_stats(bags, none);
    // The sets are stitch, Figment and Tote. Their pieces add up to 2 + 3 + 2.
    EXPECT_EQ(stats.duplicate_sets, 3);
    EXPECT_EQ(stats.duplicate_quantity, 2 + 3 + 2);
}

TEST(Statistics, SumPiecesAndValues) {
    CollectionStats empty = compute_stats({}, {});
    EXPECT_EQ(empty.total_bags, 0);
    // With no bags both money figures are formatted zeros, and the average does not divide by
    // zero.
    EXPECT_EQ(empty.total_value, "$0.00");
    EXPECT_EQ(empty.average_value, "$0.00");

    std::vector<Bag> active = {make_bag("LF-0001", "A", "2"), make_bag("LF-0002", "B"),
                               make_bag("LF-0003", "C", "oops"), make_bag("LF-0004", "D", "0")};
    active[0].value = "$10";
    active[0].is_grail = true;
    active[1].status = "Listed";
    active[2].status = kStatusListed;
    active[2].value = " 1,000 ";
    active[3].status = kStatusInventory;
    std::vector<Bag> sold = {make_bag("LF-0005", "E", "3")};
    sold[0].status = kStatusSold;
    add_duplicate_metadata(active);

    CollectionStats stats = compute_stats(active, sold);
    // Only active pieces are counted: A's 2, B's 1, C's unreadable quantity as 1, and D's "0" as
    // 1. Sold pieces are left out.
    EXPECT_EQ(stats.total_bags, 2 + 1 + 1 + 1);
    EXPECT_EQ(stats.unique_active, 4);
    // A's "$10" is counted once per piece (20), and C's " 1,000 " is read despite the comma and
    // blanks, giving 1,020. D and B have no value, so the average is 1,020 over the 3 valued
    // pieces.
    EXPECT_EQ(stats.total_value, "$1,020.00");
    EXPECT_EQ(stats.average_value, "$340.00");  // over the three pieces that have a value
    // The personal and grail counts are A's 2 pieces. The listed count is B's and C's one piece
    // each. The sold count is the 3 pieces of the sold row.
    EXPECT_EQ(stats.personal_count, 2);
    EXPECT_EQ(stats.listed_count, 2);
    EXPECT_EQ(stats.sold_count, 3);
    EXPECT_EQ(stats.grail_count, 2);
}

TEST(BagView, CarriesEveryKeyAndItsOwnJson) {
    Bag bag = make_bag("LF-0001", "Minnie's \"Bow\" <b>Bag</b>");
    bag.image_filename = "main.jpg";
    bag.card_image = "personal/x/LF-0001/p.jpg";
    bag.quantity = "2";
    // image_filename carries the card image, while master_image_filename keeps the bag's main
    // image. An empty brand comes back as the default brand, and quantity comes back as a number.
    nlohmann::json view = bag_view(bag);
    for (const char* key : {"id",
                            "name",
                            "brand",
                            "franchise",
                            "character",
                            "exclusive",
                            "condition",
                            "purchase",
                            "value",
                            "storage",
                            "notes",
                            "status",
                            "quantity",
                            "date_added",
                            "date_sold",
                            "sale_price",
                            "sales_location",
                            "image_filename",
                            "master_image_filename",
                            "image_link",
                            "catalog_id",
                            "catalog_match_status",
                            "catalog_source",
                            "catalog_last_sync",
                            "is_grail",
                            "duplicate_total",
                            "duplicate_listings",
                            "is_duplicate",
                            "json"})
        EXPECT_TRUE(view.contains(key)) << key;
    EXPECT_EQ(view["brand"], "Loungefly");
    EXPECT_EQ(view["quantity"], 2);
    EXPECT_EQ(view["image_filename"], "personal/x/LF-0001/p.jpg");
    EXPECT_EQ(view["master_image_filename"], "main.jpg");
    // The embedded json text must hold no raw apostrophe, which shows as &#39;. It must still
    // parse back, and it holds the view without its own json key.
    const std::string json = view["json"];
    EXPECT_EQ(json.find('\''), std::string::npos);
    EXPECT_NE(json.find("Minnie&#39;s"), std::string::npos);
    nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["id"], "LF-0001");
    EXPECT_FALSE(parsed.contains("json"));
}

TEST(BagView, ThePageRowsHoldTheSameViewsAsTheRecords) {
    std::vector<Bag> bags = {make_bag("LF-0001", "Stitch <Mini> & \"Friends\""),
                             make_bag("LF-0002", "Broken \xC3\x28 text\x01", "odd"),
                             make_bag("LF-0003", "Ünïcødé ✓ 🎒", "3")};
    bags[0].card_image = "personal/c/LF-0001/p.png";
    bags[0].image_filename = "main.png";
    bags[0].is_grail = true;
    bags[0].brand = "Coach";
    PersonalPhoto photo;
    photo.photo_id = "p1";
    photo.filename = "personal/c/LF-0001/p.png";
    photo.is_display_image = true;
    bags[0].personal_photos = {photo};
    bags[1].catalog_id = "cat-1";
    bags[1].notes = "line one\nline two\t</script>";
    bags[2].brand = "   ";  // blank: both show the default brand
    add_duplicate_metadata(bags);

    // The script text must hold no "<" or "&", so the name's markup and the notes' closing script
    // tag are escaped inside the JSON strings.
    const std::string text = bag_views_for_script(bags);
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_EQ(text.find('&'), std::string::npos);
    nlohmann::json data = nlohmann::json::parse(text);
    ASSERT_EQ(data["rows"].size(), bags.size());
    // Rows are rebuilt by pairing each column with the shared fields list, then compared with
    // bag_view_fields. Both sides are dumped with invalid UTF-8 replaced, so bag 2's broken bytes
    // compare equal.
    for (size_t i = 0; i < bags.size(); ++i) {
        nlohmann::json view;
        for (size_t k = 0; k < data["fields"].size(); ++k)
            view[data["fields"][k].get<std::string>()] = data["rows"][i][k];
        nlohmann::json expected = nlohmann::json::parse(
            bag_view_fields(bags[i], true)
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        EXPECT_EQ(view, expected) << bags[i].id;
    }
}

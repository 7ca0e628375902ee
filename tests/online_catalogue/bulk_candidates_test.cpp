/*
 * Tests the local side of bulk catalogue screening: reading upload candidates out of the SQLite
 * catalogue, recognising starter seed rows, and matching online records through SKU, UPC and
 * name-key indexes. Each test builds its inputs in one of two ways: through the shared
 * catalogue-entry helper in a temporary home, or directly as BulkCandidate values and JSON
 * records. The index test follows the order the code expects. It first builds indexes from the
 * local candidates, then queries them with online JSON records, then adds records during a run so
 * that later lookups find them.
 */
#include <gtest/gtest.h>

#include <map>

#include "catalogue/catalogue.h"
#include "online_catalogue/bulk_candidates.h"
#include "store/schema.h"
#include "tests/support/catalogue_entries.h"
#include "tests/support/test_home.h"

using namespace quorlin;
using namespace quorlin::online;
using nlohmann::json;
using quorlin::testing::TestHome;

namespace {

using Row = std::map<std::string, std::string>;

// Inserts through the same shared helper other suites use and returns that helper's result, so
// rows here get the same column defaults as elsewhere.
long long add_entry(SQLite::Database& db, const Row& row) {
    return quorlin::testing::add_catalogue_entry(db, row);
}

// Sets only the fields the seed and key checks read. Source, image and notes default to blank, and
// that is what lets a starter name count as a seed row unless a case fills one of them.
BulkCandidate candidate(std::string id, std::string name, std::string source = "",
                        std::string image = "", std::string notes = "") {
    BulkCandidate c;
    c.local_catalog_id = std::move(id);
    c.bag_name = std::move(name);
    c.source_url = std::move(source);
    c.image_filename = std::move(image);
    c.rarity_notes = std::move(notes);
    return c;
}

}  // namespace

// Rows marked deleted, merged, rejected or duplicate are left out, while local_only and an unset
// status remain. The result is ordered by numeric id (1, 7, 9) even though 7 was inserted first.
TEST(BulkCandidates, LocalEntriesAreReadWithoutHiddenOnesInIdOrderAndWithDefaults) {
    TestHome home;
    ensure_catalogue_tables();
    SQLite::Database db = get_catalog_connection();
    add_entry(db, {{"catalog_id", "7"}, {"bag_name", "Seventh"}, {"catalog_status", "local_only"}});
    add_entry(db, {{"catalog_id", "2"}, {"bag_name", "Second"}, {"catalog_status", "deleted"}});
    add_entry(db, {{"catalog_id", "3"}, {"bag_name", "Third"}, {"catalog_status", "merged"}});
    add_entry(db, {{"catalog_id", "4"}, {"bag_name", "Fourth"}, {"catalog_status", "rejected"}});
    add_entry(db, {{"catalog_id", "5"}, {"bag_name", "Fifth"}, {"catalog_status", "duplicate"}});
    add_entry(db, {{"catalog_id", "1"}, {"bag_name", "First"}});
    // Raw SQL puts NULL brand and status, a whitespace-only item type and a REAL year straight
    // into the table. The loader must then fill the default brand and edition type, read a NULL
    // status as approved, and return the year as the text 2019.0 rather than 2019.
    db.exec(
        "INSERT INTO catalog_bags (catalog_id, bag_name, bag_brand, item_type, catalog_status, "
        "release_year, character, exclusive) VALUES (9, 'Ninth', NULL, '  ', NULL, 2019.0, "
        "'Stitch', 'BoxLunch')");

    const std::vector<BulkCandidate> rows = load_local_bulk_candidates(db);
    // Three rows survive, ids 1, 7 and 9; ids 2 through 5 are hidden by their status.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].local_catalog_id, "1");
    EXPECT_EQ(rows[1].local_catalog_id, "7");
    EXPECT_EQ(rows[1].catalog_status, "local_only");
    const BulkCandidate& ninth = rows[2];
    EXPECT_EQ(ninth.bag_name, "Ninth");
    EXPECT_EQ(ninth.brand, "Loungefly");
    EXPECT_EQ(ninth.edition_type, "Mini Backpack");
    EXPECT_EQ(ninth.catalog_status, "approved");
    EXPECT_EQ(ninth.release_year, "2019.0");
    EXPECT_EQ(ninth.character_theme, "Stitch");
    EXPECT_EQ(ninth.exclusive_to, "BoxLunch");
}

// An id of 3 with the starter name matches once case and surrounding blanks are ignored, but an
// image, a source, an id of 6 or a non-numeric id each turn it into an ordinary entry. The seed
// phrase in rarity_notes marks a row as a seed whatever its id, source or image.
TEST(BulkCandidates, StarterSeedRows) {
    const std::string vader = "loungefly star wars darth vader cosplay mini backpack";
    struct Case {
        const char* what;
        BulkCandidate row;
        bool seed;
    };
    const Case cases[] = {
        {"starter name under id 3", candidate("3", vader), true},
        {"any case and blanks",
         candidate("3",
                   "  Loungefly Star Wars Darth Vader Cosplay Mini "
                   "Backpack "),
         true},
        {"with an image it is a real entry", candidate("3", vader, "", "vader.jpg"), false},
        {"with a source it is a real entry", candidate("3", vader, "online:abc"), false},
        {"id beyond the first five", candidate("6", vader), false},
        {"id that is no number", candidate("x", vader), false},
        {"another name", candidate("1", "Loungefly Star Wars Grogu Mini Backpack"), false},
        {"the note marks any entry",
         candidate("812", "Anything", "online:x", "a.png", "Starter Seed Row, kept for demos"),
         true},
    };
    // The case label is streamed so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(is_starter_seed_catalogue_row(c.row), c.seed) << c.what;
}

// The local side holds one entry with a padded SKU and one with a UPC; the online side uses plain
// JSON with online field names.
TEST(BulkCandidates, IndexesFindSkuUpcOrKeyAndGrowDuringARun) {
    BulkCandidate stitch = candidate("1", "Loungefly Stitch Mini Backpack");
    stitch.brand = "Loungefly";
    stitch.franchise = "Lilo & Stitch";
    stitch.sku = " LF-100 ";
    BulkCandidate ariel = candidate("2", "Ariel Tote");
    ariel.brand = "Loungefly";
    ariel.upc = "0671803";
    BulkDuplicateIndexes indexes = local_catalogue_duplicate_indexes({stitch, ariel});

    // SKU lookup trims and ignores case: the local " LF-100 " matches the online "lf-100" even
    // though the names differ.
    const json by_sku = {{"bag_name", "Other Name"}, {"sku", "lf-100"}};
    // A UPC hit alone is enough, even when the record's SKU matches nothing.
    const json by_upc = {{"bag_name", "Other Name"}, {"upc", "0671803"}, {"sku", "none-such"}};
    // Blank brand online reads as Loungefly, and the key drops brand and item words.
    const json by_key = {{"bag_name", "Stitch"}, {"brand", ""}, {"franchise", "Lilo & Stitch"}};
    // The name key matches but the franchise differs, so the key differs, and there is no code to
    // fall back on.
    const json other_franchise = {{"bag_name", "Stitch"}, {"franchise", "Marvel"}};
    // Blank and whitespace-only codes never match, not even the empty codes of the local entries.
    const json blank_codes = {{"bag_name", "Something New"}, {"sku", ""}, {"upc", " "}};
    EXPECT_TRUE(online_master_record_exists_locally(by_sku, indexes));
    EXPECT_TRUE(online_master_record_exists_locally(by_upc, indexes));
    EXPECT_TRUE(online_master_record_exists_locally(by_key, indexes));
    EXPECT_FALSE(online_master_record_exists_locally(other_franchise, indexes));
    EXPECT_FALSE(online_master_record_exists_locally(blank_codes, indexes));

    // A record added during the run is found by the next lookup.
    add_to_bulk_duplicate_indexes(indexes,
                                  online_master_row_to_duplicate_candidate(other_franchise));
    // After the record is added to the live indexes, the same lookup that failed above now
    // succeeds.
    EXPECT_TRUE(online_master_record_exists_locally(other_franchise, indexes));

    // Matches come by SKU, then UPC, then key, each record once.
    BulkCandidate both = candidate("", "Stitch");
    both.brand = "Loungefly";
    both.franchise = "Lilo & Stitch";
    both.sku = "LF-100";
    both.upc = "0671803";
    EXPECT_EQ(bulk_duplicate_matches(indexes, both), (std::vector<size_t>{0, 1}));
}

// Local rows use bag_brand, character and exclusive, while online rows use brand, character_theme
// and exclusive_to. The key reads either naming, and because brand and item words are stripped
// from the name, both rows reduce to the same key.
TEST(BulkCandidates, KeyReadsEitherNaming) {
    const json local = {{"bag_name", "Haunted Mansion Gargoyle"},
                        {"bag_brand", "Loungefly"},
                        {"franchise", "Disney Parks"},
                        {"character", "Gargoyle"},
                        {"exclusive", "Disney Parks"}};
    const json online = {{"bag_name", "Loungefly Haunted Mansion Gargoyle Mini Backpack"},
                         {"brand", "Loungefly"},
                         {"franchise", "Disney Parks"},
                         {"character_theme", "Gargoyle"},
                         {"exclusive_to", "Disney Parks"}};
    EXPECT_EQ(bulk_catalogue_key(local), bulk_catalogue_key(online));
    // Converting the online JSON into a candidate first must not change its key.
    EXPECT_EQ(bulk_catalogue_key(online),
              bulk_catalogue_key(online_master_row_to_duplicate_candidate(online)));
    // Normalising lowercases the text, drops the "!", and removes the brand word, "Disney" and the
    // item words, so only "haunted mansion" is left.
    EXPECT_EQ(bulk_catalogue_normalize("Loungefly Disney Haunted Mansion Mini Backpack!"),
              "haunted mansion");
}

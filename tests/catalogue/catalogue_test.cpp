/*
 * Tests the catalogue module directly, without the web server: how text becomes a match key, how
 * search and the browse overview filter and order entries, what the statistics count, and how
 * catalogue images are copied, uploaded and shrunk. The fixture gives each test a TestHome and a
 * catalogue connection; entries go in through the shared add_entry helper, with a few rows
 * inserted by raw SQL to hold NULL values.
 */
#include <gtest/gtest.h>

#include <Magick++.h>

#include <map>

#include "base/database.h"
#include "base/files.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_images.h"
#include "catalogue/catalogue_keys.h"
#include "ground/data_folder.h"
#include "store/schema.h"
#include "tests/support/catalogue_entries.h"
#include "tests/support/fresh_process.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::image_bytes;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

namespace {

using Row = std::map<std::string, std::string>;

long long add_entry(SQLite::Database& db, const Row& row) {
    return quorlin::testing::add_catalogue_entry(db, row);
}

// Keeps only the names, in the order search returned them, so expectations check order as well as
// content.
std::vector<std::string> names(const std::vector<CatalogEntry>& entries) {
    std::vector<std::string> list;
    for (const auto& entry : entries) list.push_back(entry.bag_name);
    return list;
}

// Members initialize in declaration order, so home exists before the connection; the comma
// expression creates the catalogue tables before get_catalog_connection opens it.
struct CatalogueFixture : ::testing::Test {
    TestHome home;
    SQLite::Database db = (ensure_catalogue_tables(), get_catalog_connection());
};

}  // namespace

TEST(CatalogKeys, DropBrandAndItemWordsAndEverythingButLettersAndDigits) {
    // Listed words such as the item words go only as whole words; then every run of characters
    // other than ASCII letters and digits becomes one blank and the text is lower-cased and
    // trimmed, so an accented letter splits its word in two.
    const std::pair<const char*, const char*> cases[] = {
        {"Loungefly Disney Haunted Mansion Mini Backpack", "haunted mansion"},
        {"Bags", "bags"},  // only whole words go
        {"Backpacks and Totes", "backpacks and totes"},
        {"Crossbody-Bag", ""},       // a hyphen is a word boundary
        {"Mini  Backpack", "mini"},  // two blanks: not the phrase, only "backpack"
        {"mini backpack wallet", ""},
        {"R2-D2 Tote!!", "r2 d2"},
        {"Pokémon Purse", "pok mon"},
        {"bag_strap", "bag strap"},  // "_" belongs to the word
        {"  STAR wars  ", "star wars"},
        {"", ""},
    };
    for (auto [text, key] : cases) EXPECT_EQ(normalize_catalog_key_text(text), key) << text;

    // The key joins normalized fields with bars and puts the normalized name last; with these
    // values the first two fields come out empty.
    EXPECT_EQ(catalog_match_key_from_values("Haunted Mansion Mini Backpack", "Loungefly", "Disney",
                                            "Madame Leota", "Hot Topic"),
              "||madame leota|hot topic|haunted mansion");
    // A blank brand and the default brand are the same design.
    EXPECT_EQ(catalog_match_key_from_values("Stitch", "", "Lilo & Stitch", "", ""),
              catalog_match_key_from_values("Stitch", "Loungefly", "Lilo & Stitch", "", ""));
}

TEST_F(CatalogueFixture, SearchMatchesTextFiltersAndLeavesHiddenEntriesOut) {
    // Entries cover a franchise stored with outer blanks, an empty and a whitespace-only brand,
    // literal %, _ and backslash in a name and SKU, one entry per hidden status, and a raw row
    // whose status is NULL.
    add_entry(db, {{"bag_name", "Grogu Cosplay Mini Backpack"},
                   {"franchise", "Star Wars"},
                   {"character", "Grogu"}});
    add_entry(db, {{"bag_name", "Vader Helmet"},
                   {"franchise", "Star Wars"},
                   {"character", "Darth Vader"},
                   {"aliases", "Sith Lord"},
                   {"item_type", "Crossbody"}});
    add_entry(db, {{"bag_name", "Ariel 100% Sequin"},
                   {"franchise", "  Disney Princess "},
                   {"bag_brand", ""},
                   {"sku", "LF_123"}});
    add_entry(db, {{"bag_name", "Ariel Mermaid"}, {"franchise", ""}, {"bag_brand", "  "}});
    add_entry(db, {{"bag_name", "Back\\slash Wallet"},
                   {"franchise", "Tools"},
                   {"bag_brand", "Other"},
                   {"item_type", "Wallet"}});
    for (const char* hidden : kHiddenCatalogStatuses)
        add_entry(db, {{"bag_name", std::string("Star ") + hidden},
                       {"franchise", "Star Wars"},
                       {"catalog_status", hidden}});
    db.exec(
        "INSERT INTO catalog_bags (bag_name, catalog_status, franchise) "
        "VALUES ('Star without status', NULL, 'Star Wars')");

    using Names = std::vector<std::string>;
    // Hidden statuses never match but a NULL status does; within one franchise, the NULL-status
    // row has no character, so it sorts before the two entries that have one.
    const std::pair<CatalogQuery, Names> cases[] = {
        {{"star", "", "", ""},
         {"Star without status", "Vader Helmet", "Grogu Cosplay Mini Backpack"}},
        {{"sith lord", "", "", ""}, {"Vader Helmet"}},  // aliases
        {{"crossbody", "", "", ""}, {"Vader Helmet"}},  // item type
        // Franchise first (a blank one, then one with a leading blank), then character.
        {{"mini backpack", "", "", ""},
         {"Ariel Mermaid", "Ariel 100% Sequin", "Star without status",
          "Grogu Cosplay Mini Backpack"}},
        {{"100%", "", "", ""}, {"Ariel 100% Sequin"}},  // "%" is no wildcard
        {{"%", "", "", ""}, {"Ariel 100% Sequin"}},
        {{"lf_1", "", "", ""}, {"Ariel 100% Sequin"}},  // nor is "_"
        {{"l_", "", "", ""}, {}},
        {{"k\\s", "", "", ""}, {"Back\\slash Wallet"}},  // nor is the escape character
        {{"\\", "", "", ""}, {"Back\\slash Wallet"}},
        {{"", "", "Star Wars", "Darth Vader"}, {"Vader Helmet"}},
        {{"", "", "Disney Princess", ""}, {"Ariel 100% Sequin"}},  // stored with outer blanks
        {{"", "", kUncategorizedValue, ""}, {"Ariel Mermaid"}},
        {{"", kUnspecifiedBrandValue, "", ""}, {"Ariel Mermaid", "Ariel 100% Sequin"}},
        {{"", "Loungefly", "", ""},
         {"Star without status", "Vader Helmet", "Grogu Cosplay Mini Backpack"}},
    };
    // The unspecified-brand value matches both the empty and the whitespace-only brand, and
    // entries inserted without a brand, the raw row included, count as the default brand.
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(names(search_catalog(db, query)), expected)
            << query.q << "|" << query.brand << "|" << query.franchise << "|" << query.character;
}

TEST_F(CatalogueFixture, SearchStopsAtThreeHundredInSqlOrder) {
    // One transaction keeps the 310 inserts to a single commit.
    SQLite::Transaction transaction(db);
    for (int i = 0; i < 310; ++i)
        add_entry(db,
                  {{"bag_name", "Stitch " + std::to_string(1000 - i)}, {"franchise", "Disney"}});
    transaction.commit();
    auto found = search_catalog(db, {"stitch", "", "", ""});
    // The numbers run from 1000 down to 691; sorted by bytes they give 1000, then 691 to 989,
    // which makes 1 + 299 = 300.
    ASSERT_EQ(found.size(), 300u);
    // Byte order of the names: "Stitch 1000" sorts first, "Stitch 990" to "999" fall off.
    EXPECT_EQ(found.front().bag_name, "Stitch 1000");
    EXPECT_EQ(found.back().bag_name, "Stitch 989");
}

TEST_F(CatalogueFixture, BrowseGroupsListExactlyWhatTheyCount) {
    // Two entries differ only by outer blanks in franchise and brand, a franchise of blanks and a
    // NULL one both count as uncategorized, an empty and a NULL brand both count as unspecified,
    // and the merged entry is hidden.
    add_entry(db, {{"bag_name", "A"}, {"franchise", "Zootopia"}, {"bag_brand", "Loungefly"}});
    add_entry(db, {{"bag_name", "B"}, {"franchise", " Zootopia  "}, {"bag_brand", " Loungefly"}});
    add_entry(db, {{"bag_name", "C"}, {"franchise", "Arcane"}, {"bag_brand", ""}});
    add_entry(db, {{"bag_name", "D"}, {"franchise", "  "}, {"bag_brand", "Funko"}});
    add_entry(db, {{"bag_name", "E"}, {"franchise", "Arcane"}, {"catalog_status", "merged"}});
    db.exec("INSERT INTO catalog_bags (bag_name, franchise, bag_brand) VALUES ('F', NULL, NULL)");

    CatalogOverview overview = get_catalog_overview(db);
    std::vector<std::tuple<std::string, std::string, long long>> franchises, brands;
    for (const auto& g : overview.franchise_groups)
        franchises.emplace_back(g.label, g.value, g.count);
    for (const auto& g : overview.brand_groups) brands.emplace_back(g.label, g.value, g.count);
    // Uncategorized last even though "Zootopia" sorts after it.
    EXPECT_EQ(franchises, (decltype(franchises){{"Arcane", "Arcane", 1},
                                                {"Zootopia", "Zootopia", 2},
                                                {"Uncategorized", kUncategorizedValue, 2}}));
    EXPECT_EQ(brands, (decltype(brands){{"Funko", "Funko", 1},
                                        {"Loungefly", "Loungefly", 2},
                                        {"Unspecified", kUnspecifiedBrandValue, 2}}));
    // Each group's value used as a filter finds exactly as many entries as the group counts, the
    // two special values included.
    for (const auto& g : overview.franchise_groups)
        EXPECT_EQ(search_catalog(db, {"", "", g.value, ""}).size(), static_cast<size_t>(g.count))
            << g.label;
    for (const auto& g : overview.brand_groups)
        EXPECT_EQ(search_catalog(db, {"", g.value, "", ""}).size(), static_cast<size_t>(g.count))
            << g.label;
    // Option lists: stored values, not hidden, byte order.
    EXPECT_EQ(overview.franchises, (std::vector<std::string>{" Zootopia  ", "Arcane", "Zootopia"}));
    EXPECT_EQ(overview.brands, (std::vector<std::string>{" Loungefly", "Funko", "Loungefly"}));

    // A limit of one keeps only the first franchise group in sort order.
    auto limited = get_catalog_overview(db, 1);
    ASSERT_EQ(limited.franchise_groups.size(), 1u);
    EXPECT_EQ(limited.franchise_groups[0].label, "Arcane");
}

TEST_F(CatalogueFixture, StatisticsCountCoverageOverEveryEntry) {
    // The entries differ in which fields they fill: one is complete, one is local only and not
    // public, one is deleted, and one has a blank brand; the exclusive values N/A, none and No
    // count as no exclusive.
    add_entry(db, {{"bag_name", "Full"},
                   {"franchise", "Marvel"},
                   {"character", "Loki"},
                   {"exclusive", "Hot Topic"},
                   {"release_year", "2021"},
                   {"estimated_value", "$80"},
                   {"sku", "X1"},
                   {"image_filename", "full.png"}});
    add_entry(db, {{"bag_name", "Local"},
                   {"catalog_status", "local_only"},
                   {"public_visible", "0"},
                   {"exclusive", " N/A "},
                   {"review_flag", "possible_duplicate"}});
    add_entry(db, {{"bag_name", "Gone"},
                   {"catalog_status", "deleted"},
                   {"franchise", "Marvel "},
                   {"exclusive", "none"},
                   {"bag_brand", "Her Universe"}});
    add_entry(db, {{"bag_name", "Blank brand"},
                   {"bag_brand", " "},
                   {"exclusive", "No"},
                   {"character", "Loki"}});
    db.exec("INSERT INTO catalog_submissions (bag_name) VALUES ('a'), ('b')");
    db.exec("INSERT INTO catalog_submissions (bag_name, review_status) VALUES ('c', 'approved')");

    const CatalogStats s = get_catalog_overview(db).stats;
    const std::pair<const char*, long long> figures[] = {{"total", s.total_entries},
                                                         {"visible", s.visible_entries},
                                                         {"local only", s.local_only},
                                                         {"approved", s.approved},
                                                         {"pending", s.pending_review},
                                                         {"brands", s.unique_brands},
                                                         {"franchises", s.unique_franchises},
                                                         {"characters", s.unique_characters},
                                                         {"exclusives", s.retailer_exclusives},
                                                         {"duplicates", s.possible_duplicates},
                                                         {"images", s.missing_images},
                                                         {"year", s.missing_year},
                                                         {"franchise", s.missing_franchise},
                                                         {"character", s.missing_character},
                                                         {"value", s.missing_estimated_value},
                                                         {"sku", s.missing_sku}};
    // Deleted and local entries still count in the total of 4; only the complete entry has an
    // image, a year, a value and a SKU, so 3 lack each; one character appears twice and counts
    // once; and of the four exclusive values only the first counts.
    const long long expected[] = {4, 3, 1, 2, 2, 2, 2, 1, 1, 1, 3, 3, 2, 2, 3, 3};
    for (size_t i = 0; i < std::size(figures); ++i)
        EXPECT_EQ(figures[i].second, expected[i]) << figures[i].first;

    ASSERT_EQ(s.top_franchises.size(), 2u);
    EXPECT_EQ(s.top_franchises[0].label, "Marvel");  // "Marvel" and "Marvel " are one group
    EXPECT_EQ(s.top_franchises[0].count, 2);
    // The entries without a franchise are listed under Unspecified.
    EXPECT_EQ(s.top_franchises[1].label, "Unspecified");
    ASSERT_EQ(s.top_brands.size(), 3u);
    // The default brand leads, then the one named brand, and the whitespace-only brand lands under
    // Unspecified.
    EXPECT_EQ(s.top_brands[0].label, "Loungefly");
    EXPECT_EQ(s.top_brands[1].label, "Her Universe");
    EXPECT_EQ(s.top_brands[2].label, "Unspecified");

    auto rows = get_catalog_cleanup_rows(db, get_catalog_overview(db));
    ASSERT_EQ(rows.size(), 3u);                  // "Full" lacks nothing
    EXPECT_EQ(rows[0].bag_name, "Blank brand");  // same updated_at: the newest number first
}

TEST(CatalogImages, CopyNeverReplacesAPhotoAndRefusesAnythingButABareValidPicture) {
    TestHome home;
    ensure_catalogue_tables();
    fs::create_directories(photos_folder());
    // An existing photo holds the name the first copy would take, one catalogue picture is cut to
    // 60 bytes, one sits in a subfolder, and one lies outside the images folder.
    write_text(catalog_images_folder() / "grogu.PNG", image_bytes("PNG"));
    write_text(catalog_images_folder() / "broken.jpg", image_bytes("JPEG").substr(0, 60));
    write_text(catalog_images_folder() / "sub" / "deep.png", image_bytes("PNG"));
    write_text(data_folder() / "outside.png", image_bytes("PNG"));
    write_text(photos_folder() / "Grogu_Cosplay.png", "another bag's photo");

    // The copy is named from the bag name, the blank turned into an underscore, the exclamation
    // mark dropped and the extension lower-cased; the taken name pushes it to _2, and the next
    // copy to _3.
    EXPECT_EQ(copy_catalog_image_to_inventory("grogu.PNG", "Grogu Cosplay!"),
              "Grogu_Cosplay_2.png");
    EXPECT_EQ(copy_catalog_image_to_inventory("grogu.PNG", "Grogu Cosplay"), "Grogu_Cosplay_3.png");
    EXPECT_EQ(base::read_file(photos_folder() / "Grogu_Cosplay.png"), "another bag's photo");
    EXPECT_EQ(base::read_file(photos_folder() / "Grogu_Cosplay_2.png"), image_bytes("PNG"));
    // The copy keeps the source's modification time.
    EXPECT_EQ(fs::last_write_time(photos_folder() / "Grogu_Cosplay_2.png"),
              fs::last_write_time(catalog_images_folder() / "grogu.PNG"));
    // A name with no usable characters falls back to bag plus the extension.
    EXPECT_EQ(copy_catalog_image_to_inventory("grogu.PNG", "!!!"), "bag.png");

    // Empty, missing, cut-off, nested, parent-relative and absolute names all give an empty
    // result.
    for (const char* name :
         {"", "missing.png", "broken.jpg", "sub/deep.png", "../outside.png", "/etc/passwd"})
        EXPECT_EQ(copy_catalog_image_to_inventory(name, "Any"), "") << name;
    EXPECT_EQ(catalog_image_url("grogu.PNG"), "/catalog-photos/grogu.PNG");
    // Only a bare file name gets a photo URL.
    EXPECT_EQ(catalog_image_url("sub/deep.png"), "");
}

TEST(CatalogImages, UploadsAreVerifiedAndNeverReplaceAnotherEntrysImage) {
    TestHome home;
    ensure_catalogue_tables();
    // Uploading the same file name twice with different pictures gives two distinct names, each
    // starting with catalog_ and the bag name and ending in a lower-case extension.
    auto first = save_catalog_upload("Front.PNG", image_bytes("PNG"), "Haunted Mansion");
    auto second = save_catalog_upload("Front.PNG", image_bytes("PNG", "red"), "Haunted Mansion");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_TRUE(first.filename.starts_with("catalog_Haunted_Mansion_")) << first.filename;
    EXPECT_TRUE(first.filename.ends_with(".png")) << first.filename;
    EXPECT_NE(first.filename, second.filename);
    EXPECT_EQ(base::read_file(catalog_images_folder() / first.filename), image_bytes("PNG"));

    // An empty upload gives no filename, and a page posing as PNG is refused.
    EXPECT_EQ(save_catalog_upload("", "", "x").filename, "");
    auto refused = save_catalog_upload("page.png", "<html>", "x");
    EXPECT_FALSE(refused.ok());
    // Only the two accepted uploads are in the folder, so the refusal left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(catalog_images_folder()), {}), 2);
}

TEST(CatalogImages, ThumbnailsFitWithinTheLargestSide) {
    TestHome home;
    image_bytes("PNG");  // sets the image library up, also when this test runs alone
    // Width, height, largest side and expected size: 1000x600 halves to 500x300, 300x200 already
    // fits 500 and is kept, not enlarged, and 600x1200 halves to 200x400 to fit 400.
    const std::tuple<int, int, int, size_t, size_t> cases[] = {
        {1000, 600, 500, 500, 300}, {300, 200, 500, 300, 200}, {600, 1200, 400, 200, 400}};
    for (auto [width, height, largest, want_w, want_h] : cases) {
        Magick::Image source(Magick::Geometry(width, height), Magick::Color("orange"));
        source.magick("PNG");
        source.write((home.path() / "source.png").string());
        const fs::path target = home.path() / "thumbs" / "t.jpg";
        ASSERT_TRUE(create_catalog_thumbnail(home.path() / "source.png", target, largest));
        Magick::Image thumb;
        thumb.read(target.string());
        // The thumbnail is JPEG whatever the source format.
        EXPECT_EQ(thumb.magick(), "JPEG");
        EXPECT_EQ(thumb.columns(), want_w) << width << "x" << height;
        EXPECT_EQ(thumb.rows(), want_h) << width << "x" << height;
    }
    write_text(home.path() / "not-an-image.jpg", "text");
    // Text that is no picture fails, here with no largest side given, and no target file is left.
    EXPECT_FALSE(
        create_catalog_thumbnail(home.path() / "not-an-image.jpg", home.path() / "t2.jpg"));
    EXPECT_FALSE(fs::exists(home.path() / "t2.jpg"));
}

TEST(CatalogueThumbnail, WorksAsAProcessFirstPicture) {
    // Runs again in the fresh process: nothing before the check may use the image library.
    const quorlin::testing::HandmadePngFile source;
    // The target sits beside the source with the same stem and a .jpg extension, and is removed
    // afterwards whether or not it was written.
    const fs::path target = source.path().parent_path() / (source.path().stem().string() + ".jpg");
    EXPECT_TRUE_IN_FRESH_PROCESS(create_catalog_thumbnail(source.path(), target, 64),
                                 "create_catalog_thumbnail");
    std::error_code ignored;
    fs::remove(target, ignored);
}

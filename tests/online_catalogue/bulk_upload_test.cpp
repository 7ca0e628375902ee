/*
 * Tests bulk catalogue screening and upload end to end. Local entries are sorted into exact,
 * possible, new, blank and starter-seed lists against online bags_master rows; each candidate is
 * turned into the JSON record sent online; and the tests cover uploads, picture storage, local
 * sync flags and the admin pages. Screening tests hand BulkCandidate values and JSON rows straight
 * to analyze_bulk_candidates. Upload and page tests go through Moderator, which points the admin
 * config at the home's service and creates the catalogue tables before any entry is added.
 * Failures are injected with set_failure and must be cleared before the next step reads the
 * service.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/similarity.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "ground/data_folder.h"
#include "online_catalogue/admin_tools.h"
#include "online_catalogue/bulk_upload.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/online_dashboard.h"
#include "store/schema.h"
#include "tests/online_catalogue/online_fixture.h"
#include "tests/support/catalogue_entries.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace quorlin::online;
using nlohmann::json;
using quorlin::testing::image_bytes;
using quorlin::testing::OnlineHome;
using quorlin::testing::TestServer;
using Kind = quorlin::fakes::StandInFailure::Kind;

namespace {

// Candidates carry the default brand and a non-empty image name, so they are neither starter seeds
// nor reported as missing images unless a test clears the image.
BulkCandidate local(std::string id, std::string name, std::string franchise = "",
                    std::string character = "", std::string brand = "Loungefly") {
    BulkCandidate c;
    c.local_catalog_id = std::move(id);
    c.bag_name = std::move(name);
    c.franchise = std::move(franchise);
    c.character_theme = std::move(character);
    c.brand = std::move(brand);
    c.image_filename = "some.png";
    return c;
}

// SKU and UPC are empty, so online rows match only by name key or fuzzy score unless a test sets a
// code.
json online_row(std::string id, std::string name, std::string franchise = "",
                std::string character = "", std::string brand = "") {
    return {{"id", std::move(id)},
            {"bag_name", std::move(name)},
            {"franchise", std::move(franchise)},
            {"character_theme", std::move(character)},
            {"brand", std::move(brand)},
            {"sku", ""},
            {"upc", ""}};
}

// Keeps the order the analysis returned, so tests can compare rankings directly.
std::vector<std::string> ids_of(const std::vector<BulkMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(record_text(m.row, "id"));
    return out;
}

using quorlin::testing::failure_of;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// ---- Screening ----

TEST(BulkAnalysis, SortsEachEntryIntoOneList) {
    // The name differs, but its SKU trims and case-folds to row "a"'s " lf-1", which makes it an
    // exact duplicate.
    BulkCandidate by_sku = local("1", "Totally Different Name");
    by_sku.sku = "LF-1";
    // A whitespace-only name lands in skipped_blank rather than in any match list.
    BulkCandidate blank = local("2", "   ");
    // Starter name, id 3 and no image: this is the one entry counted as a starter seed.
    BulkCandidate seed = local("3", "Loungefly Star Wars Darth Vader Cosplay Mini Backpack");
    seed.image_filename = "";
    // The copy with an image is an ordinary entry whose key equals online row "d".
    BulkCandidate seed_with_image = seed;
    seed_with_image.image_filename = "vader.png";
    seed_with_image.franchise = "Star Wars";
    // "Luau" against "Luaus" with the same franchise and character is a near miss, and the
    // character bonus pushes it to the cap.
    BulkCandidate fuzzy = local("4", "Stitch Sparkle Luau", "Lilo & Stitch", "Stitch");
    // Same name key, but the franchises differ (both known): no fuzzy match.
    BulkCandidate other_franchise = local("5", "Ariel Shell Dream", "Marvel", "Ariel");
    // No online row comes near this name, and without an image it shows up both in new_rows and in
    // missing_images.
    BulkCandidate fresh = local("6", "Oogie Boogie Glow", "Nightmare Before Christmas");
    fresh.image_filename = "";
    json rows =
        json::array({online_row("a", "Something", "", "", ""),
                     online_row("b", "Stitch Sparkle Luaus", "Lilo & Stitch", "Stitch"),
                     online_row("c", "Ariel Shell Dream", "The Little Mermaid", "Ariel"),
                     online_row("d", "Loungefly Star Wars Darth Vader Cosplay Mini Backpack",
                                "Star Wars", "", "")});
    rows[0]["sku"] = " lf-1";
    const BulkAnalysis analysis = analyze_bulk_candidates(
        {by_sku, blank, seed, seed_with_image, fuzzy, other_franchise, fresh}, rows);

    EXPECT_EQ(analysis.local_total, 7);
    EXPECT_EQ(analysis.online_total, 4);
    ASSERT_EQ(analysis.exact_duplicates.size(), 2u);
    EXPECT_EQ(analysis.exact_duplicates[0].local.local_catalog_id, "1");
    EXPECT_EQ(ids_of(analysis.exact_duplicates[0].matches), (std::vector<std::string>{"a"}));
    EXPECT_EQ(analysis.exact_duplicates[0].reason, "Exact SKU/UPC/name-key match");
    // The starter name with an image is an ordinary entry, found by its key.
    EXPECT_EQ(analysis.exact_duplicates[1].local.local_catalog_id, "3");
    ASSERT_EQ(analysis.possible_duplicates.size(), 1u);
    EXPECT_EQ(analysis.possible_duplicates[0].local.local_catalog_id, "4");
    EXPECT_EQ(analysis.possible_duplicates[0].reason, "Similar online record found");
    ASSERT_EQ(analysis.possible_duplicates[0].matches.size(), 1u);
    EXPECT_EQ(analysis.possible_duplicates[0].matches[0].score, 1.0);  // 0.97 + 0.04, capped
    // new_rows keep input order, 5 then 6; entry 5 reaches it because the franchise check blocks
    // the fuzzy match.
    ASSERT_EQ(analysis.new_rows.size(), 2u);
    EXPECT_EQ(analysis.new_rows[0].local_catalog_id, "5");
    EXPECT_EQ(analysis.new_rows[1].local_catalog_id, "6");
    ASSERT_EQ(analysis.skipped_blank.size(), 1u);
    EXPECT_EQ(analysis.skipped_blank[0].reason, "Blank bag name");
    ASSERT_EQ(analysis.skipped_starter_seed.size(), 1u);
    EXPECT_EQ(analysis.skipped_starter_seed[0].reason,
              "Starter seed row skipped; not eligible for online upload");
    // The imageless seed row is not listed here; only new entry 6 is.
    ASSERT_EQ(analysis.missing_images.size(), 1u);
    EXPECT_EQ(analysis.missing_images[0].local_catalog_id, "6");
    // counts() is indexed by list name, for example "new" and "starter_seed".
    EXPECT_EQ(analysis.counts()["new"], 2);
    EXPECT_EQ(analysis.counts()["starter_seed"], 1);
}

TEST(BulkAnalysis, AnEqualCharacterLiftsANearMissAndMatchesKeepTheBestFive) {
    const std::string name = "Kappa Lambda Mu Nu Xi Om";
    const std::string near = "Kappa Lambda Mu Nu Xi Pq";  // a ratio of 44/48
    const double near_ratio =
        base::similarity_ratio(base::to_lower_ascii(name), base::to_lower_ascii(near));
    // The near name passes the 0.88 threshold by itself, so all seven rows match and only the
    // character bonus can reorder them.
    ASSERT_GE(near_ratio, 0.88);
    json rows = json::array();
    // Odd i gives Zeus, the local character, so r1, r3 and r5 get the +0.04.
    for (int i = 0; i < 7; ++i)
        rows.push_back(online_row("r" + std::to_string(i), near, "Greek", i % 2 ? "Zeus" : "Hera"));
    const BulkAnalysis analysis =
        analyze_bulk_candidates({local("1", name, "Greek", "Zeus")}, rows);
    ASSERT_EQ(analysis.possible_duplicates.size(), 1u);
    // The three rows with the same character score higher; equal scores keep the online order.
    EXPECT_EQ(ids_of(analysis.possible_duplicates[0].matches),
              (std::vector<std::string>{"r1", "r3", "r5", "r0", "r2"}));
}

// The screening skips pairs by brand and franchise groups and bounded ratios; it must give what
// scoring every pair in full gives.
TEST(BulkAnalysis, GivesExactlyWhatScoringEveryPairGives) {
    // A fixed seed gives the same random catalogue on every run, so any failure can be reproduced.
    std::mt19937 random(20261217);
    const std::vector<std::string> words = {"stitch", "ariel",  "grogu", "belle",  "luau",
                                            "glow",   "floral", "pram",  "shell",  "rose",
                                            "ghost",  "mini",   "bag",   "dream",  "sparkle",
                                            "disney", "tote",   "zero",  "mansion"};
    const std::vector<std::string> brands = {"", "Loungefly", "Funko", "Her Universe",
                                             "Danielle Nicole"};
    const std::vector<std::string> franchises = {"", "Star Wars", "Disney Princess", "Marvel",
                                                 "Lilo & Stitch"};
    const std::vector<std::string> characters = {"", "Stitch", "Ariel", "Grogu"};
    // Draws a uniform index; every list passed in is non-empty.
    auto pick = [&](const std::vector<std::string>& list) {
        return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(random)];
    };
    // One to four random words joined by spaces, with a letter sometimes overwritten.
    auto name = [&] {
        std::string out;
        const int count = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < count; ++i) out += (i ? " " : "") + pick(words);
        // A letter changed now and then, so many pairs land near the threshold.
        if (!out.empty() && random() % 3 == 0)
            out[random() % out.size()] = static_cast<char>('a' + random() % 26);
        return out;
    };
    // 400 online rows mix blank and known brands, franchises and characters, so both the
    // blank-versus-known and the known-versus-known paths are checked.
    json rows = json::array();
    for (int i = 0; i < 400; ++i) {
        json row = online_row("o" + std::to_string(i), name(), pick(franchises), pick(characters),
                              pick(brands));
        rows.push_back(row);
    }
    std::vector<BulkCandidate> locals;
    for (int i = 0; i < 400; ++i) {
        // Half are copies of an online name with one change, the rest made afresh.
        std::string text = i % 2 ? name() : record_text(rows[random() % rows.size()], "bag_name");
        // Overwriting one letter with 'q' keeps most copies close to their source while usually
        // breaking the exact key.
        if (i % 2 == 0 && !text.empty()) text[random() % text.size()] = 'q';
        locals.push_back(
            local(std::to_string(i + 10), text, pick(franchises), pick(characters), pick(brands)));
    }

    const BulkAnalysis analysis = analyze_bulk_candidates(locals, rows);
    std::map<std::string, std::vector<std::pair<std::string, double>>> fuzzy;
    for (const auto& d : analysis.possible_duplicates)
        for (const auto& m : d.matches)
            fuzzy[d.local.local_catalog_id].push_back({record_text(m.row, "id"), *m.score});
    std::set<std::string> exact, fresh;
    for (const auto& d : analysis.exact_duplicates) exact.insert(d.local.local_catalog_id);
    for (const auto& c : analysis.new_rows) fresh.insert(c.local_catalog_id);

    size_t fuzzy_seen = 0;
    for (const auto& c : locals) {
        SCOPED_TRACE(c.local_catalog_id + " " + c.bag_name);
        // The local key is taken from the candidate as-is, while online keys come from each
        // converted row, which mirrors the production comparison.
        const BulkCandidate shape_c = c;
        bool any_exact = false;
        for (const auto& row : rows) {
            const BulkCandidate o = online_master_row_to_duplicate_candidate(row);
            // Any online key equal to the local key makes the entry exact, whatever its fuzzy
            // scores.
            if (bulk_catalogue_key(o) == bulk_catalogue_key(shape_c)) any_exact = true;
        }
        if (any_exact) {
            EXPECT_TRUE(exact.count(c.local_catalog_id));
            continue;
        }
        std::vector<std::pair<std::string, double>> expected;
        // This is the reference score. A pair is skipped when both brands, or both franchises, are
        // known and differ. Otherwise the score is the normalised-name ratio plus 0.04 for an
        // equal non-empty character, capped at 1.0 and kept at 0.88 or above.
        const std::string brand = bulk_catalogue_normalize(c.brand);
        const std::string franchise = bulk_catalogue_normalize(c.franchise);
        const std::string character = bulk_catalogue_normalize(c.character_theme);
        for (const auto& row : rows) {
            const BulkCandidate o = online_master_row_to_duplicate_candidate(row);
            const std::string ob = bulk_catalogue_normalize(o.brand);
            const std::string of = bulk_catalogue_normalize(o.franchise);
            const std::string oc = bulk_catalogue_normalize(o.character_theme);
            if (!brand.empty() && !ob.empty() && brand != ob) continue;
            if (!franchise.empty() && !of.empty() && franchise != of) continue;
            double score = base::similarity_ratio(bulk_catalogue_normalize(c.bag_name),
                                                  bulk_catalogue_normalize(o.bag_name));
            if (!character.empty() && character == oc) score += 0.04;
            score = std::min(score, 1.0);
            // Scores are rounded to three decimals as the analysis reports them, for example
            // 0.95667 becomes 957 / 1000 = 0.957.
            if (score >= 0.88)
                expected.push_back({record_text(row, "id"), std::round(score * 1000) / 1000});
        }
        // A stable descending sort keeps online order among equal scores, the same tie rule the
        // analysis must follow, and then only the top five remain.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (expected.size() > 5) expected.resize(5);
        // An entry with no expected match must be in new_rows; an entry with matches must list
        // exactly these ids and scores in this order.
        if (expected.empty()) {
            EXPECT_TRUE(fresh.count(c.local_catalog_id));
        } else {
            ++fuzzy_seen;
            EXPECT_EQ(fuzzy[c.local_catalog_id], expected);
        }
    }
    // The sample must exercise the fuzzy path, not just exact keys and misses.
    EXPECT_GT(fuzzy_seen, 20u);
    // Enough entries must also reach new_rows for that branch to be checked.
    EXPECT_GT(fresh.size(), 20u);
}

// ---- The record sent ----

TEST(BulkPayload, NumbersAndDefaults) {
    // Each text is used for release_year, msrp and estimated_value together.
    struct Case {
        const char* text;
        json year;
        json money;
    };
    // Years truncate toward zero to an integer while money keeps its decimals. "$" and thousands
    // commas are stripped. Blank text, words and exponent forms give null. A 23-digit number is
    // too large for a year, so it gives null, yet as money it becomes 1e23.
    const Case cases[] = {
        {"2019", 2019, 2019.0},
        {"2019.0", 2019, 2019.0},
        {"2019.9", 2019, 2019.9},
        {"-3.7", -3, -3.7},
        {"$1,234.50", 1234, 1234.5},
        {"", nullptr, nullptr},
        {"soon", nullptr, nullptr},
        {"1e5", nullptr, nullptr},
        {"99999999999999999999999", nullptr, 1e23},
    };
    for (const auto& c : cases) {
        BulkCandidate candidate = local("7", "Bag");
        candidate.release_year = c.text;
        candidate.msrp = c.text;
        candidate.estimated_value = c.text;
        // An empty image URL is passed because only the numbers are checked in this loop.
        const json payload = bulk_candidate_to_supabase_payload(candidate, "");
        EXPECT_EQ(payload["release_year"], c.year) << c.text;
        EXPECT_EQ(payload["msrp"], c.money) << c.text;
        EXPECT_EQ(payload["estimated_value"], c.money) << c.text;
    }
    // With an empty brand, the payload takes the default brand and edition type. rarity_notes goes
    // out as notes, the local status is kept, and local_catalog_id is not sent.
    BulkCandidate blank = local("8", "Bag", "", "", "");
    blank.rarity_notes = "Glows in the dark";
    blank.catalog_status = "local_only";
    const json payload = bulk_candidate_to_supabase_payload(blank, "https://x/y.png");
    EXPECT_EQ(payload["brand"], "Loungefly");
    EXPECT_EQ(payload["edition_type"], "Mini Backpack");
    EXPECT_EQ(payload["catalog_status"], "local_only");
    EXPECT_EQ(payload["notes"], "Glows in the dark");
    EXPECT_EQ(payload["image_url"], "https://x/y.png");
    EXPECT_FALSE(payload.contains("local_catalog_id"));
}

// ---- Uploading against the stand-in ----

namespace {

// Owns a fresh home with an online service. Its constructor writes the admin config, pointing at
// that service with the service key, and creates the catalogue tables, so upload functions can run
// at once. Each accessor opens its own catalogue connection.
struct Moderator {
    OnlineHome home;
    Moderator() {
        write_admin(home.service.base_url());
        ensure_catalogue_tables();
    }
    // The config is written as JSON under the home's app folder; remove_admin deletes it to test
    // the disabled state.
    void write_admin(const std::string& url) const {
        quorlin::testing::write_text(
            home.app() / kAdminConfigFile,
            json{{"supabase_url", url}, {"supabase_secret_key", fakes::kStandInServiceKey}}.dump());
    }
    void remove_admin() const { fs::remove(home.app() / kAdminConfigFile); }
    long long add(const std::map<std::string, std::string>& row) const {
        SQLite::Database db = get_catalog_connection();
        return quorlin::testing::add_catalogue_entry(db, row);
    }
    // The lookup result is dereferenced, so the id must exist.
    CatalogEntry entry(long long id) const {
        SQLite::Database db = get_catalog_connection();
        return *get_catalog_bag(db, id);
    }
    json master() const { return home.service.rows("bags_master"); }
    // Strips the service base URL to get the request path. Any failed or non-200 request returns
    // empty text, so a missing object compares as "".
    std::string object(const std::string& public_url) const {
        const std::string prefix = home.service.base_url();
        httplib::Client client(prefix);
        auto answer = client.Get(public_url.substr(prefix.size()));
        return answer && answer->status == 200 ? answer->body : "";
    }
};

}  // namespace

TEST(BulkUpload, SelectedIdsGoInNumericOrderWithTheirStatusAndArePublishedLocally) {
    Moderator m;
    // One online row already exists, so local entry 20, with the same name and franchise, is
    // skipped.
    m.home.service.insert_rows(
        "bags_master", json::array({online_row("m1", "Belle Rose", "Beauty and the Beast")}));
    base::write_new_file(catalog_images_folder() / "stitch.png", image_bytes("PNG"));
    // Entry 3 has no image and the year 2019.5, which is sent as 2019 with an empty image_url.
    m.add({{"catalog_id", "3"}, {"bag_name", "Oogie Boogie Glow"}, {"release_year", "2019.5"}});
    m.add({{"catalog_id", "12"},
           {"bag_name", "Stitch Luau Ukulele"},
           {"catalog_status", "local_only"},
           {"public_visible", "0"},
           {"image_filename", "stitch.png"},
           {"release_year", "soon"}});
    m.add(
        {{"catalog_id", "20"}, {"bag_name", "Belle Rose"}, {"franchise", "Beauty and the Beast"}});

    // Ids are trimmed, so blank and repeated ids add nothing, and "x" is skipped as not a new
    // candidate. Uploads run in numeric order, 3 before 12, even though "12" was listed first.
    const BulkUploadResult result =
        upload_selected_bulk_catalogue_candidates({"12", " 3", "x", "", "3", "20"});
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(result.uploaded.size(), 2u);
    EXPECT_EQ(result.uploaded[0].local_id, "3");
    EXPECT_EQ(result.uploaded[1].local_id, "12");
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].local_id, "20");  // already online
    EXPECT_EQ(result.skipped[1].local_id, "x");
    EXPECT_EQ(result.skipped[1].reason,
              "Not currently classified as a new upload candidate. It may be a duplicate or "
              "possible duplicate.");
    // Only the two uploaded entries count as updated locally.
    EXPECT_EQ(result.local_sync_rows_updated, 2);
    EXPECT_EQ(result.message,
              "Uploaded 2 selected catalogue records. Updated local sync flags for 2. Skipped 2. "
              "Failed 0.");

    const json master = m.master();
    // master[0] is the row that already existed; new records follow in upload order.
    ASSERT_EQ(master.size(), 3u);
    EXPECT_EQ(master[1]["bag_name"], "Oogie Boogie Glow");
    EXPECT_EQ(master[1]["release_year"], 2019);
    EXPECT_EQ(master[1]["image_url"], "");
    EXPECT_EQ(master[2]["bag_name"], "Stitch Luau Ukulele");
    EXPECT_EQ(master[2]["catalog_status"], "local_only");
    EXPECT_TRUE(master[2]["release_year"].is_null());
    EXPECT_EQ(record_text(master[2], "id"), result.uploaded[1].online_id);

    // The picture went up under a path no other computer's upload can take.
    const std::string url = result.uploaded[1].image_url;
    // The stored name is the local id plus the name lowercased with underscores plus 16 hex
    // characters, and it keeps the original extension.
    EXPECT_TRUE(
        std::regex_search(url, std::regex("/catalogue/12_stitch_luau_ukulele_[0-9a-f]{16}\\.png$")))
        << url;
    EXPECT_EQ(m.object(url), image_bytes("PNG"));

    // The uploaded entry becomes approved and public locally even though it was local_only and
    // hidden, while its online record keeps local_only.
    const CatalogEntry stitch = m.entry(12);
    EXPECT_EQ(stitch.catalog_status, "approved");
    EXPECT_EQ(stitch.public_visible, 1);
    EXPECT_EQ(m.entry(20).catalog_status, "approved");  // untouched: it was skipped
    // Equal timestamps show that entry 20's row was never rewritten.
    EXPECT_EQ(m.entry(20).updated_at, m.entry(20).created_at);
}

TEST(BulkUpload, TwoEntriesOfOneDesignInOneRunBecomeOneRecord) {
    Moderator m;
    // Entries 1 and 2 share a SKU after trimming and case folding; 3 and 4 differ by one letter
    // within one franchise; 5 is unrelated.
    m.add({{"catalog_id", "1"}, {"bag_name", "Grogu Pram"}, {"sku", "LF-77"}});
    m.add({{"catalog_id", "2"}, {"bag_name", "Grogu In Pram"}, {"sku", "lf-77 "}});
    m.add({{"catalog_id", "3"},
           {"bag_name", "Haunted Mansion Ghost Host"},
           {"franchise", "Haunted Mansion"}});
    m.add({{"catalog_id", "4"},
           {"bag_name", "Haunted Mansion Ghost Hosts"},
           {"franchise", "Haunted Mansion"}});
    m.add({{"catalog_id", "5"}, {"bag_name", "Something Else Entirely"}});

    // All five screen as new against an empty online catalogue. The indexes grow during the run,
    // so 2 and 4 are caught against the entries uploaded just before them.
    const BulkUploadResult result = upload_all_new_bulk_catalogue_candidates();
    EXPECT_TRUE(result.ok);
    std::vector<std::string> uploaded;
    for (const auto& row : result.uploaded) uploaded.push_back(row.local_id);
    EXPECT_EQ(uploaded, (std::vector<std::string>{"1", "3", "5"}));
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].local_id, "2");
    EXPECT_TRUE(contains(result.skipped[0].reason, "local ID 1, uploaded earlier in this run"))
        << result.skipped[0].reason;
    EXPECT_EQ(result.skipped[1].local_id, "4");
    EXPECT_TRUE(contains(result.skipped[1].reason, "Similar to local ID 3"))
        << result.skipped[1].reason;
    EXPECT_EQ(m.master().size(), 3u);
    EXPECT_EQ(m.entry(2).updated_at, m.entry(2).created_at);  // not marked published
    // These counts come from screening before the run, when all five were new, while the message
    // reports what the run actually did.
    EXPECT_EQ(result.analysis_counts->at("new"), 5);
    EXPECT_EQ(result.message,
              "Bulk upload screened 5 local catalogue rows. Uploaded 3 safe new records. Skipped "
              "2. Failed 0. Exact duplicates: 0. Possible duplicates held for review: 0.");

    // Run again: everything is online now.
    const BulkUploadResult again = upload_all_new_bulk_catalogue_candidates();
    // All three records are already online, so the second run uploads nothing and the online count
    // stays at three.
    EXPECT_TRUE(again.uploaded.empty());
    EXPECT_EQ(m.master().size(), 3u);
}

TEST(BulkUpload, TwoRunsAtOnceSendEachEntryOnce) {
    Moderator m;
    // No catalog_id is given, so the helper assigns ids to the six entries.
    for (const char* name :
         {"Oogie Boogie", "Belle Rose", "Grogu Pram", "Stitch Luau", "Hatbox Ghost", "Zero Glow"})
        m.add({{"bag_name", name}});
    // The other run's result is discarded; only the total online count shows whether any entry
    // went up twice.
    std::thread other([] { upload_all_new_bulk_catalogue_candidates(); });
    const BulkUploadResult mine = upload_all_new_bulk_catalogue_candidates();
    other.join();
    EXPECT_TRUE(mine.ok) << mine.message;
    EXPECT_EQ(m.master().size(), 6u);
}

TEST(BulkUpload, AnotherModeratorsPictureIsNeverReplaced) {
    Moderator m;
    base::write_new_file(catalog_images_folder() / "belle.jpg", image_bytes("JPEG"));
    m.add({{"catalog_id", "12"}, {"bag_name", "Belle"}, {"image_filename", "belle.jpg"}});
    // What another computer's entry 12 would have been stored under without a random part.
    m.home.service.put_object("bag-images", "catalogue/12_belle.jpg", "their picture",
                              "image/jpeg");
    // The upload has to pick a new name, so the existing object still holds its own bytes while
    // the new URL serves the JPEG.
    const BulkUploadResult result = upload_selected_bulk_catalogue_candidates({"12"});
    ASSERT_EQ(result.uploaded.size(), 1u) << result.message;
    EXPECT_EQ(m.object(m.home.service.base_url() +
                       "/storage/v1/object/public/bag-images/catalogue/12_belle.jpg"),
              "their picture");
    EXPECT_EQ(m.object(result.uploaded[0].image_url), image_bytes("JPEG"));

    // A file that is no picture is not sent, and only that entry fails.
    quorlin::testing::write_text(catalog_images_folder() / "fake.png", "<html>not a picture");
    m.add({{"catalog_id", "13"}, {"bag_name", "Fake Picture"}, {"image_filename", "fake.png"}});
    m.add({{"catalog_id", "14"}, {"bag_name", "Fine Entry"}});
    const BulkUploadResult mixed = upload_selected_bulk_catalogue_candidates({"13", "14"});
    // One bad entry sets ok to false while the other still uploads. The failed entry keeps its
    // local approved status and is not counted in local_sync_rows_updated.
    EXPECT_FALSE(mixed.ok);
    ASSERT_EQ(mixed.failed.size(), 1u);
    EXPECT_EQ(mixed.failed[0].local_id, "13");
    EXPECT_TRUE(contains(mixed.failed[0].error, "not a JPEG, PNG or WebP picture"));
    ASSERT_EQ(mixed.uploaded.size(), 1u);
    EXPECT_EQ(mixed.uploaded[0].local_id, "14");
    EXPECT_EQ(m.entry(13).catalog_status, "approved");
    EXPECT_EQ(mixed.local_sync_rows_updated, 1);
}

TEST(BulkUpload, AFailureBeforeUploadingSendsNothingAndSaysSo) {
    Moderator m;
    m.add({{"catalog_id", "1"}, {"bag_name", "New One"}});
    // 1500 online rows give the paged read something to break part way through.
    m.home.service.generate_bags(1500);
    struct Case {
        const char* what;
        fakes::StandInFailure failure;
        const char* expected;
    };
    // A status error's text and a paging stop must both surface in the error. In both cases
    // nothing is uploaded or skipped and the online count stays at 1500.
    const Case cases[] = {
        {"service error", failure_of(Kind::status, 500, "boom"), "boom"},
        {"paging stops", failure_of(Kind::stop_paging), "could not be read whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.home.service.set_failure(c.failure);
        // The preview read throws ServiceError; the upload functions catch it and return a failed
        // result with a fixed message instead.
        EXPECT_THROW(get_online_master_rows_for_bulk_preview(get_supabase_client()), ServiceError);
        const BulkUploadResult selected = upload_selected_bulk_catalogue_candidates({"1"});
        EXPECT_FALSE(selected.ok);
        EXPECT_EQ(selected.message, "Bulk upload failed before completion.");
        EXPECT_TRUE(contains(selected.error, c.expected)) << selected.error;
        EXPECT_TRUE(selected.uploaded.empty() && selected.skipped.empty());
        const BulkUploadResult all = upload_all_new_bulk_catalogue_candidates();
        EXPECT_EQ(all.message, "Bulk upload-all failed before completion.");
        // The failure is cleared first so that master() can read the service.
        m.home.service.clear_failure();
        EXPECT_EQ(m.master().size(), 1500u);
    }
    // Short pages are read on from where they ended.
    m.home.service.set_failure(failure_of(Kind::short_page));
    // A short page is not taken as the end: reading continues from where the page stopped and
    // still returns all 1500 rows.
    EXPECT_EQ(get_online_master_rows_for_bulk_preview(get_supabase_client()).size(), 1500u);
    m.home.service.clear_failure();
    // With 1000 as the second argument, the same full read throws ServiceError rather than
    // returning rows.
    EXPECT_THROW(get_online_master_rows_for_bulk_preview(get_supabase_client(), 1000),
                 ServiceError);
    // A selection made only of blanks gets its own message.
    EXPECT_EQ(upload_selected_bulk_catalogue_candidates({" ", ""}).message,
              "No catalogue rows were selected.");
}

// ---- Pages ----

TEST(BulkUploadPages, WithoutTheAdminFileTheToolsAreDisabled) {
    Moderator m;
    m.add({{"catalog_id", "1"}, {"bag_name", "New One"}});
    // The config that Moderator wrote is deleted, so the home has no admin file.
    m.remove_admin();
    TestServer server;
    // Without the file, the tools gate and config availability are both off, and loading the
    // config throws with a fixed message.
    EXPECT_FALSE(online_admin_tools_enabled());
    EXPECT_FALSE(admin_config_available());
    try {
        load_supabase_admin_config();
        FAIL();
    } catch (const ServiceError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "config_supabase_admin.json not found. Admin review queue requires the "
                  "service_role key on your development machine.");
    }
    // Both bulk endpoints answer 403 with the disabled page, and nothing reaches the master table.
    for (const char* path :
         {"/online-bulk-catalogue-upload-all-new", "/online-bulk-catalogue-upload-selected"}) {
        auto answer = server.post(path, {{"selected_ids", "1", "", ""}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403);
        EXPECT_TRUE(contains(answer->body, "Admin Tools Disabled"));
        EXPECT_TRUE(contains(answer->body, "intentionally disabled in public tester builds"));
    }
    EXPECT_TRUE(m.master().empty());
    auto dashboard = server.get("/online-catalogue-dashboard");
    EXPECT_TRUE(contains(dashboard->body,
                         "Could not load online dashboard: config_supabase_admin.json not found."));

    // An admin file that is present but broken enables the gate, yet its key never shows.
    quorlin::testing::write_text(m.home.app() / kAdminConfigFile,
                                 json{{"supabase_url", "ftp://example.com"},
                                      {"supabase_secret_key", "very-secret-admin-key"}}
                                     .dump());
    // With the file present the gate turns on, yet the config still counts as unavailable. The
    // upload page reports a failure, and neither page prints the key text.
    EXPECT_TRUE(online_admin_tools_enabled());
    EXPECT_FALSE(admin_config_available());
    auto refused =
        server.post("/online-bulk-catalogue-upload-selected", {{"selected_ids", "1", "", ""}});
    EXPECT_TRUE(contains(refused->body, "Bulk upload failed before completion."));
    EXPECT_FALSE(contains(refused->body, "very-secret-admin-key"));
    EXPECT_FALSE(
        contains(server.get("/online-catalogue-dashboard")->body, "very-secret-admin-key"));
}

TEST(BulkUploadPages, WizardScansReviewsAndShowsAFailedScanAsEmpty) {
    Moderator m;
    m.home.service.insert_rows("bags_master", json::array({online_row("m1", "Belle Rose")}));
    m.add({{"catalog_id", "1"}, {"bag_name", "Belle Rose"}});
    // The angle brackets check that the review page escapes HTML.
    m.add({{"catalog_id", "2"}, {"bag_name", "Oogie <Boogie> Glow"}});
    TestServer server;
    const std::string start = server.get("/catalogue-sync-wizard")->body;
    EXPECT_TRUE(contains(start, "What will sync?"));
    EXPECT_TRUE(contains(start, "Start Scan"));

    // The step value is trimmed and case-folded, so " SCAN " reaches the scan step.
    const std::string scan = server.get("/catalogue-sync-wizard?step=%20SCAN%20")->body;
    // Two local entries and one online row; only entry 2 is new, because entry 1 is an exact
    // duplicate.
    EXPECT_TRUE(contains(scan, "id=\"figure-local\">2<"));
    EXPECT_TRUE(contains(scan, "id=\"figure-online\">1<"));
    EXPECT_TRUE(contains(scan, "id=\"figure-new\">1<"));
    EXPECT_TRUE(contains(scan, "1 records appear safe to upload."));
    // The scan step shows the summary only, not the candidate list.
    EXPECT_FALSE(contains(scan, "Safe New Upload Candidates"));

    const std::string review = server.get("/catalogue-sync-wizard?step=review")->body;
    // Safe new candidates come with their checkbox already checked.
    EXPECT_TRUE(contains(review, "name=\"selected_ids\" value=\"2\" checked"));
    EXPECT_TRUE(contains(review, "Oogie &lt;Boogie&gt; Glow"));
    EXPECT_TRUE(contains(review, "Exact SKU/UPC/name-key match"));
    EXPECT_TRUE(contains(review, "No possible duplicates found."));

    // While the service fails, the review step shows the error and renders as an empty scan with
    // zero counts, instead of failing the whole page.
    m.home.service.set_failure(failure_of(Kind::status, 503, "Service unavailable"));
    const std::string failed = server.get("/catalogue-sync-wizard?step=review")->body;
    EXPECT_TRUE(contains(failed, "id=\"wizard-error\">Online catalogue service error 503"));
    EXPECT_TRUE(contains(failed, "id=\"figure-local\">0<"));
    EXPECT_TRUE(contains(failed, "No safe new upload candidates were found."));
    EXPECT_TRUE(contains(failed, "No safe new upload candidates."));
}

TEST(BulkUploadPages, DashboardCountsTheWholeCatalogue) {
    Moderator m;
    m.home.service.generate_bags(1200);
    // A blank status counts as pending and case is ignored, so pending is 2 and approved is 1,
    // while on_hold keeps a count of its own.
    m.home.service.insert_rows("bag_submissions",
                               json::array({{{"bag_name", "A"}, {"review_status", "pending"}},
                                            {{"bag_name", "B"}, {"review_status", ""}},
                                            {{"bag_name", "C"}, {"review_status", "Approved"}},
                                            {{"bag_name", "D"}, {"review_status", "on_hold"}}}));
    const json stats = online_catalogue_dashboard_stats();
    EXPECT_EQ(stats["total_bags"], 1200);
    EXPECT_EQ(stats["images_missing"], 1200);
    EXPECT_EQ(stats["missing_estimated_value"], 120);
    EXPECT_EQ(stats["unique_franchises"], 20);
    EXPECT_EQ(stats["submission_counts"],
              (json{{"pending", 2}, {"approved", 1}, {"rejected", 0}, {"all", 4}, {"on_hold", 1}}));
    // brands is a list of label/count pairs with the largest brand first.
    ASSERT_EQ(stats["brands"].size(), 6u);
    EXPECT_EQ(stats["brands"][0], (json{{"label", "Loungefly"}, {"count", 450}}));
    // recent_rows holds 15 rows, newest first by created_at.
    ASSERT_EQ(stats["recent_rows"].size(), 15u);
    EXPECT_GE(record_text(stats["recent_rows"][0], "created_at"),
              record_text(stats["recent_rows"][14], "created_at"));

    TestServer server;
    const std::string page = server.get("/online-catalogue-dashboard")->body;
    EXPECT_TRUE(contains(page, "Dashboard loaded from Supabase. This page is read-only."));
    EXPECT_TRUE(contains(page, "id=\"stat-total\">1200<"));
    EXPECT_TRUE(contains(page, "id=\"stat-pending\">2<"));
    // The bar width matches the top brand's share of all bags: 450 / 1200 = 37.5%.
    EXPECT_TRUE(contains(page, "style=\"width: 37.5%\""));
}

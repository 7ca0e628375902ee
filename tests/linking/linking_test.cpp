/*
 * Tests how local bags are matched to online catalogue records and how the chosen links are
 * written. The tests cover text normalisation and notes parsing, strict and loose pair scoring,
 * and the batch matcher checked against an exhaustive reference scorer. They also cover the
 * preview and its compact page form, the rules `apply` uses to accept or skip a selection, write
 * failures driven through SQLite hooks, and the HTTP routes. Helpers in the anonymous namespaces
 * build `LocalBag` and `OnlineRow` values in memory, insert `bags` rows directly, and read a bag's
 * stored link back. Database tests open a `TestHome` and call `init_database` before inserting;
 * route tests use an `OnlineHome`, whose fake service can be made to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "base/database.h"
#include "base/text.h"
#include "linking/linking.h"
#include "store/schema.h"
#include "tests/online_catalogue/online_fixture.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_server.h"

using namespace quorlin;
using namespace quorlin::linking;
using nlohmann::json;
using quorlin::testing::OnlineHome;
using quorlin::testing::TestServer;
using Kind = quorlin::fakes::StandInFailure::Kind;

namespace {

// Record ids shaped as UUIDs. They serve as online catalogue ids in the rows below, and `kC` also
// serves as an existing link already stored on a bag.
const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kC = "cccccccc-0000-4000-8000-000000000003";

// Builds an in-memory local bag with an id derived from its name, so `local("Ariel", ...)` gets
// `bag_id` "L-Ariel". Two bags with the same name share an id, which is why the generated sample
// below overwrites it.
LocalBag local(std::string name, std::string brand, std::string franchise, std::string character,
               std::string notes = "") {
    LocalBag bag;
    // The id must be built before `name` is moved into the bag on the next line, or it would read
    // a moved-from string.
    bag.bag_id = "L-" + name;
    bag.name = std::move(name);
    bag.brand = std::move(brand);
    bag.franchise = std::move(franchise);
    bag.character = std::move(character);
    bag.notes = std::move(notes);
    return bag;
}

// Builds an in-memory online record. The character argument lands in `character_theme`, and SKU
// and UPC stay empty unless given, so only the identifier cases reach the identifier rules.
OnlineRow row(std::string id, std::string name, std::string brand, std::string franchise,
              std::string character, std::string sku = "", std::string upc = "") {
    OnlineRow out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.brand = std::move(brand);
    out.franchise = std::move(franchise);
    out.character_theme = std::move(character);
    out.sku = std::move(sku);
    out.upc = std::move(upc);
    return out;
}

// Inserts one `bags` row with every value bound as text. Quantity defaults to "1" and `catalog_id`
// to empty, which the tests treat as an unlinked, active bag; callers pass "0" or "" to test the
// quantity rules.
void add_bag(SQLite::Database& db, const std::string& id, const std::string& name,
             const std::string& brand, const std::string& franchise, const std::string& character,
             const std::string& quantity = "1", const std::string& catalog_id = "",
             const std::string& notes = "") {
    SQLite::Statement insert(db,
                             "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, "
                             "quantity, catalog_id, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, name);
    insert.bind(3, brand);
    insert.bind(4, franchise);
    insert.bind(5, character);
    insert.bind(6, quantity);
    insert.bind(7, catalog_id);
    insert.bind(8, notes);
    insert.exec();
}

// Reads a bag's link as "catalog_id/catalog_match_status/catalog_source". An unlinked bag reads
// "//" and a written link reads, for example, kA + "/exact/website_match:98". It returns "" when
// no such bag exists.
std::string stored_link(const std::string& bag_id) {
    // A fresh connection sees only committed data, so a link that was rolled back reads as
    // unlinked here.
    SQLite::Database db = get_connection();
    SQLite::Statement row(db,
                          "SELECT catalog_id || '/' || catalog_match_status || '/' || "
                          "catalog_source FROM bags WHERE bag_id = ?");
    row.bind(1, bag_id);
    return row.executeStep() ? row.getColumn(0).getString() : "";
}

}  // namespace

// The expected outputs show that name normalisation drops bag-type and brand words and turns "&"
// into "and". Field normalisation keeps every word. Tokenising also drops common words and single
// letters, keeping only "mickey" and "minnie" from a nine-word name.
TEST(LinkTextTest, NormalisesTokenisesAndReadsIdentifiersFromNotes) {
    EXPECT_EQ(catalog_sync_normalize("Loungefly Beauty & the Beast Mini Backpack"),
              "beauty and the beast");
    EXPECT_EQ(catalog_sync_normalize("Disney Bags of Stitch!"), "disney bags of stitch");
    EXPECT_EQ(catalog_sync_normalize("Ariel_bag Bag's mini-backpack"), "ariel bag s mini");
    EXPECT_EQ(catalog_sync_field_normalize("  Mini-Backpack  &Co "), "mini backpack and co");
    EXPECT_EQ(catalog_sync_tokens("The Disney Parks Mickey & Minnie Mini Backpack X"),
              (std::vector<std::string>{"mickey", "minnie"}));

    struct Case {
        std::string notes, sku, upc;
    };
    // The first two cases show a label followed by ":" or "#", case-insensitive labels, and SKUs
    // that keep dots and underscores. A UPC is read after a plain space.
    const std::vector<Case> cases = {
        {"SKU: ABC-123", "ABC-123", ""},
        {"bought 2021. sku#LF.55_x upc 012345678905 boxed", "LF.55_x", "012345678905"},
        {"askus AB UPC: 12345", "", ""},          // not at a word start; digits too short
        {"SKU - XY  then SKU ABC", "ABC", ""},    // the first SKU with a long enough run
        {"Sku--12 upc-123456", "-12", "123456"},  // the separator, then a run that starts with "-"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notes);
        // Each case parses its notes on its own, so a SKU from one case can never satisfy another.
        const NotesIds ids = catalog_sync_parse_notes_ids(c.notes);
        EXPECT_EQ(ids.sku, c.sku);
        EXPECT_EQ(ids.upc, c.upc);
    }
}

TEST(LinkScoreTest, StrictAndLooseScoresFollowTheirRules) {
    struct Case {
        std::string name;
        LocalBag local;
        OnlineRow online;
        int strict;
        std::string reason;
    };
    // Worked rules from these rows. UPC scores 100 and wins over SKU at 99. A SKU matches across
    // case and punctuation ("ABC-123" against "abc 123"). A full name, brand, franchise and
    // character match scores 98, name and brand alone score 94, and a very close name scores 90. A
    // conflicting character or franchise, important local words absent online, or a name that
    // normalises to nothing all give 0, each with its own reason.
    const std::vector<Case> cases = {
        {"SKU in notes against a differently written SKU",
         local("Whatever", "", "", "", "SKU: ABC-123"), row(kA, "Other", "", "", "", "abc 123"), 99,
         "SKU match"},
        {"UPC before SKU", local("X", "", "", "", "SKU: ABC-123 UPC 0123456"),
         row(kA, "Y", "", "", "", "abc 123", "0123456"), 100, "UPC match"},
        {"bag-type words fall away",
         local("Mickey Mouse Mini Backpack", "Loungefly", "Disney", "Mickey"),
         row(kA, "Mickey Mouse Backpack", "Loungefly", "Disney", "Mickey"), 98,
         "Exact name + brand + franchise + character"},
        {"a character never mentioned online", local("Mickey Mouse", "Loungefly", "", "Stitch"),
         row(kA, "Mickey Mouse", "Loungefly", "Disney", "Mickey"), 0,
         "Character/theme token mismatch"},
        {"franchise never mentioned online", local("Ariel", "Loungefly", "Little Mermaid", ""),
         row(kA, "Ariel", "Loungefly", "Pixar", ""), 0, "Franchise token mismatch"},
        {"same name and brand only", local("Ariel Shell", "Loungefly", "", ""),
         row(kA, "Ariel Shell", "Loungefly", "Disney", "Ariel"), 94, "Exact name + brand"},
        {"important words missing online", local("Zebra Yak Ariel", "Loungefly", "", ""),
         row(kA, "Ariel", "Loungefly", "", ""), 0,
         "Important local name tokens missing online: yak, zebra"},
        {"very close name", local("Haunted Mansion Ghost", "Loungefly", "Disney", ""),
         row(kA, "Haunted Mansion Ghost 2", "Loungefly", "Disney", ""), 90,
         "Very close name + brand + franchise/character"},
        {"nothing safe", local("Haunted Mansion", "Loungefly", "", ""),
         row(kA, "Haunted Mansion Ghost Host", "Funko", "", ""), 0, "No safe match"},
        {"empty name", local("Mini Backpack", "", "", ""), row(kA, "Ariel", "", "", ""), 0,
         "Missing name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MatchScore strict = score_local_online_catalog_match(c.local, c.online);
        EXPECT_EQ(strict.score, c.strict);
        EXPECT_EQ(strict.reason, c.reason);
        // Wherever the strict scorer accepts a pair, the loose scorer must give the same score, so
        // the two never rank an accepted pair differently.
        if (strict.score > 0) {
            EXPECT_EQ(catalog_sync_loose_candidate_score(c.local, c.online).score, strict.score);
        }
    }
    // A close name in another franchise is offered by hand only, with what agreed.
    const MatchScore loose = catalog_sync_loose_candidate_score(
        local("Ariel Shell", "Loungefly", "Little Mermaid", "Ariel"),
        row(kA, "Ariel Shell Glitter", "Loungefly", "Little Mermaid", "Ariel"));
    EXPECT_EQ(loose.reason,
              "Manual review candidate: brand, franchise, character, local name tokens");
    EXPECT_EQ(loose.score, 89);
    // Names sharing no tokens fall below the loose threshold, and the loose scorer reports "Low
    // similarity" instead of a candidate reason.
    EXPECT_EQ(catalog_sync_loose_candidate_score(local("Ariel", "", "", "Ariel"),
                                                 row(kA, "Zzzz Qqqq", "", "", "Belle"))
                  .reason,
              "Low similarity");
}

// The fast passes skip pairs; they must still give exactly what scoring every pair gives.
TEST(LinkMatchTest, PassesEqualAnExhaustiveScorerOnAGeneratedSample) {
    // The word pool mixes bag-type words, common words and "&" with names, so normalisation and
    // token filtering are exercised on random names.
    const std::vector<std::string> words = {
        "mickey", "minnie", "stitch", "ariel",    "belle",   "haunted", "mansion",
        "glow",   "ghost",  "castle", "floral",   "pumpkin", "shell",   "rose",
        "gold",   "sketch", "mini",   "backpack", "bag",     "the",     "disney",
        "spirit", "jersey", "a",      "&",        "wallet",  "tote"};
    const std::vector<std::string> brands = {"Loungefly", "Funko", "Danielle Nicole", ""};
    const std::vector<std::string> franchises = {"Disney", "Pixar", "Little Mermaid", "Star Wars",
                                                 ""};
    const std::vector<std::string> characters = {"Mickey", "Stitch", "Ariel", "Belle", ""};
    // A fixed seed makes the sample, and so any failure, the same on every run.
    std::mt19937 random(20261216);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    auto name = [&] {
        std::string text;
        // Each generated name has between 1 and 5 words.
        const int count = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) text += (i ? " " : "") + pick(words);
        return text;
    };
    std::vector<OnlineRow> rows;
    for (int i = 0; i < 2000; ++i) {
        char id[40];
        // The index is written in hex into the first field, so each of the 2000 rows gets a
        // distinct, well-formed id.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
        rows.push_back(row(id, name(), pick(brands), pick(franchises), pick(characters),
                           i % 97 == 0 ? "SKU-" + std::to_string(i % 5) : ""));
    }
    std::vector<LocalBag> locals;
    for (int i = 0; i < 200; ++i) {
        // Some locals copy an online name, so the high rules are reached too.
        const OnlineRow& like = rows[random() % rows.size()];
        // Every third local copies an online name and franchise so the high name rules fire. Every
        // fourth has no character. Every 23rd carries a SKU label in its notes, such as "SKU: sku
        // 3" for i = 23.
        LocalBag bag = local(i % 3 == 0 ? like.name : name(), pick(brands),
                             i % 3 == 0 ? like.franchise : pick(franchises),
                             i % 4 == 0 ? "" : pick(characters),
                             i % 23 == 0 ? "SKU: sku " + std::to_string(i % 5) : "");
        // Replaces the name-derived id from `local()`, since generated names repeat and the ids
        // must stay unique.
        bag.bag_id = "L" + std::to_string(i);
        locals.push_back(bag);
    }
    // `match_bags` returns one result per local bag, in input order, and the loop below indexes it
    // by that position.
    const std::vector<BagMatches> fast = match_bags(locals, rows);
    ASSERT_EQ(fast.size(), locals.size());
    // The reference scores every pair. The best match is the first row with the highest strict
    // score, because a tie (the `>` test) keeps the earlier index. With no positive score, `best`
    // stays empty and the score stays 0.
    for (size_t b = 0; b < locals.size(); ++b) {
        std::optional<size_t> best;
        int best_score = 0;
        std::vector<Alternative> all;
        for (size_t i = 0; i < rows.size(); ++i) {
            const MatchScore strict = score_local_online_catalog_match(locals[b], rows[i]);
            if (strict.score > best_score) {
                best = i;
                best_score = strict.score;
            }
            const MatchScore loose = catalog_sync_loose_candidate_score(locals[b], rows[i]);
            // Every row with a positive loose score is an alternative candidate before ranking.
            if (loose.score > 0) all.push_back({i, loose.score, loose.reason});
        }
        // A stable sort by descending score keeps rows of equal score in row order, then the list
        // is cut to 10. The fast result must agree in order, score and reason, not only as a set.
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.score > b.score; });
        if (all.size() > 10) all.resize(10);
        SCOPED_TRACE(locals[b].name);
        EXPECT_EQ(fast[b].best, best);
        EXPECT_EQ(fast[b].best_score.score, best_score);
        ASSERT_EQ(fast[b].alternatives.size(), all.size());
        for (size_t k = 0; k < all.size(); ++k) {
            EXPECT_EQ(fast[b].alternatives[k].index, all[k].index);
            EXPECT_EQ(fast[b].alternatives[k].score, all[k].score);
            EXPECT_EQ(fast[b].alternatives[k].reason, all[k].reason);
        }
    }
}

TEST(LinkPreviewTest, EmptyCollectionScoresFullAndConflictsStayUnchecked) {
    quorlin::testing::TestHome home;
    // `TestHome` gives this test its own home, and `init_database` creates the schema there before
    // any bag is inserted.
    init_database();
    {
        SQLite::Database db = get_connection();
        // With no active bags there is nothing left to link, so the link score reads as a full 100
        // and no candidates are offered.
        json preview = build_catalog_link_sync_preview(db, {row(kA, "Ariel", "", "", "")});
        EXPECT_EQ(preview["link_score"], 100);
        EXPECT_TRUE(preview["candidates"].empty());

        add_bag(db, "B1", "Ariel Shell", "Loungefly", "Little Mermaid", "Ariel");
        add_bag(db, "B2", "Ariel Shell Mini Backpack", "Loungefly", "Little Mermaid", "Ariel");
        // B3 passes an empty quantity. The collection-count test below shows that a blank quantity
        // counts as one unit, so B3 stays active.
        add_bag(db, "B3", "Ariel Shell", "Loungefly", "Little Mermaid", "Ariel", "", "", "");
        add_bag(db, "B4", "Ariel Shell", "Loungefly", "Little Mermaid", "Ariel", "0");
        add_bag(db, "B5", "Stitch Luau", "Loungefly", "Lilo & Stitch", "Stitch", "2", kC);
        add_bag(db, "B6", "Belle Rose", "Loungefly", "Beauty and the Beast", "Belle");
        add_bag(db, "B7", "Ariel Shell", "Loungefly", "Little Mermaid", "Ariel", "1", "", "");
        // Only B7 gets an exclusive, which keeps it out of the B1–B3 group even though its name,
        // brand, franchise and character are the same.
        SQLite::Statement(db, "UPDATE bags SET exclusive = 'BoxLunch' WHERE bag_id = 'B7'").exec();
    }
    SQLite::Database db = get_connection();
    const std::vector<OnlineRow> rows = {
        row(kA, "Ariel Shell Backpack", "Loungefly", "Little Mermaid", "Ariel"),
        row(kB, "Belle Rose Glitter", "Loungefly", "Beauty and the Beast", "Belle"),
        row(kC, "Stitch Luau", "Loungefly", "Lilo & Stitch", "Stitch")};
    const json preview = build_catalog_link_sync_preview(db, rows);
    // B4 has quantity 0 and B5 is linked: neither is offered.
    ASSERT_EQ(preview["candidates"].size(), 4u) << preview.dump(2);
    // Active bags are B1, B2, B3, B5, B6 and B7. B4 is left out because its quantity is 0, giving
    // 6.
    EXPECT_EQ(preview["active_collection_count"], 6);
    EXPECT_EQ(preview["linked_count"], 1);
    EXPECT_EQ(preview["link_score"], 33);  // 1 linked group of 3
    std::map<std::string, json> by_bag;
    // Candidates are keyed by local bag id, so the checks below do not depend on the order of the
    // preview.
    for (const auto& c : preview["candidates"]) by_bag[c["local_bag_id"]] = c;
    // B1, B2 and B3 are one bag group: the first is checked, the repeats are not.
    EXPECT_TRUE(by_bag["B1"]["default_checked"].get<bool>());
    EXPECT_EQ(by_bag["B1"]["local_group_count"], 3);
    EXPECT_TRUE(by_bag["B2"]["same_local_group_repeat"].get<bool>());
    EXPECT_FALSE(by_bag["B2"]["duplicate_online_conflict"].get<bool>());
    EXPECT_FALSE(by_bag["B2"]["default_checked"].get<bool>());
    // B7 (another exclusive) is another group proposed the same record: a conflict.
    EXPECT_TRUE(by_bag["B7"]["duplicate_online_conflict"].get<bool>());
    EXPECT_FALSE(by_bag["B7"]["default_checked"].get<bool>());
    EXPECT_EQ(preview["repeated_online_conflict_count"], 1);
    // B6's name gains a word online ("Glitter"), so no strict match is found. It appears under
    // `no_match` with that record offered as a manual alternative.
    EXPECT_EQ(preview["no_match_count"], 1);
    const json& belle = preview["no_match"][0];
    EXPECT_EQ(belle["local_bag_id"], "B6");
    ASSERT_FALSE(belle["alternatives"].empty());
    EXPECT_EQ(belle["alternatives"][0]["catalog_id"], kB);
    EXPECT_EQ(belle["alternatives"][0]["match_status"], "manual");

    // The page's data names each record once, and every row and alternative that points into
    // the tables finds what the preview proposed.
    const json data = link_page_data(preview);
    std::set<std::string> ids;
    // `insert(...).second` is false on a repeat, so a catalogue id listed twice in `records` fails
    // here.
    for (const auto& r : data["records"]) EXPECT_TRUE(ids.insert(r[0]).second) << r.dump();
    // An alternative on the page is a triple: record index, score and reason index. In a record,
    // slot 0 holds the catalogue id, slot 1 the online name and slot 5 the online exclusive.
    auto same_alternatives = [&](const json& page, const json& wanted) {
        ASSERT_EQ(page.size(), wanted.size());
        for (size_t i = 0; i < page.size(); ++i) {
            const json& r = data["records"][page[i][0].get<size_t>()];
            EXPECT_EQ(r[0], wanted[i]["catalog_id"]);
            EXPECT_EQ(r[1], wanted[i]["online_bag_name"]);
            EXPECT_EQ(r[5], wanted[i]["online_exclusive"]);
            EXPECT_EQ(page[i][1], wanted[i]["score"]);
            EXPECT_EQ(data["reasons"][page[i][2].get<size_t>()], wanted[i]["reason"]);
        }
    };
    ASSERT_EQ(data["candidates"].size(), preview["candidates"].size());
    for (size_t i = 0; i < data["candidates"].size(); ++i) {
        const json& page = data["candidates"][i];
        const json& wanted = preview["candidates"][i];
        SCOPED_TRACE(wanted["local_bag_id"].get<std::string>());
        // In a candidate row, slot 0 is the bag id, slot 8 the identity key, slot 10 the record
        // index, slot 11 the score, slot 12 the reason index, slot 14 the flags and slot 15 the
        // alternatives.
        EXPECT_EQ(page[0], wanted["local_bag_id"]);
        EXPECT_EQ(page[8], wanted["local_identity_key"]);
        EXPECT_EQ(data["records"][page[10].get<size_t>()][0], wanted["catalog_id"]);
        EXPECT_EQ(page[11], wanted["score"]);
        EXPECT_EQ(data["reasons"][page[12].get<size_t>()], wanted["reason"]);
        // The flags slot is a bit field. Bit value 1 is `default_checked` and bit value 4 is
        // `duplicate_online_conflict`.
        EXPECT_EQ((page[14].get<int>() & 1) != 0, wanted["default_checked"].get<bool>());
        EXPECT_EQ((page[14].get<int>() & 4) != 0, wanted["duplicate_online_conflict"].get<bool>());
        same_alternatives(page[15], wanted["alternatives"]);
    }
    ASSERT_EQ(data["no_match"].size(), 1u);
    EXPECT_EQ(data["no_match"][0][0], "B6");
    // A `no_match` row keeps its bag id in slot 0 and its alternatives in slot 6.
    same_alternatives(data["no_match"][0][6], belle["alternatives"]);
}

TEST(LinkCountTest, TheCollectionPromptCountsTheBagsTheLinkPageProposes) {
    quorlin::testing::TestHome home;
    init_database();
    {
        SQLite::Database db = get_connection();
        add_bag(db, "B1", "Ariel", "Loungefly", "Little Mermaid", "Ariel");
        // Only B3 (no units), B4 (whitespace-only name) and B5 (already linked) are expected to be
        // left out. A sold status does not remove a bag from the proposals, and the blank quantity
        // of B6 counts as one.
        add_bag(db, "B2", "Belle", "Loungefly", "Beauty", "Belle");  // sold below: still proposed
        add_bag(db, "B3", "Stitch", "Loungefly", "Lilo", "Stitch", "0");  // holds no units
        add_bag(db, "B4", "  ", "Loungefly", "Disney", "Mickey");         // no name to match
        add_bag(db, "B5", "Minnie", "Loungefly", "Disney", "Minnie", "1", kC);  // linked
        add_bag(db, "B6", "Goofy", "Loungefly", "Disney", "Goofy", "");  // blank counts as one
        db.exec("UPDATE bags SET status = 'Sold' WHERE bag_id = 'B2'");
        std::vector<std::string> proposed;
        for (const LocalBag& bag : get_unlinked_local_bags_for_catalog_sync(db))
            proposed.push_back(bag.bag_id);
        // The function's order is not under test, so the ids are sorted before comparing.
        std::sort(proposed.begin(), proposed.end());
        EXPECT_EQ(proposed, (std::vector<std::string>{"B1", "B2", "B6"}));
    }
    // The server is started after the inserts are committed, and the collection page's prompt must
    // show the same count of 3 as the proposals above.
    TestServer server;
    const std::string page = server.get("/collection")->body;
    EXPECT_NE(page.find("Link 3 bag(s) to the online catalogue"), std::string::npos);
}

TEST(LinkApplyTest, ChecksEverySelectionAndWritesEachLinkOnItsOwn) {
    quorlin::testing::TestHome home;
    init_database();
    {
        SQLite::Database db = get_connection();
        add_bag(db, "B1", "Ariel", "Loungefly", "Little Mermaid", "Ariel");
        add_bag(db, "B2", "Belle", "Loungefly", "Beauty", "Belle");
        add_bag(db, "B3", "Stitch", "Loungefly", "Lilo", "Stitch", "1", kC);
        add_bag(db, "B4", "Mickey", "Loungefly", "Disney", "Mickey");
        add_bag(db, "B5", "Minnie", "Loungefly", "Disney", "Minnie");
        add_bag(db, "B6", "Goofy", "Loungefly", "Disney", "Goofy");
        add_bag(db, "B7", "Pluto", "Loungefly", "Disney", "Pluto");
    }
    // Makes a well-formed record id by appending one digit; the items below use only digits 1 to
    // 9. For example, `id(6)` ends in "...000000000006".
    auto id = [](int n) { return "00000000-0000-4000-8000-00000000000" + std::to_string(n); };
    // Each item holds the bag id, catalogue id, match status, score text and the identity key sent
    // by the form. Of the 9 items, 2 are linked (B2, B6), 6 are skipped and the one with an empty
    // bag id is dropped without being counted.
    const std::vector<LinkItem> items = {
        {"B1", id(1), "possible", "85", ""},           // low and automatic
        {"B2", id(2), "manual_review", "85", ""},      // low but chosen by hand
        {"B3", id(3), "exact", "98", ""},              // already linked elsewhere
        {"B4", "not-a-uuid", "exact", "98", ""},       // not a record id
        {"B5", id(5), "exact", "", ""},                // a blank score reads as 0
        {"B6", id(6), "exact", "96.7", "forged|key"},  // the stored key counts, not the form's
        {"B7", id(6), "exact", "97", ""},              // another bag group, the same record
        {"", id(1), "exact", "99", ""},                // dropped
        {"missing", id(9), "exact", "99", ""},
    };
    // `active_collection()` picks the collection the bags were added to. The bag named "missing"
    // is not in it and is reported as not found.
    const LinkResult result = apply_catalog_link_sync_selection(active_collection(), items);
    const json r = result.to_json();
    EXPECT_EQ(r["linked_count"], 2) << r.dump(2);
    EXPECT_EQ(r["error_count"], 0);
    EXPECT_EQ(r["skipped_count"], 6);
    EXPECT_EQ(stored_link("B2"), id(2) + "/manual_review/website_match:85");
    // The score is stored exactly as sent, "96.7", inside the source text "website_match:96.7".
    EXPECT_EQ(stored_link("B6"), id(6) + "/exact/website_match:96.7");
    for (const char* untouched : {"B1", "B4", "B5", "B7"})
        EXPECT_EQ(stored_link(untouched), "//") << untouched;
    // Only the id part of B3 is compared, since `add_bag` set its link id but left its status and
    // source empty. The check is that the selection did not replace kC.
    EXPECT_EQ(stored_link("B3").substr(0, kC.size()), kC);
    std::map<std::string, std::string> reasons;
    for (const auto& s : r["skipped"]) reasons[s["local_bag_id"]] = s["reason"];
    EXPECT_NE(reasons["B1"].find("Skipped low-confidence automatic match (85%)"),
              std::string::npos);
    EXPECT_NE(reasons["B5"].find("(0%)"), std::string::npos);
    EXPECT_EQ(reasons["B3"],
              "This local bag is already linked to a different catalog ID: " + kC + ".");
    EXPECT_NE(reasons["B4"].find("not a valid"), std::string::npos);
    EXPECT_NE(reasons["B7"].find("different local bag group in the same batch"), std::string::npos);
    EXPECT_EQ(reasons["missing"], "Local bag ID was not found in this active collection.");
    // Linking again to the same record refreshes the link.
    const json again =
        apply_catalog_link_sync_selection(active_collection(), {{"B2", id(2), "exact", "99", ""}})
            .to_json();
    EXPECT_EQ(again["linked_count"], 1);
    EXPECT_EQ(stored_link("B2"), id(2) + "/exact/website_match:99");
}

namespace {

// Makes SQLite refuse to prepare the n-th change of a bag's link on one connection, the way a
// statement fails on its own while the transaction around it goes on.
struct RefuseNthLinkWrite {
    // Counts how many times SQLite asks to authorise an update of `bags.catalog_id`, and denies
    // the one whose count equals `refuse`. With `refuse` at 0 nothing is denied, because the count
    // is raised before it is compared and so starts at 1.
    int seen = 0;
    int refuse = 0;
    // SQLite calls this authorizer while it prepares a statement, so a denial makes that statement
    // fail to prepare with a "not authorized" error. The tests expect that error, and statements
    // already run or run later are not affected.
    static int check(void* self, int action, const char* table, const char* column, const char*,
                     const char*) {
        auto* state = static_cast<RefuseNthLinkWrite*>(self);
        if (action == SQLITE_UPDATE && table && column && std::string(table) == "bags" &&
            std::string(column) == "catalog_id" && ++state->seen == state->refuse)
            return SQLITE_DENY;
        return SQLITE_OK;
    }
};

// Interrupts the n-th change of a bag's link while it runs: SQLite then gives up the whole
// transaction, as it does for a full disk.
struct InterruptNthLinkWrite {
    // Arms a flag when the n-th update of `bags.catalog_id` is authorised. The progress handler
    // then makes SQLite interrupt the statement that is running.
    int seen = 0;
    int interrupt = 0;
    bool armed = false;
    static int check(void* self, int action, const char* table, const char* column, const char*,
                     const char*) {
        auto* state = static_cast<InterruptNthLinkWrite*>(self);
        if (action == SQLITE_UPDATE && table && column && std::string(table) == "bags" &&
            std::string(column) == "catalog_id" && ++state->seen == state->interrupt)
            state->armed = true;
        return SQLITE_OK;
    }
    // Returns nonzero exactly once after the flag is armed. `std::exchange` clears the flag, so
    // only the armed statement is interrupted.
    static int progress(void* self) {
        auto* state = static_cast<InterruptNthLinkWrite*>(self);
        return std::exchange(state->armed, false) ? 1 : 0;
    }
};

// Three links that pass every selection rule, plus one whose record id is malformed. The malformed
// one is skipped before any write, so each failure test expects exactly one skip.
std::vector<LinkItem> three_links() {
    return {{"B1", kA, "exact", "98", ""},
            {"B2", kB, "exact", "98", ""},
            {"B3", kC, "exact", "98", ""},
            {"B4", "not-a-uuid", "exact", "98", ""}};
}

// Inserts bags B1 to B4 unlinked, through a connection that closes on return so the rows are
// committed before the test opens its own.
void add_three_bags() {
    SQLite::Database db = get_connection();
    add_bag(db, "B1", "Ariel", "Loungefly", "Little Mermaid", "Ariel");
    add_bag(db, "B2", "Belle", "Loungefly", "Beauty", "Belle");
    add_bag(db, "B3", "Stitch", "Loungefly", "Lilo", "Stitch");
    add_bag(db, "B4", "Mickey", "Loungefly", "Disney", "Mickey");
}

// Maps each error to its bag id. A bag reported twice keeps only its last error text.
std::map<std::string, std::string> errors_by_bag(const LinkResult& result) {
    std::map<std::string, std::string> out;
    for (const auto& e : result.errors) out[e["local_bag_id"]] = e["error"];
    return out;
}

}  // namespace

TEST(LinkWriteTest, AFailingLinkIsItsOwnErrorAndTheOthersAreWritten) {
    quorlin::testing::TestHome home;
    init_database();
    add_three_bags();
    SQLite::Database db = get_connection();
    RefuseNthLinkWrite refuse{0, 2};
    // The authorizer is set on the same connection handed to `write_links`, and the second
    // link-column update is refused.
    sqlite3_set_authorizer(db.getHandle(), &RefuseNthLinkWrite::check, &refuse);
    const LinkResult result = write_links(db, three_links());
    // Removing the authorizer keeps the hook from affecting any later use of this connection,
    // including when it closes.
    sqlite3_set_authorizer(db.getHandle(), nullptr, nullptr);

    // A refused statement fails alone. B1 and B3 are still written, and only B2 carries an error.
    EXPECT_EQ(result.linked.size(), 2u) << result.to_json().dump(2);
    const auto errors = errors_by_bag(result);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.at("B2").find("not authorized"), std::string::npos);
    EXPECT_EQ(result.skipped.size(), 1u);  // the bad record id is still only a skip
    EXPECT_EQ(stored_link("B1"), kA + "/exact/website_match:98");
    EXPECT_EQ(stored_link("B2"), "//");
    EXPECT_EQ(stored_link("B3"), kC + "/exact/website_match:98");
}

TEST(LinkWriteTest, ABatchSQLiteGaveUpOrThatCannotCommitReportsEveryLinkAndChangesNothing) {
    struct Case {
        std::string name;
        std::function<void(SQLite::Database&)> arrange;
        std::string cause;
    };
    // The hook state lives outside the cases so that its address stays valid while SQLite holds
    // it. The reader and its open statement likewise stay alive past `arrange`.
    InterruptNthLinkWrite interrupt{0, 2, false};
    std::optional<SQLite::Database> reader;
    std::optional<SQLite::Statement> reading;
    const std::vector<Case> cases = {
        {"the second link's write is interrupted",
         [&](SQLite::Database& db) {
             // Resets the counters and the flag, so the interrupt lands on the second link write
             // of this run.
             interrupt = {0, 2, false};
             sqlite3_set_authorizer(db.getHandle(), &InterruptNthLinkWrite::check, &interrupt);
             // A progress interval of 1 runs the handler after each virtual-machine step, so the
             // interrupt lands during the statement that armed it.
             sqlite3_progress_handler(db.getHandle(), 1, &InterruptNthLinkWrite::progress,
                                      &interrupt);
         },
         "interrupted"},
        {"another connection still reads when the batch commits",
         [&](SQLite::Database& db) {
             // With no busy timeout, a commit blocked by the reader fails at once with a locked
             // error instead of waiting.
             db.setBusyTimeout(0);
             reader.emplace(get_connection());
             reading.emplace(*reader, "SELECT bag_id FROM bags");
             // Stepping once leaves the SELECT open partway through, so the other connection is
             // still reading when the batch tries to commit.
             ASSERT_TRUE(reading->executeStep());
         },
         "locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh home and database, so the first case's writes cannot affect the
        // second.
        quorlin::testing::TestHome home;
        init_database();
        add_three_bags();
        {
            SQLite::Database db = get_connection();
            c.arrange(db);
            const LinkResult result = write_links(db, three_links());
            // Closing the reader only after `write_links` returns keeps it reading through the
            // commit. Closing it before the checks below frees the database for `stored_link`.
            reading.reset();
            reader.reset();

            EXPECT_TRUE(result.linked.empty()) << result.to_json().dump(2);
            const auto errors = errors_by_bag(result);
            // When the whole batch fails, each of the three writable links is reported as an error
            // and none counts as linked, even though only one statement triggered the failure.
            EXPECT_EQ(errors.size(), 3u) << result.to_json().dump(2);
            for (const char* bag : {"B1", "B2", "B3"}) {
                ASSERT_TRUE(errors.count(bag)) << bag;
                EXPECT_NE(errors.at(bag).find("The links could not be saved: "), std::string::npos)
                    << errors.at(bag);
                EXPECT_NE(base::to_lower_ascii(errors.at(bag)).find(c.cause), std::string::npos)
                    << errors.at(bag);
            }
            // The link with a bad record id was never one to write.
            EXPECT_EQ(result.skipped.size(), 1u);
            // The connection is out of the batch and can be used again.
            EXPECT_NE(sqlite3_get_autocommit(db.getHandle()), 0);
        }
        // Read through new connections after the test connection has closed, so a rolled-back
        // batch shows every bag still unlinked.
        for (const char* bag : {"B1", "B2", "B3", "B4"}) EXPECT_EQ(stored_link(bag), "//") << bag;
    }
}

TEST(LinkRoutesTest, EveryServiceFailureShowsItsTextAnEmptyPreviewAndTheApplyResult) {
    OnlineHome home;
    // The fake service holds one approved record and one pending record with a similar name. The
    // page must offer only the approved one.
    home.service.insert_rows("bags_master", json::array({{{"id", kA},
                                                          {"bag_name", "Ariel Shell Backpack"},
                                                          {"brand", "Loungefly"},
                                                          {"franchise", "Little Mermaid"},
                                                          {"character_theme", "Ariel"},
                                                          {"catalog_status", "approved"}},
                                                         {{"id", kB},
                                                          {"bag_name", "Ariel Shell"},
                                                          {"brand", "Loungefly"},
                                                          {"catalog_status", "pending"}}}));
    TestServer server;
    {
        SQLite::Database db = get_connection();
        add_bag(db, "B1", "Ariel Shell", "Loungefly", "Little Mermaid", "Ariel");
        // A name containing script tags checks that local text is escaped before it reaches the
        // page.
        add_bag(db, "B2", "<script>alert(1)</script></script>", "Loungefly", "Little Mermaid",
                "Ariel");
    }
    const std::string page = server.get("/catalog-link-sync")->body;
    EXPECT_NE(page.find("Orvane Link"), std::string::npos);
    EXPECT_NE(page.find(kA), std::string::npos);
    EXPECT_EQ(page.find(kB), std::string::npos);  // only approved records
    // Local text reaches the page only as escaped data.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("</script></script>"), std::string::npos);
    EXPECT_NE(page.find("\\u003cscript\\u003ealert"), std::string::npos);
    EXPECT_NE(server.get("/collection")->body.find("/catalog-link-sync"), std::string::npos);

    // Returns an arrange step that sets one failure on the fake service. The kind, status and
    // message are copied into the step, and `home` is captured by reference.
    auto failing = [&](Kind kind, int status = 500, std::string message = "") {
        return [&, kind, status, message] {
            fakes::StandInFailure f;
            f.kind = kind;
            f.status = status;
            f.message = message;
            home.service.set_failure(f);
        };
    };
    struct Failure {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
    };
    const std::vector<Failure> failures = {
        {"no configuration", [&] { home.remove_config(); }, "config_supabase.json was not found"},
        {"connection refused",
         [&] {
             home.point_config_at("http://127.0.0.1:" +
                                  std::to_string(quorlin::testing::closed_port()));
         },
         "the connection was refused"},
        {"time-out", [&] { home.never_answer(); }, "the service did not answer in time"},
        {"401", failing(Kind::status, 401, "Invalid API key"),
         "Online catalogue service error 401: Invalid API key"},
        {"500", failing(Kind::status, 500, "database is down"),
         "Online catalogue service error 500: database is down"},
        {"malformed JSON", failing(Kind::malformed_json), "an answer that could not be read"},
        {"object for a list", failing(Kind::object_not_list), "not a list of records"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // The service address and normal answering are restored before each case, so one case's
        // failure never carries into the next.
        home.point_config_at(home.service.base_url());
        home.answer_normally();
        failure.arrange();
        const std::string shown = server.get("/catalog-link-sync")->body;
        EXPECT_NE(shown.find("Could not build the link preview: "), std::string::npos);
        EXPECT_NE(shown.find(failure.expected), std::string::npos) << shown.substr(0, 300);
        EXPECT_NE(shown.find("No link candidates found"), std::string::npos);
        // The service key from the fake configuration must never appear in an error page.
        EXPECT_EQ(shown.find(fakes::kStandInAnonKey), std::string::npos);
        // An apply is written and reported even though the new preview fails.
        const std::string applied =
            server
                .post("/catalog-link-sync/apply", {{"selected", "0", "", ""},
                                                   {"local_bag_id_0", "B1", "", ""},
                                                   {"catalog_id_0", kA, "", ""},
                                                   {"score_0", "98", "", ""},
                                                   {"match_status_0", "exact", "", ""}})
                ->body;
        EXPECT_NE(applied.find("Linked 1 local bag(s). Skipped 0. Errors 0."), std::string::npos);
        EXPECT_NE(applied.find("Could not build the link preview: "), std::string::npos);
        EXPECT_EQ(stored_link("B1"), kA + "/exact/website_match:98");
        SQLite::Database db = get_connection();
        // Unlinks B1 again so that the next case's apply links it afresh and still reports "Linked
        // 1".
        db.exec("UPDATE bags SET catalog_id = '' WHERE bag_id = 'B1'");
    }
}

TEST(LinkRoutesTest, ACatalogueThatStopsPagingIsAnErrorNotAShortList) {
    OnlineHome home;
    home.service.generate_bags(1500);
    // 1500 records with a page size of 1000 take more than one page. All of them must arrive, not
    // just the first page.
    EXPECT_EQ(fetch_online_catalog_rows_for_sync(std::nullopt, 1000).size(),
              home.service.rows("bags_master").size());
    // With a limit of 10, exactly 10 rows come back out of the 1500.
    EXPECT_EQ(fetch_online_catalog_rows_for_sync(10, 0).size(), 10u);
    fakes::StandInFailure f;
    f.kind = Kind::stop_paging;
    home.service.set_failure(f);
    // A service that stops paging before every record is sent must raise an error instead of
    // returning the shorter list.
    EXPECT_THROW(fetch_online_catalog_rows_for_sync(), std::runtime_error);
}

TEST(LinkRoutesTest, AJsonSelectionAppliesAsTheFormFieldsDoAndAnUnreadableOneChangesNothing) {
    OnlineHome home;
    TestServer server;
    {
        SQLite::Database db = get_connection();
        add_bag(db, "B1", "Ariel Shell", "Loungefly", "Little Mermaid", "Ariel");
        add_bag(db, "B2", "Belle Library", "Loungefly", "Beauty", "Belle");
        add_bag(db, "B3", "Stitch Luau", "Loungefly", "Lilo", "Stitch");
    }
    // Clears all three link columns on every bag, so each source below starts from unlinked bags.
    auto unlink_all = [] {
        SQLite::Database db = get_connection();
        db.exec("UPDATE bags SET catalog_id = '', catalog_match_status = '', catalog_source = ''");
    };
    auto links = [] {
        return std::vector<std::string>{stored_link("B1"), stored_link("B2"), stored_link("B3")};
    };

    // A sure link, a low automatic one and a low one chosen by hand (its score a JSON number).
    const json selection = json::array({{{"key", "0"},
                                         {"local_bag_id", "B1"},
                                         {"catalog_id", kA},
                                         {"score", "98"},
                                         {"match_status", "exact"},
                                         {"local_identity_key", ""}},
                                        {{"key", "1"},
                                         {"local_bag_id", "B2"},
                                         {"catalog_id", kB},
                                         {"score", "85"},
                                         {"match_status", "possible"},
                                         {"local_identity_key", ""}},
                                        {{"key", "2"},
                                         {"local_bag_id", "B3"},
                                         {"catalog_id", kC},
                                         {"score", 85},
                                         {"match_status", "manual_review"},
                                         {"local_identity_key", "forged|key"}}});
    // Spreads the same selection across per-row fields, each name ending in the row's key. A JSON
    // number score is sent as its text, so 85 becomes "85".
    httplib::MultipartFormDataItems per_row;
    for (const json& row : selection) {
        const std::string key = row["key"];
        const json& score = row["score"];
        per_row.push_back({"selected", key, "", ""});
        per_row.push_back({"local_bag_id_" + key, row["local_bag_id"], "", ""});
        per_row.push_back({"catalog_id_" + key, row["catalog_id"], "", ""});
        per_row.push_back(
            {"score_" + key, score.is_string() ? score.get<std::string>() : score.dump(), "", ""});
        per_row.push_back({"match_status_" + key, row["match_status"], "", ""});
        per_row.push_back({"local_identity_key_" + key, row["local_identity_key"], "", ""});
    }
    // Fields that would link B2 if they were read beside the JSON selection.
    httplib::MultipartFormDataItems json_and_fields = {{"links_json", selection.dump(), "", ""},
                                                       {"selected", "9", "", ""},
                                                       {"local_bag_id_9", "B2", "", ""},
                                                       {"catalog_id_9", kB, "", ""},
                                                       {"score_9", "99", "", ""}};
    const std::vector<std::pair<std::string, httplib::MultipartFormDataItems>> sources = {
        {"per-row fields", per_row},
        {"one JSON field", {{"links_json", selection.dump(), "", ""}}},
        {"a JSON field beside per-row fields", json_and_fields},
    };
    // Expected for every source: B1 is linked exact at 98, B2 is skipped as a low automatic match,
    // and B3 is linked for manual review at 85. The forged identity key sent for B3 does not stop
    // it.
    const std::vector<std::string> applied = {kA + "/exact/website_match:98", "//",
                                              kC + "/manual_review/website_match:85"};
    for (const auto& [name, fields] : sources) {
        SCOPED_TRACE(name);
        unlink_all();
        const auto answer = server.post("/catalog-link-sync/apply", fields);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_NE(answer->body.find("Linked 2 local bag(s). Skipped 1. Errors 0."),
                  std::string::npos);
        EXPECT_NE(answer->body.find("Skipped low-confidence automatic match (85%)"),
                  std::string::npos);
        EXPECT_EQ(links(), applied);
    }

    // The first row plus 20000 copies makes 20001 links, one more than an apply accepts.
    const std::string good = selection[0].dump();
    std::string too_many = "[" + good;
    for (int i = 0; i < 20000; ++i) too_many += "," + good;
    too_many += "]";
    // Builds a two-link array whose second link is a copy of the first with one field changed, or
    // removed when given the discarded value. Errors therefore name "link 2", counting from 1.
    auto with = [&](const char* field, const json& value) {
        json row = selection[0];
        if (value.is_discarded())
            row.erase(field);
        else
            row[field] = value;
        return "[" + good + "," + row.dump() + "]";
    };
    // A discarded JSON value serves as the marker for "remove this field".
    const json absent(json::value_t::discarded);
    struct Refused {
        std::string name;
        std::string text;
        std::string reason;
    };
    const std::vector<Refused> refused = {
        {"not JSON", "[" + good + ",", "it is not valid JSON"},
        {"an object, not a list", good, "it is not a list of links"},
        {"a row that is not an object", "[" + good + ", \"B2\"]", "link 2 is not an object"},
        {"no catalogue id", with("catalog_id", absent), "link 2 has no catalog_id"},
        {"no score", with("score", absent), "link 2 has no score"},
        {"a number for a bag id", with("local_bag_id", 2),
         "the local_bag_id of link 2 is not text"},
        {"a list for a catalogue id", with("catalog_id", json::array({kA})),
         "the catalog_id of link 2 is not text"},
        {"true for a score", with("score", true), "the score of link 2 is not a number"},
        {"null for a match status", with("match_status", nullptr),
         "the match_status of link 2 is not text"},
        {"too many rows", too_many, "it has 20001 links and one apply takes at most 20000"},
        {"over 8 MB", "[" + good + "]" + std::string(8 * 1024 * 1024, ' '),
         "it is larger than 8 MB"},
    };
    // Every refused case starts from unlinked bags, and the check after each one requires that all
    // three stay unlinked.
    unlink_all();
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const auto answer =
            server.post("/catalog-link-sync/apply", {{"links_json", r.text, "", ""}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_NE(answer->body.find("Nothing was linked: the selected links could not be read (" +
                                    r.reason + ")."),
                  std::string::npos);
        // A refused selection produces no link-result block, but the full page is still rendered
        // with a 400 status.
        EXPECT_EQ(answer->body.find("id=\"link-result\""), std::string::npos);
        EXPECT_NE(answer->body.find("Orvane Link"), std::string::npos);  // the page, in full
        EXPECT_EQ(links(), (std::vector<std::string>{"//", "//", "//"}));
    }
}

/*
 * Checks the scorer that compares a local catalogue record with an online one. It also covers the
 * scorer's text helpers, the number parsers for submitted text, and best_online_duplicates, which
 * picks the best-scoring online row for each local record. Exact rules are checked case by case,
 * each with its expected score and reason, while fuzzy scoring is checked by range and by the
 * parts its reason names. The batch search is compared with exhaustive_best, a plain loop that
 * scores every pair, on seeded random samples at two floors, so any shortcut it takes must yield
 * the same row, score and reason.
 */
#include <gtest/gtest.h>

#include <random>

#include "online_catalogue/duplicate_scoring.h"

using namespace quorlin::online;

namespace {

// Builds a record from the five public text fields with the two trailing members left empty; tests
// that need a SKU or UPC assign it by name afterwards.
DuplicateFields fields(std::string name, std::string brand, std::string franchise,
                       std::string character, std::string exclusive = "") {
    return {std::move(name),
            std::move(brand),
            std::move(franchise),
            std::move(character),
            std::move(exclusive),
            "",
            ""};
}

// Each case is checked on both score and reason, so a pair that reaches 100 through the wrong rule
// still fails.
TEST(DuplicateScore, ExactRulesComeFirstInTheirOrder) {
    struct Case {
        const char* what;
        DuplicateFields local, online;
        int score;
        std::string reason;
    };
    // The SKU pair differs in every other field and in case and surrounding spaces (" LF-1 "
    // against "lf-1"), so only a SKU rule that trims and ignores case can give 100 here.
    DuplicateFields sku_a = fields("Ariel", "", "Mermaid", "Ariel");
    sku_a.sku = " LF-1 ";
    DuplicateFields sku_b = fields("Totally Different", "Funko", "Other", "Other");
    sku_b.sku = "lf-1";
    // The UPCs are equal while the names differ, so the UPC rule alone accounts for the match.
    DuplicateFields upc_a = fields("A", "", "", "");
    upc_a.upc = "671803";
    DuplicateFields upc_b = fields("B", "", "", "");
    upc_b.upc = "671803";
    // Rule order matters: the retailer case also meets the bag-name-plus-franchise rule yet
    // expects 98, so the full-key rule is tried before it. "Mini Backpack" and "Bag" reduce to
    // nothing, and a blank brand is treated like "Loungefly", which is why the third pair is an
    // exact public-field match. The same treatment is why a Loungefly brand never earns the brand
    // rule and the seventh pair falls through to the character rule.
    const std::vector<Case> cases = {
        {"equal SKUs, any case", sku_a, sku_b, 100, "SKU match"},
        {"equal UPCs", upc_a, upc_b, 100, "UPC match"},
        {"every field blank or a removed word", fields("Mini Backpack", "", "Disney", ""),
         fields("Bag", "Loungefly", "", "", ""), 100, "Exact public-field match"},
        {"same name key text, other character",
         fields("Haunted Mansion Gargoyle", "", "Haunted Mansion", "Gargoyle"),
         fields("Haunted Mansion Gargoyle Mini Backpack", "", "Haunted Mansion", "Hatbox Ghost"),
         100, "Exact bag name + similar theme/franchise match"},
        {"same keys, other retailer",
         fields("Haunted Mansion Gargoyle", "", "Haunted Mansion", "Gargoyle", "BoxLunch"),
         fields("Haunted Mansion Gargoyle Mini Backpack", "Loungefly", "Haunted Mansion",
                "Gargoyle", "Hot Topic"),
         98, "Exact name/brand/theme/character match; retailer differs or is blank"},
        {"same name, same non-default brand", fields("Belle Rose", "Danielle Nicole", "A", "B"),
         fields("Belle Rose Bag", "danielle nicole", "C", "D"), 100,
         "Exact bag name + brand match"},
        {"same name, same character, Loungefly brands earn nothing",
         fields("Belle Rose", "", "A", "Belle"), fields("Belle Rose", "Loungefly", "C", "Belle"),
         100, "Exact bag name + character match"},
        {"same name only", fields("Belle Rose", "", "Beauty", "Belle"),
         fields("Belle Rose", "", "Disney", "Beast"), 100, "Exact bag name match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DuplicateScore score = online_catalogue_duplicate_score(c.local, c.online);
        EXPECT_EQ(score.score, c.score);
        EXPECT_EQ(score.reason, c.reason);
    }
}

// A shared franchise and character plus one name inside the other lands in the 90s but stays below
// 100; the reason spells out each contributing part.
TEST(DuplicateScore, FuzzyScoresNameTheirPartsAndStopBelowOneHundred) {
    // Same franchise and character, one name inside the other.
    DuplicateScore close = online_catalogue_duplicate_score(
        fields("Ariel Shell", "", "Little Mermaid", "Ariel"),
        fields("Ariel Shell Purse Cosplay", "", "Little Mermaid", "Ariel"));
    EXPECT_LE(close.score, 99);
    EXPECT_GE(close.score, 90);
    EXPECT_NE(close.reason.find("same theme/franchise; same character"), std::string::npos);
    EXPECT_NE(close.reason.find("token overlap"), std::string::npos);

    // Names with no common token and blank other fields score 0, and the reason still carries the
    // number.
    DuplicateScore far =
        online_catalogue_duplicate_score(fields("Zzz", "", "", ""), fields("Qqq", "", "", ""));
    EXPECT_EQ(far.score, 0);
    EXPECT_EQ(far.reason, "fuzzy score 0");
}

TEST(DuplicateScore, HelpersFollowTheirRules) {
    // The matching cases pair a text with a longer one that begins with it, and case is ignored;
    // two equal "Disney" texts do not count.
    EXPECT_TRUE(duplicate_relaxed_text_match("Star Wars", "Star Wars Galaxy's Edge"));
    EXPECT_FALSE(duplicate_relaxed_text_match("Disney", "Disney"));
    EXPECT_FALSE(duplicate_relaxed_text_match("Marvel", "DC Comics"));
    EXPECT_TRUE(duplicate_relaxed_text_match("nightmare before christmas",
                                             "Nightmare Before Christmas Oogie"));
    // Tokens are lower-cased words from all texts; Loungefly, Mini and Backpack are dropped, as is
    // the one-letter A, while "the" is kept and the empty text adds nothing.
    const std::string texts[] = {"Loungefly Ariel Mini Backpack", "", "The Little Mermaid", "A"};
    EXPECT_EQ(duplicate_token_set(texts),
              (std::set<std::string>{"ariel", "the", "little", "mermaid"}));
    // Jaccard is shared tokens over all tokens: {a,b} and {b,c} share one of three, giving 1/3; an
    // empty side gives 0.
    EXPECT_DOUBLE_EQ(duplicate_jaccard({"a", "b"}, {"b", "c"}), 1.0 / 3.0);
    EXPECT_EQ(duplicate_jaccard({}, {"b"}), 0.0);
    // Loungefly and "Bag" drop out, so the key holds one empty field and three lower-cased ones
    // joined by bars.
    EXPECT_EQ(duplicate_loose_key_from_values("Ariel Bag", "Loungefly", "Mermaid", "Ariel"),
              "|mermaid|ariel|ariel");
}

TEST(SubmissionNumbers, OnlyFiniteDecimalsAreNumbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Money-style text is accepted: a dollar sign, thousands commas, surrounding spaces, a leading
    // minus and a bare leading or trailing point. Infinities, NaN, hex, exponents, trailing words
    // and a second point give no value.
    const std::vector<Case> cases = {{"$1,250.50", 1250.5},
                                     {"12", 12.0},
                                     {" -3.5 ", -3.5},
                                     {".5", 0.5},
                                     {"7.", 7.0},
                                     {"", std::nullopt},
                                     {"$", std::nullopt},
                                     {"inf", std::nullopt},
                                     {"nan", std::nullopt},
                                     {"0x1A", std::nullopt},
                                     {"1e5", std::nullopt},
                                     {"12 USD", std::nullopt},
                                     {"1.2.3", std::nullopt},
                                     {"-", std::nullopt},
                                     {std::string(400, '9').c_str(), std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimal_from_text(c.text), c.value);
    }
    // Years must be plain positive integers: fractions, hex and 0 give nothing.
    EXPECT_EQ(release_year_from_text("2021"), 2021);
    EXPECT_EQ(release_year_from_text("2021.5"), std::nullopt);
    EXPECT_EQ(release_year_from_text("0x7E5"), std::nullopt);
    EXPECT_EQ(release_year_from_text("0"), std::nullopt);
}

// Records drawn from a small vocabulary, so that many pairs share fields and names and every
// kind of score (exact rules, high and low fuzzy scores, ties) occurs.
std::vector<DuplicateFields> sample(size_t count, unsigned seed) {
    static const char* words[] = {"Ariel", "Shell",   "Stitch", "Sequin", "Haunted", "Mansion",
                                  "Belle", "Rose",    "Grogu",  "Pram",   "Jack",    "Oogie",
                                  "Glow",  "Cosplay", "Floral", "Castle", "Moon",    "Pearl"};
    static const char* franchises[] = {"Little Mermaid",
                                       "Lilo & Stitch",
                                       "Haunted Mansion",
                                       "Beauty and the Beast",
                                       "Star Wars",
                                       "Disney",
                                       ""};
    static const char* characters[] = {"Ariel", "Stitch", "Gargoyle", "Belle", "Grogu", "", "Jack"};
    static const char* brands[] = {"", "Loungefly", "Danielle Nicole", "Her Universe"};
    static const char* retailers[] = {"", "", "BoxLunch", "Hot Topic"};
    static const char* kinds[] = {"", "Mini Backpack", "Crossbody", "Wallet"};
    std::mt19937 random(seed);
    // pick takes a random entry of any fixed array, and every call advances the one generator, so
    // the whole sample depends only on the seed.
    auto pick = [&](auto& list) { return std::string(list[random() % std::size(list)]); };
    std::vector<DuplicateFields> out;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        // Names get one to four vocabulary words, then possibly a kind.
        const size_t length = 1 + random() % 4;
        for (size_t w = 0; w < length; ++w) name += (w ? " " : "") + pick(words);
        const std::string kind = pick(kinds);
        if (!kind.empty()) name += " " + kind;
        // About one name in seven becomes a kind alone, possibly empty, which reaches the rules
        // for names that reduce to nothing.
        if (random() % 7 == 0) name = pick(kinds);  // names of removed words only
        out.push_back(
            fields(name, pick(brands), pick(franchises), pick(characters), pick(retailers)));
    }
    // Copies of earlier records: equal best scores in more than one row.
    for (size_t i = 0; i + 40 < out.size(); i += 40) out[i + 40] = out[i];
    return out;
}

// Keeps the first row with the highest score, since only a strictly greater score replaces it.
// best starts at 0, so a record scoring 0 everywhere gives row 0 with score 0, which any floor of
// 1 or more turns into no match.
std::optional<BestDuplicate> exhaustive_best(const DuplicateFields& local,
                                             const std::vector<DuplicateFields>& online,
                                             int floor) {
    int best = 0;
    size_t row = 0;
    for (size_t j = 0; j < online.size(); ++j) {
        const int score = online_catalogue_duplicate_score(local, online[j]).score;
        if (score > best) {
            best = score;
            row = j;
        }
    }
    if (best < floor) return std::nullopt;
    // The chosen row is scored again to return its reason along with the score.
    return BestDuplicate{row, online_catalogue_duplicate_score(local, online[row])};
}

TEST(BestOnlineDuplicates, EqualsTheExhaustiveScorerOnASample) {
    const std::vector<DuplicateFields> locals = sample(200, 7);
    const std::vector<DuplicateFields> online = sample(2000, 11);
    std::vector<std::optional<BestDuplicate>> exhaustive;
    // The exhaustive results use floor 1 and each tested floor is applied below by comparing
    // scores, so best_online_duplicates must neither drop a row that reaches the floor nor report
    // one that falls short.
    for (const auto& local : locals) exhaustive.push_back(exhaustive_best(local, online, 1));
    bool seen_73 = false, seen_74 = false, seen_tie = false;
    for (int floor : {74, 40}) {
        auto bounded = best_online_duplicates(locals, online, floor);
        ASSERT_EQ(bounded.size(), locals.size());
        for (size_t i = 0; i < locals.size(); ++i) {
            SCOPED_TRACE("local " + std::to_string(i) + " floor " + std::to_string(floor));
            const auto& all = exhaustive[i];
            const bool reaches = all && all->score.score >= floor;
            ASSERT_EQ(bounded[i].has_value(), reaches);
            if (reaches) {
                EXPECT_EQ(bounded[i]->index, all->index);
                EXPECT_EQ(bounded[i]->score.score, all->score.score);
                EXPECT_EQ(bounded[i]->score.reason, all->score.reason);
            }
            // The tie scan starts after the chosen row and only for bests below 100, so a tie
            // found here is between equal fuzzy scores; it stops at the first one.
            if (floor == 74 && all) {
                seen_73 = seen_73 || (all->score.score == 73 && !bounded[i]);
                seen_74 = seen_74 || (all->score.score == 74 && bounded[i]);
                if (all->score.score < 100)
                    for (size_t j = all->index + 1; j < online.size() && !seen_tie; ++j)
                        seen_tie = online_catalogue_duplicate_score(locals[i], online[j]).score ==
                                   all->score.score;
            }
        }
    }
    // The sample holds the boundary cases: a best of 73 stays below the floor, 74 reaches it,
    // and a later row with the same fuzzy best score never replaces the first.
    EXPECT_TRUE(seen_73);
    EXPECT_TRUE(seen_74);
    EXPECT_TRUE(seen_tie);
}

TEST(BestOnlineDuplicates, TheFirstOfEqualRowsIsTheMatch) {
    const std::vector<DuplicateFields> online = {
        fields("Something Else", "", "Pixar", "Woody"),
        fields("Ariel Shell Purse", "", "Little Mermaid", "Ariel"),
        fields("Ariel Shell Purse", "", "Little Mermaid", "Ariel"),
    };
    auto best = best_online_duplicates(
        std::vector<DuplicateFields>{fields("Ariel Shell", "", "Little Mermaid", "Ariel")}, online,
        74);
    ASSERT_TRUE(best[0]);
    // Rows 1 and 2 are identical and score the same, so the lower index wins.
    EXPECT_EQ(best[0]->index, 1u);
}

}  // namespace

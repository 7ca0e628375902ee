/*
 * Checks the text similarity ratio against Python's difflib on a fixed table of more than 10,000
 * pairs, built by a seeded generator so the table is identical on every run. Each pair is written
 * hex-encoded to a file, a reference script scores it, and three entry points (raw bytes, prepared
 * texts, code point views) must match the reference bit for bit. The same table then checks that
 * both upper bounds never fall below the ratio and that thresholded scoring keeps exactly the
 * pairs at or above the threshold. Further tests check decoding of damaged UTF-8 and that
 * one-to-many and many-to-many scoring equal pair-by-pair results.
 */
#include "base/similarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "tests/support/test_home.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// The table's own random source, so the table is the same everywhere.
struct Random {
    // The only state; the seed set at construction fixes every later value.
    std::uint64_t state;
    // Adds a fixed step to the state, then mixes it with shifts, xors and multiplies. Only
    // unsigned 64-bit wrapping arithmetic is used, so a given seed yields the same sequence on any
    // platform.
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives a value in [0, n); n == 0 returns 0 instead of dividing by zero.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
    // True for `percent` of the 100 possible draws, so 0 is never true and 100 is always true.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
};

// Encodes one code point as one to four UTF-8 bytes chosen by its range; for example é (U+00E9)
// falls below 0x800 and becomes the two bytes 0xC3 0xA9.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) out += utf8(c);
    return out;
}

// A text whose code points come from `frequent` with the given chance, else from `rare`: in a
// long text the frequent ones become popular and the rare ones stay searchable.
std::u32string text_of(Random& r, std::size_t length, std::u32string_view frequent,
                       std::u32string_view rare, int frequent_percent) {
    // An empty `rare` forces frequent picks, and an empty `frequent` forces rare picks, so callers
    // can draw from a single set (as the shared blocks below do with percent 0).
    std::u32string out;
    for (std::size_t k = 0; k < length; ++k) {
        const bool pick_frequent =
            rare.empty() || (!frequent.empty() && r.chance(frequent_percent));
        std::u32string_view from = pick_frequent ? frequent : rare;
        out += from[r.below(from.size())];
    }
    return out;
}

// Edits that keep long common blocks: deletions, insertions, replacements and moved chunks.
std::u32string mutate(Random& r, std::u32string text, std::u32string_view alphabet, int edits) {
    // `at` ranges up to the text's size, so insertions can append at the end. Deletions remove one
    // to three code points, and std::string::erase clamps the count at the end of the text.
    // Insertions and replacements draw from `alphabet`.
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = r.below(text.size() + 1);
        switch (r.below(4)) {
            case 0:
                if (at < text.size()) text.erase(at, 1 + r.below(3));
                break;
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                            alphabet[r.below(alphabet.size())]);
                break;
            case 2:
                if (at < text.size()) text[at] = alphabet[r.below(alphabet.size())];
                break;
            default: {
                // A moved chunk starts below size - 2 and is at most 8 code points long. It is cut
                // out first, then reinserted at a position drawn from the shortened text.
                if (text.size() < 4) break;
                const std::size_t from = r.below(text.size() - 2);
                const std::size_t length =
                    1 + r.below(std::min<std::size_t>(8, text.size() - from));
                std::u32string chunk = text.substr(from, length);
                text.erase(from, length);
                text.insert(r.below(text.size() + 1), chunk);
            }
        }
    }
    return text;
}

const std::u32string kLetters = U"abcdefghijklmnopqrstuvwxyz ";
// Mixes characters that take two, three and four UTF-8 bytes, so byte lengths and code point
// counts differ.
const std::u32string kAccented = U"éèüñßøåçÉÅ€中文字😀🎒";

// 400 consecutive CJK code points plus 40 beyond the BMP give 440 distinct code points, so each
// appears only a few times in a text of a few hundred code points.
std::u32string rare_code_points() {
    std::u32string out;
    for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c) out += c;   // CJK
    for (char32_t c = 0x1F600; c < 0x1F600 + 40; ++c) out += c;  // beyond the BMP
    return out;
}

// Zero to thirteen words joined by single spaces, so empty names occur. Some words contain spaces,
// punctuation or non-Latin script.
std::u32string name_of(Random& r) {
    static const std::vector<std::u32string> words = {
        U"Loungefly", U"Disney", U"Stitch", U"Mini",   U"Backpack",   U"Pokémon",   U"Café",
        U"Señor",     U"Crème",  U"Brûlée", U"Marvel", U"Spider-Man", U"Halloween", U"Glow",
        U"in",        U"the",    U"Dark",   U"Wallet", U"Crossbody",  U"Bag",       U"Hot Topic",
        U"Exclusive", U"Sanrio", U"Kuromi", U"Ghibli", U"Totoro",     U"ポケモン",  U"星",
        U"🎃",         U"-",      U"&",      U"2024"};
    std::u32string out;
    const std::size_t count = r.below(14);
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) out += U' ';
        out += words[r.below(words.size())];
    }
    return out;
}

// Bytes that are not valid UTF-8 mixed with valid text: stray continuation bytes, truncated,
// overlong and surrogate sequences, bytes that never occur.
std::string damaged_text(Random& r) {
    // Up to 39 pieces, so an empty text can occur.
    static const std::vector<std::string> pieces = {"a",
                                                    "b",
                                                    " ",
                                                    "é",
                                                    "😀",
                                                    "\x80",
                                                    "\xBF",
                                                    "\xC3",
                                                    "\xE2\x82",
                                                    "\xF0\x9F\x98",
                                                    "\xC0\xAF",
                                                    "\xE0\x80\xAF",
                                                    "\xED\xA0\x80",
                                                    "\xF4\x90\x80\x80",
                                                    "\xFE",
                                                    "\xFF",
                                                    "\xC3\xA9"};
    std::string out;
    const std::size_t count = r.below(40);
    for (std::size_t k = 0; k < count; ++k) out += pieces[r.below(pieces.size())];
    return out;
}

// The comparison table: at least 10,000 pairs covering every path of the matcher.
const std::vector<Pair>& comparison_table() {
    // Built once on first use and shared by every test in this file. Each draw from `r` happens in
    // a fixed order, so changing any step changes every later pair. The sections add 20 + 1200 +
    // 2200 + 3000 + 2000 + 1500 + 600 = 10,520 pairs.
    static const std::vector<Pair> table = [] {
        std::vector<Pair> t;
        Random r{20240611};
        const std::u32string rare = rare_code_points();
        // Pairs are stored as UTF-8 bytes because that is what the byte entry point and the
        // reference script receive.
        auto add = [&t](const std::u32string& a, const std::u32string& b) {
            t.emplace_back(utf8(a), utf8(b));
        };

        // Empty and one-letter texts.
        for (const char32_t* a : {U"", U"a", U"ab", U"é"})
            for (const char32_t* b : {U"", U"a", U"b", U"ba", U"é"}) add(a, b);

        // Repeated characters, on both sides of 200 code points (where they become popular),
        // and around the 64 and 128 code points where the matcher changes its word size.
        for (int k = 0; k < 1200; ++k) {
            // When k % 3 == 0, a has 60 to 199 code points. When k % 3 == 1, b has 190 to 209.
            // Otherwise each length is 0 to 319.
            const std::size_t n = k % 3 == 0 ? 60 + r.below(140) : r.below(320);
            const std::size_t m = k % 3 == 1 ? 190 + r.below(20) : r.below(320);
            std::u32string a(n, U'a'), b(m, U'a');
            if (r.chance(50)) a.insert(r.below(a.size() + 1), 1, U'b');
            // b gets zero to two 'b's, so a b-free side can still meet an a with one 'b'.
            if (r.chance(50)) b.insert(r.below(b.size() + 1), r.below(3), U'b');
            add(a, b);
        }

        // Long texts with frequent code points, also where a stretch starts with equal
        // frequent code points (they are only matched by extending an empty block there).
        for (int k = 0; k < 2200; ++k) {
            static const std::u32string frequent_sets[] = {U"ab", U"a b", U"e ", U"aé😀", U"x"};
            const std::u32string& frequent = frequent_sets[r.below(5)];
            // The frequent share ranges from 40 to 94 percent.
            const int percent = 40 + static_cast<int>(r.below(55));
            std::u32string a = text_of(r, 150 + r.below(250), frequent, rare, percent);
            // Sixty percent of the time b is a with 1 to 20 edits drawn from the frequent set;
            // otherwise it is an unrelated text of 200 to 419 code points.
            std::u32string b = r.chance(60)
                                   ? mutate(r, a, frequent, 1 + static_cast<int>(r.below(20)))
                                   : text_of(r, 200 + r.below(220), frequent, rare, percent);
            if (r.chance(40)) {
                const std::u32string lead(1 + r.below(4), frequent[0]);
                a = lead + a;
                b = lead + b;
            }
            if (r.chance(30)) {
                // Blocks through rare code points, with frequent ones right beside them.
                const std::u32string shared = text_of(r, 3 + r.below(6), U"", rare, 0);
                const std::u32string pad(1 + r.below(3), frequent[0]);
                a.insert(r.below(a.size() + 1), pad + shared + pad);
                b.insert(r.below(b.size() + 1), pad + shared + pad);
            }
            // The ratio is not symmetric, so either text may end up first.
            if (r.chance(50)) std::swap(a, b);
            add(a, b);
        }

        // Bag names, with and without non-ASCII code points, as typed and retyped.
        const std::u32string name_alphabet = kLetters + kAccented;
        for (int k = 0; k < 3000; ++k) {
            std::u32string a = name_of(r);
            std::u32string b = r.chance(60)
                                   ? mutate(r, a, name_alphabet, static_cast<int>(r.below(6)))
                                   : name_of(r);
            // Only a is lengthened, so this also covers pairs of very different lengths.
            if (r.chance(20)) a += U" " + name_of(r);  // past 64 and 128 code points
            add(a, b);
        }

        // Many blocks of the same length: words of equal length in different orders, so the
        // earliest-in-a-then-in-b rule decides every step.
        for (int k = 0; k < 2000; ++k) {
            static const std::u32string words[] = {U"abc", U"bcd", U"cde", U"xyz", U"aab",
                                                   U"abb", U"éèü", U"ab",  U"ba",  U"a"};
            // Only the first 2 to 7 words of the pool can be chosen, so small pools produce many
            // equal-length repeats.
            const std::size_t word_choice = 2 + r.below(6);
            std::u32string a, b;
            const std::size_t count_a = r.below(24), count_b = r.below(24);
            for (std::size_t w = 0; w < count_a; ++w) a += words[r.below(word_choice)];
            for (std::size_t w = 0; w < count_b; ++w) b += words[r.below(word_choice)];
            // Zero edits leave b an exact copy of a.
            if (r.chance(30)) b = mutate(r, a, U"abcxyz", static_cast<int>(r.below(4)));
            add(a, b);
        }

        // Random texts of every length up to past the word-size limits.
        for (int k = 0; k < 1500; ++k) {
            static const std::size_t edges[] = {63, 64, 65, 127, 128, 129};
            // Thirty percent of lengths sit exactly on or beside 64 and 128; the rest are 0 to
            // 159.
            const std::size_t la = r.chance(30) ? edges[r.below(6)] : r.below(160);
            const std::size_t lb = r.chance(30) ? edges[r.below(6)] : r.below(160);
            const std::u32string alphabet = r.chance(50) ? kLetters : U"ab" + kAccented;
            const std::u32string a = text_of(r, la, alphabet, U"", 100);
            std::u32string b = text_of(r, lb, alphabet, U"", 100);
            if (r.chance(50)) b = mutate(r, a, alphabet, static_cast<int>(r.below(10)));
            add(a, b);
        }

        // Damaged UTF-8.
        for (int k = 0; k < 600; ++k) t.emplace_back(damaged_text(r), damaged_text(r));
        return t;
    }();
    return table;
}

// Two lowercase digits per byte let any bytes, including spaces, newlines and invalid UTF-8, fit
// as one token on a line of the pairs file.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Compares the stored bits rather than using ==, so 0.0 and -0.0 differ and two identical NaNs
// match.
bool same_bits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

TEST(SimilarityRatio, AgreesWithDifflibOnEveryPairOfTheTable) {
    const std::vector<Pair>& table = comparison_table();
    ASSERT_GE(table.size(), 10000u);

    quorlin::testing::TestHome home;
    const auto pairs_file = home.path() / "pairs.txt";
    const auto reference_file = home.path() / "reference.txt";
    {
        std::ofstream out(pairs_file);
        for (const auto& [a, b] : table) out << hex(a) << ' ' << hex(b) << '\n';
    }
    const std::string script = std::string(QUORLIN_SOURCE_DIR) + "/tests/base/difflib_reference.py";
    // Any exit status other than 0 stops the test before any comparison.
    ASSERT_EQ(base::run_and_wait({"python3", script, pairs_file.string(), reference_file.string()}),
              0)
        << "python3 with difflib is needed for this test (scripts/install-deps installs it)";

    std::ifstream in(reference_file);
    std::string line;
    std::size_t index = 0, mismatches = 0;
    // Line k of the reference file belongs to pair k. ASSERT_LT stops on extra lines, and the
    // check after the loop catches missing ones.
    while (std::getline(in, line)) {
        ASSERT_LT(index, table.size());
        const auto& [a, b] = table[index];
        // Bit equality can only hold if the printed value reads back to exactly the same double.
        const double expected = std::strtod(line.c_str(), nullptr);
        const double from_bytes = base::similarity_ratio(a, b);
        const base::SimilarityText prepared_a = base::prepare_similarity_text(a);
        const base::SimilarityText prepared_b = base::prepare_similarity_text(b);
        const double from_prepared = base::similarity_ratio(prepared_a, prepared_b);
        const double from_code_points =
            base::similarity_ratio(std::u32string_view(prepared_a.code_points),
                                   std::u32string_view(prepared_b.code_points));
        if (!same_bits(from_bytes, expected) || !same_bits(from_prepared, expected) ||
            !same_bits(from_code_points, expected)) {
            // Every mismatch is counted, but only the first ten are described to keep the output
            // readable.
            if (++mismatches <= 10)
                ADD_FAILURE() << "pair " << index << " a=" << hex(a) << " b=" << hex(b)
                              << " difflib " << line << " ours " << from_bytes << " prepared "
                              << from_prepared << " code points " << from_code_points;
        }
        ++index;
    }
    EXPECT_EQ(index, table.size());
    EXPECT_EQ(mismatches, 0u);
}

TEST(SimilarityRatio, DecodesDamagedUtf8OneCodePointPerBadByte) {
    struct Case {
        std::string bytes;
        std::u32string code_points;
    };
    const Case cases[] = {
        {"", U""},
        {"caf\xC3\xA9", U"café"},
        {"\xF0\x9F\x8E\x92", U"🎒"},                         // one code point, not two halves
        {"\xC3", U"\xDCC3"},                                // truncated at the end
        {"\xC3(", U"\xDCC3("},                              // truncated before ASCII
        {"\x80\xBF", U"\xDC80\xDCBF"},                      // stray continuation bytes
        {"\xC0\xAF", U"\xDCC0\xDCAF"},                      // overlong
        {"\xE0\x80\xAF", U"\xDCE0\xDC80\xDCAF"},            // overlong, three bytes
        {"\xED\xA0\x80", U"\xDCED\xDCA0\xDC80"},            // encoded surrogate
        {"\xF4\x90\x80\x80", U"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
        {"\xE2\x82\xAC\xE2\x82", U"€\xDCE2\xDC82"},
    };
    // The expectations show each bad byte becoming its own code point that carries the byte in its
    // low eight bits, as 0xC3 becomes U+DCC3.
    for (const Case& c : cases)
        EXPECT_EQ(base::decode_code_points(c.bytes), c.code_points) << hex(c.bytes);
    EXPECT_EQ(base::similarity_ratio("\xC3", "\xC3"), 1.0);
    // The lone 0xC3 decodes to a different code point than é, so the two texts share nothing and
    // score 0.
    EXPECT_EQ(base::similarity_ratio("\xC3", "\xC3\xA9"), 0.0);
}

// What a caller with a threshold relies on: a pair is skipped exactly when its ratio is below
// the threshold, including thresholds equal to the ratio or one step beside it.
TEST(SimilarityBounds, NeverUndercutTheRatioAndThresholdsKeepEveryPairAbove) {
    for (const auto& [a, b] : comparison_table()) {
        const base::SimilarityText pa = base::prepare_similarity_text(a);
        const base::SimilarityText pb = base::prepare_similarity_text(b);
        const double ratio = base::similarity_ratio(pa, pb);
        // The length bound sees only the two code point counts, yet must still be at least the
        // true ratio for every pair.
        ASSERT_GE(base::similarity_length_bound(pa.code_points.size(), pb.code_points.size()),
                  ratio)
            << hex(a) << " " << hex(b);
        ASSERT_GE(base::similarity_count_bound(pa, pb), ratio) << hex(a) << " " << hex(b);
        // Besides fixed thresholds, this tries the ratio itself and the nearest doubles below it
        // (toward 0) and above it (toward 2), where a rounding slip in a bound would show.
        for (double threshold : {0.0, 0.3, 0.55, 0.6, 0.88, 0.9, 1.0, ratio,
                                 std::nextafter(ratio, 0.0), std::nextafter(ratio, 2.0)}) {
            const std::optional<double> expected =
                ratio >= threshold ? std::optional<double>(ratio) : std::nullopt;
            ASSERT_EQ(base::similarity_ratio_at_least(pa, pb, threshold), expected)
                << hex(a) << " " << hex(b) << " threshold " << threshold;
        }
    }
    EXPECT_EQ(base::similarity_ratio_at_least("", "", 1.0), 1.0);
    // Every comparison with NaN is false, so a NaN threshold keeps nothing.
    EXPECT_EQ(base::similarity_ratio_at_least("abc", "abd", std::nan("")), std::nullopt);
    // A threshold below 0 keeps even a pair with no common code points, returning its ratio of 0.
    EXPECT_EQ(base::similarity_ratio_at_least("abc", "xyz", -1.0), 0.0);
}

// One text against many and a list against a list give what pair-by-pair scoring gives, in
// both orders (the ratio is not symmetric).
TEST(SimilarityBounds, ListScoringMatchesPairByPair) {
    std::vector<base::SimilarityText> texts;
    const std::vector<Pair>& table = comparison_table();
    // Takes both sides of every 29th pair and stops once 360 texts are collected, which keeps the
    // all-against-all loops small.
    for (std::size_t k = 0; k < table.size() && texts.size() < 360; k += 29) {
        texts.push_back(base::prepare_similarity_text(table[k].first));
        texts.push_back(base::prepare_similarity_text(table[k].second));
    }
    for (double threshold : {0.45, 0.8}) {
        std::vector<base::SimilarityPair> expected_pairs;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::vector<base::SimilarityMatch> expected_first, expected_second;
            for (std::size_t j = 0; j < texts.size(); ++j) {
                // `expected_first` scores texts[i] as the first text, and `expected_second` scores
                // it as the second. `expected_pairs` is filled in i-then-j order, which the
                // list-against-list result must follow.
                if (auto r = base::similarity_ratio_at_least(texts[i], texts[j], threshold)) {
                    expected_first.push_back({j, *r});
                    expected_pairs.push_back({i, j, *r});
                }
                if (auto r = base::similarity_ratio_at_least(texts[j], texts[i], threshold))
                    expected_second.push_back({j, *r});
            }
            // The default order puts the single text first; SimilarityOrder::text_second puts it
            // second.
            const auto first = base::similarity_matches_at_least(texts[i], texts, threshold);
            const auto second = base::similarity_matches_at_least(
                texts[i], texts, threshold, base::SimilarityOrder::text_second);
            ASSERT_EQ(first.size(), expected_first.size());
            for (std::size_t k = 0; k < first.size(); ++k) {
                EXPECT_EQ(first[k].index, expected_first[k].index);
                // Ratios must be equal exactly, not just close.
                EXPECT_EQ(first[k].ratio, expected_first[k].ratio);
            }
            ASSERT_EQ(second.size(), expected_second.size());
            for (std::size_t k = 0; k < second.size(); ++k) {
                EXPECT_EQ(second[k].index, expected_second[k].index);
                EXPECT_EQ(second[k].ratio, expected_second[k].ratio);
            }
        }
        const auto pairs = base::similarity_pairs_at_least(texts, texts, threshold);
        ASSERT_EQ(pairs.size(), expected_pairs.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            EXPECT_EQ(pairs[k].first, expected_pairs[k].first);
            EXPECT_EQ(pairs[k].second, expected_pairs[k].second);
            EXPECT_EQ(pairs[k].ratio, expected_pairs[k].ratio);
        }
    }
}

}  // namespace

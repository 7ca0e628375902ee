// The Ratcliff/Obershelp similarity ratio of two texts, compared code point by code point.
//
// The result equals Python's difflib.SequenceMatcher(None, a, b).ratio() bit for bit: the
// longest common block first (earliest in the first text, then in the second, on ties), then the
// same search on the stretches left and right of it; the ratio is 2.0 * M / T with M the matched
// code points and T the sum of both lengths, 1.0 for two empty texts. When the second text has
// 200 code points or more, a code point that occurs in it more than (length / 100) + 1 times is
// "popular": it never starts or continues a block during the search, but a block found through
// other code points is extended over equal code points on both of its sides (popular or not),
// and a stretch without any such block still matches the equal code points at its start. So the
// order of the two texts matters.
//
// Every function may be called from several threads at once; each thread keeps its own working
// memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Code points of a UTF-8 text. A byte that does not belong to a well-formed sequence (stray
// continuation byte, truncated or overlong sequence, encoded surrogate, beyond U+10FFFF) counts
// as one code point of its own, U+DC80..U+DCFF, as Python's "surrogateescape" decoding does, so
// damaged text still compares consistently instead of failing.
std::u32string decode_code_points(std::string_view utf8);
void decode_code_points(std::string_view utf8, std::u32string& out);

// A text prepared once for many comparisons: its code points, how often each occurs, and where
// each code point that may start a block sits. Preparing costs about as much as one comparison,
// so callers that score one text against many (a bag name against a whole catalogue) prepare
// every text once and reuse them. Filled by prepare_similarity_text; callers only read it.
struct alignas(64) SimilarityText {
    struct Group {
        char32_t code_point = 0;
        std::uint32_t count = 0;  // occurrences in the text, popular or not
        std::uint32_t first = 0;  // positions[first, end) hold its positions, none when popular
        std::uint32_t end = 0;
        // Its positions as bits, in texts of at most 128 code points.
        std::array<std::uint64_t, 2> bits{};
    };
    // The first two cache lines hold all that rules most pairs out (the length and the
    // buckets), so scanning thousands of texts reads little else.
    std::u32string code_points;
    // Code points counted in 64 buckets (by their low six bits). Only for texts of at most 255
    // code points, where no bucket can overflow.
    std::array<std::uint8_t, 64> buckets{};
    bool has_buckets = false;
    std::vector<Group> groups;             // ASCII first, the others by code point
    std::vector<std::uint32_t> positions;  // ascending within each group
    std::vector<std::uint8_t> popular;     // per position; empty when nothing is popular
};

SimilarityText prepare_similarity_text(std::string_view utf8);
SimilarityText prepare_similarity_text(std::u32string_view code_points);
void prepare_similarity_text(std::u32string_view code_points, SimilarityText& out);

double similarity_ratio(std::string_view a, std::string_view b);
double similarity_ratio(std::u32string_view a, std::u32string_view b);
double similarity_ratio(std::u32string_view a, const SimilarityText& b);
double similarity_ratio(const SimilarityText& a, const SimilarityText& b);

// Upper bounds of the ratio, computed with the same arithmetic as the ratio itself, so that
// bound < threshold proves ratio < threshold. The first needs only the lengths (in code points),
// the second counts the code points the texts have in common.
double similarity_length_bound(std::size_t length_a, std::size_t length_b);
double similarity_count_bound(const SimilarityText& a, const SimilarityText& b);

// The ratio when it is at least `threshold`, nothing otherwise. Exactly the answer of comparing
// similarity_ratio() with the threshold, but pairs that the bounds rule out are skipped (the
// bounds above, then the longest common subsequence) and a comparison stops as soon as the
// threshold is out of reach.
std::optional<double> similarity_ratio_at_least(std::string_view a, std::string_view b,
                                                double threshold);
std::optional<double> similarity_ratio_at_least(const SimilarityText& a, const SimilarityText& b,
                                                double threshold);

// One text scored against many: every text of `others` whose ratio with `text` is at least
// `threshold`, in the order of `others`. `text` is the first text of each pair, or the second
// with SimilarityOrder::text_second. Same results as similarity_ratio_at_least pair by pair,
// but it keeps `text`'s tables in cache and fetches the next texts ahead, which matters once
// `others` no longer fits in cache (a catalogue of tens of thousands of names).
enum class SimilarityOrder { text_first, text_second };
struct SimilarityMatch {
    std::size_t index;  // into `others`
    double ratio;
};
std::vector<SimilarityMatch> similarity_matches_at_least(
    const SimilarityText& text, std::span<const SimilarityText> others, double threshold,
    SimilarityOrder order = SimilarityOrder::text_first);

// Every pair (first, second) of two lists whose ratio is at least `threshold`, ordered by
// first, then second: a collection against a catalogue. The lists are walked in blocks that
// stay in cache, so each record is read from memory a few times rather than once per pair.
struct SimilarityPair {
    std::size_t first;   // index into `firsts`
    std::size_t second;  // index into `seconds`
    double ratio;
};
std::vector<SimilarityPair> similarity_pairs_at_least(std::span<const SimilarityText> firsts,
                                                      std::span<const SimilarityText> seconds,
                                                      double threshold);

}  // namespace base

#include "base/similarity.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <type_traits>

#include "base/utf8.h"

namespace base {

namespace {

// ---------------------------------------------------------------------------------------------
// Working memory

__extension__ typedef unsigned __int128 Mask128;

// Second texts of up to 128 code points (bag and catalogue names) are handled with bit masks:
// per code point of a, the positions of b holding the same code point, as one or two words.
// Nothing is popular in a text this short.
constexpr std::size_t kMaskedText = 128;

// A maximal diagonal stretch of equal, non-popular code points: a[i + t] == b[j + t] for t in
// [0, length). Blocks are searched among these instead of among single equal pairs, so each
// stretch of the recursion looks at a handful of runs rather than at every equal pair.
struct Run {
    std::int32_t i;
    std::int32_t j;
    std::int32_t length;
};

// One stretch still to be searched: a[alo, ahi) against b[blo, bhi), whose runs (already cut
// to the stretch) are runs[first, end).
struct Stretch {
    std::int32_t alo, ahi, blo, bhi;
    std::size_t first, end;
};

// The positions of each code point of one text of at most 128 code points, as bits.
template <typename Mask>
struct CodePointMasks {
    std::array<Mask, 128> ascii{};
    std::vector<std::pair<char32_t, Mask>> others;  // few in a name: searched in order

    Mask of(char32_t c) const {
        if (c < 128) return ascii[c];
        for (const auto& [code_point, mask] : others)
            if (code_point == c) return mask;
        return 0;
    }
};

// Working memory reused across calls on the same thread, so that scoring a text against many
// others allocates nothing once warm.
struct Scratch {
    std::u32string a_code_points;
    std::u32string b_code_points;
    SimilarityText a_text;
    SimilarityText b_text;
    std::vector<std::int32_t> a_groups;  // per position of a: group of b holding it, or -1
    // Runs live in runs[0, run_count); the vector's size is the capacity in use, grown by
    // add_run, so the hot loops write through a pointer instead of calling push_back.
    std::vector<Run> runs;
    std::size_t run_count = 0;
    std::vector<Run> spill;
    std::vector<Stretch> stack;
    std::vector<std::int32_t> diagonal_start;
    // Masks of the second text of one comparison, and of a text scored against many.
    CodePointMasks<std::uint64_t> masks64, fixed64;
    CodePointMasks<Mask128> masks128, fixed128;
    std::vector<std::uint64_t> rows64;  // per position of a: equal positions of b
    std::vector<Mask128> rows128;
    // needed_matches for the last threshold, by total length (0 = not yet known, else + 1).
    double needed_threshold = 0;
    std::vector<std::size_t> needed_by_total;
    std::array<std::int32_t, 128> ascii_group;   // group index of an ASCII code point, or -1
    std::array<std::uint32_t, 128> ascii_count;  // occurrences of an ASCII code point

    Scratch() {
        ascii_group.fill(-1);
        ascii_count.fill(0);
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

template <typename Mask>
CodePointMasks<Mask>& comparison_masks(Scratch& s) {
    if constexpr (std::is_same_v<Mask, std::uint64_t>)
        return s.masks64;
    else
        return s.masks128;
}

template <typename Mask>
CodePointMasks<Mask>& fixed_masks(Scratch& s) {
    if constexpr (std::is_same_v<Mask, std::uint64_t>)
        return s.fixed64;
    else
        return s.fixed128;
}

template <typename Mask>
std::vector<Mask>& row_masks(Scratch& s) {
    if constexpr (std::is_same_v<Mask, std::uint64_t>)
        return s.rows64;
    else
        return s.rows128;
}

inline void add_run(Scratch& s, std::int32_t i, std::int32_t j, std::int32_t length) {
    if (s.run_count == s.runs.size()) s.runs.resize(std::max<std::size_t>(256, 2 * s.runs.size()));
    s.runs[s.run_count++] = {i, j, length};
}

// ---------------------------------------------------------------------------------------------
// Bit masks

template <typename Mask>
constexpr int kMaskBits = static_cast<int>(8 * sizeof(Mask));

template <typename Mask>
Mask low_bits(std::int32_t n) {
    return n >= kMaskBits<Mask> ? ~Mask{0} : (Mask{1} << n) - 1;
}

template <typename Mask>
std::int32_t lowest_bit(Mask m) {
    if constexpr (std::is_same_v<Mask, std::uint64_t>) {
        return std::countr_zero(m);
    } else {
        const auto low = static_cast<std::uint64_t>(m);
        return low != 0 ? std::countr_zero(low)
                        : 64 + std::countr_zero(static_cast<std::uint64_t>(m >> 64));
    }
}

template <typename Mask>
std::int32_t bit_count(Mask m) {
    if constexpr (std::is_same_v<Mask, std::uint64_t>)
        return std::popcount(m);
    else
        return std::popcount(static_cast<std::uint64_t>(m)) +
               std::popcount(static_cast<std::uint64_t>(m >> 64));
}

template <typename Mask>
Mask group_mask(const SimilarityText::Group& g) {
    if constexpr (std::is_same_v<Mask, std::uint64_t>)
        return g.bits[0];
    else
        return static_cast<Mask>(g.bits[0]) | (static_cast<Mask>(g.bits[1]) << 64);
}

// Groups are the ASCII code points (in order of first occurrence) followed by the others in
// code-point order, so the others can be found by binary search.
std::size_t first_non_ascii_group(const SimilarityText& text) {
    const auto& g = text.groups;
    auto it = std::partition_point(
        g.begin(), g.end(), [](const SimilarityText::Group& x) { return x.code_point < 128; });
    return static_cast<std::size_t>(it - g.begin());
}

std::int32_t find_non_ascii_group(const SimilarityText& text, std::size_t from, char32_t cp) {
    const auto& g = text.groups;
    auto it = std::lower_bound(
        g.begin() + static_cast<std::ptrdiff_t>(from), g.end(), cp,
        [](const SimilarityText::Group& x, char32_t value) { return x.code_point < value; });
    if (it == g.end() || it->code_point != cp) return -1;
    return static_cast<std::int32_t>(it - g.begin());
}

// Loads a short text's masks: from its groups when prepared, else from its code points.
template <typename Mask>
void load_masks(std::u32string_view text, const SimilarityText* prepared, CodePointMasks<Mask>& m) {
    if (prepared != nullptr) {
        for (const SimilarityText::Group& g : prepared->groups) {
            if (g.code_point < 128)
                m.ascii[g.code_point] = group_mask<Mask>(g);
            else
                m.others.emplace_back(g.code_point, group_mask<Mask>(g));
        }
        return;
    }
    for (std::size_t j = 0; j < text.size(); ++j) {
        const char32_t c = text[j];
        const Mask bit = Mask{1} << j;
        if (c < 128) {
            m.ascii[c] |= bit;
            continue;
        }
        auto it = std::find_if(m.others.begin(), m.others.end(),
                               [c](const auto& entry) { return entry.first == c; });
        if (it == m.others.end())
            m.others.emplace_back(c, bit);
        else
            it->second |= bit;
    }
}

// Clears what load_masks set, leaving the table empty for the next text.
template <typename Mask>
void unload_masks(std::u32string_view text, CodePointMasks<Mask>& m) {
    for (char32_t c : text)
        if (c < 128) m.ascii[c] = 0;
    m.others.clear();
}

// Fills the row masks: per position of a, the equal positions of b (b is short), with a zero
// row after the last so that a run's end can be tested without a bounds check.
template <typename Mask>
const Mask* fill_row_masks(std::u32string_view a, std::u32string_view b,
                           const SimilarityText* b_text, Scratch& s) {
    CodePointMasks<Mask>& m = comparison_masks<Mask>(s);
    load_masks(b, b_text, m);
    std::vector<Mask>& rows = row_masks<Mask>(s);
    if (rows.size() < a.size() + 1) rows.resize(a.size() + 1);
    for (std::size_t i = 0; i < a.size(); ++i) rows[i] = m.of(a[i]);
    rows[a.size()] = 0;
    unload_masks(b, m);
    return rows.data();
}

// Collects from the row masks only the runs of two or more: a stretch whose runs are all
// single positions is solved from the masks directly (see greedy_singles), and random letter
// matches make up most runs.
template <typename Mask>
void collect_runs_masked(std::int32_t la, std::int32_t lb, const Mask* rows, Scratch& s) {
    // A cell "continues" when its diagonal predecessor is equal too. A run of two or more
    // starts one row above its first continuing cell and ends at a continuing cell whose
    // successor is not equal; the start row is remembered per diagonal until the end comes.
    s.run_count = 0;
    const auto diagonals = static_cast<std::size_t>(la + lb);
    if (s.diagonal_start.size() < diagonals) s.diagonal_start.resize(diagonals);
    std::int32_t* start_row = s.diagonal_start.data() + la;  // indexed by j - i
    Mask previous_continuing = 0;
    for (std::int32_t i = 1; i < la; ++i) {
        const Mask continuing = rows[i] & (rows[i - 1] << 1);
        for (Mask starts = continuing & ~(previous_continuing << 1); starts != 0;
             starts &= starts - 1)
            start_row[lowest_bit(starts) - i] = i - 1;
        for (Mask ends = continuing & ~(rows[i + 1] >> 1); ends != 0; ends &= ends - 1) {
            const std::int32_t j = lowest_bit(ends);
            const std::int32_t first = start_row[j - i];
            add_run(s, first, j - (i - first), i - first + 1);
        }
        previous_continuing = continuing;
    }
}

// Blocks of a stretch whose runs are all single positions: the first equal pair (earliest in
// a, then in b) is the block, nothing equal lies above it, and the same holds again for the
// part below and right of it, so the blocks are a chain found in one pass over the rows.
template <typename Mask>
std::int32_t greedy_singles(const Mask* rows, std::int32_t alo, std::int32_t ahi, std::int32_t blo,
                            std::int32_t bhi) {
    Mask columns = low_bits<Mask>(bhi) & ~low_bits<Mask>(blo);
    std::int32_t count = 0;
    for (std::int32_t i = alo; i < ahi && columns != 0; ++i) {
        const Mask equal = rows[i] & columns;
        if (equal != 0) {
            ++count;
            columns &= ~Mask{1} << lowest_bit(equal);
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Indexed runs (longer second texts)

// The positions of each code point of a in b come from the prepared index, popular code points
// left out.
template <bool HasPopular>
void collect_runs_indexed(std::u32string_view a, const SimilarityText& b, Scratch& s) {
    const char32_t* bp = b.code_points.data();
    const std::uint8_t* pop = HasPopular ? b.popular.data() : nullptr;
    const auto la = static_cast<std::int32_t>(a.size());
    const auto lb = static_cast<std::int32_t>(b.code_points.size());

    const std::size_t non_ascii = first_non_ascii_group(b);
    for (std::size_t g = 0; g < non_ascii; ++g)
        s.ascii_group[b.groups[g].code_point] = static_cast<std::int32_t>(g);
    s.a_groups.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char32_t c = a[i];
        s.a_groups[i] = c < 128 ? s.ascii_group[c] : find_non_ascii_group(b, non_ascii, c);
    }
    for (std::size_t g = 0; g < non_ascii; ++g) s.ascii_group[b.groups[g].code_point] = -1;

    s.run_count = 0;
    for (std::int32_t i = 0; i < la; ++i) {
        const std::int32_t g = s.a_groups[static_cast<std::size_t>(i)];
        if (g < 0) continue;
        const SimilarityText::Group& group = b.groups[static_cast<std::size_t>(g)];
        for (std::uint32_t p = group.first; p < group.end; ++p) {
            const auto j = static_cast<std::int32_t>(b.positions[p]);
            // A position whose diagonal predecessor also matches (through a non-popular code
            // point) lies inside a run that was already collected.
            if (i > 0 && j > 0 && a[static_cast<std::size_t>(i - 1)] == bp[j - 1] &&
                !(HasPopular && pop[j - 1]))
                continue;
            std::int32_t length = 1;
            while (i + length < la && j + length < lb &&
                   a[static_cast<std::size_t>(i + length)] == bp[j + length] &&
                   !(HasPopular && pop[j + length]))
                ++length;
            add_run(s, i, j, length);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Block search

std::int32_t shorter_side(std::int32_t alo, std::int32_t ahi, std::int32_t blo, std::int32_t bhi) {
    return std::min(ahi - alo, bhi - blo);
}

// The run a stretch's block grows from: the longest, on equal lengths the earliest in a, then
// in b. Texts under 2^21 code points pack (length, -i, -j) into one integer and take the
// largest, which avoids a hard-to-predict branch per run.
constexpr std::int32_t kPackLimit = 1 << 21;

template <bool Packed>
Run longest_run(const Run* first, const Run* last) {
    if constexpr (Packed) {
        constexpr std::uint64_t kField = kPackLimit - 1;
        std::uint64_t best = 0;
        for (const Run* r = first; r != last; ++r) {
            const std::uint64_t key = (static_cast<std::uint64_t>(r->length) << 42) |
                                      ((kField - static_cast<std::uint64_t>(r->i)) << 21) |
                                      (kField - static_cast<std::uint64_t>(r->j));
            best = std::max(best, key);
        }
        return {static_cast<std::int32_t>(kField - ((best >> 21) & kField)),
                static_cast<std::int32_t>(kField - (best & kField)),
                static_cast<std::int32_t>(best >> 42)};
    } else {
        Run best{0, 0, 0};
        for (const Run* r = first; r != last; ++r) {
            if (r->length > best.length ||
                (r->length == best.length && (r->i < best.i || (r->i == best.i && r->j < best.j))))
                best = *r;
        }
        return best;
    }
}

// Marks the indexed form of search_blocks, whose run lists hold every run.
struct NoMask {};

// Total length of the matching blocks of a against b, from the runs collected in s. With
// `needed` > 0 it may stop early and return any value below `needed` once the blocks cannot
// reach it any more. In the bit-mask form (Mask is a word type) the run lists hold only runs
// of two or more and `rows` are the row masks.
template <bool Packed, typename Mask>
std::size_t search_blocks(std::u32string_view a, std::u32string_view b, bool has_popular,
                          const Mask* rows, std::size_t needed, Scratch& s) {
    constexpr bool kMasked = !std::is_same_v<Mask, NoMask>;
    constexpr std::int32_t kMinRun = kMasked ? 2 : 1;
    const auto la = static_cast<std::int32_t>(a.size());
    const auto lb = static_cast<std::int32_t>(b.size());
    const char32_t* ap = a.data();
    const char32_t* bp = b.data();
    if (!kMasked && s.run_count == 0 && !has_popular) return 0;
    if (s.spill.size() < s.run_count) s.spill.resize(s.runs.size());

    // Upper bound of the final total: what is matched so far plus, for every stretch still to
    // search, its shorter side.
    std::size_t potential = static_cast<std::size_t>(std::min(la, lb));
    std::size_t matched = 0;
    s.stack.clear();
    s.stack.push_back({0, la, 0, lb, 0, s.run_count});
    while (!s.stack.empty()) {
        const Stretch st = s.stack.back();
        s.stack.pop_back();
        potential -= static_cast<std::size_t>(shorter_side(st.alo, st.ahi, st.blo, st.bhi));

        if constexpr (kMasked) {
            if (st.first == st.end) {
                const std::int32_t singles = greedy_singles(rows, st.alo, st.ahi, st.blo, st.bhi);
                matched += static_cast<std::size_t>(singles);
                potential += static_cast<std::size_t>(singles);
                if (potential < needed) return matched;
                continue;
            }
        }

        std::int32_t besti = st.alo, bestj = st.blo, size = 0;
        if (st.first != st.end) {
            const Run best = longest_run<Packed>(s.runs.data() + st.first, s.runs.data() + st.end);
            besti = best.i;
            bestj = best.j;
            size = best.length;
        }
        // Extend over equal code points on both sides; this is how popular code points join a
        // block, including a block that starts empty at the start of the stretch. Without
        // popular code points the runs are already maximal within the stretch.
        if (has_popular) {
            while (besti > st.alo && bestj > st.blo && ap[besti - 1] == bp[bestj - 1]) {
                --besti;
                --bestj;
                ++size;
            }
            while (besti + size < st.ahi && bestj + size < st.bhi &&
                   ap[besti + size] == bp[bestj + size])
                ++size;
        }
        if (size == 0) {
            if (potential < needed) return matched;
            continue;
        }
        matched += static_cast<std::size_t>(size);
        potential += static_cast<std::size_t>(size);

        // Cut the runs to the two sides in one pass. A run never reaches both: it would have
        // to cross the block's rows and columns and would then be longer than the block. So
        // the left side's runs are packed in place and the right side's, set aside meanwhile,
        // go right behind them, all within the parent's share of the buffer.
        const std::int32_t ralo = besti + size, rblo = bestj + size;
        Run* runs = s.runs.data();
        Run* spill = s.spill.data();
        std::size_t spilled = 0;
        std::size_t w = st.first;
        for (std::size_t r = st.first; r < st.end; ++r) {
            // Both destinations are written and only the right count advances: the side of a
            // run is unpredictable, a branch on it would cost more than the stores.
            const Run run = runs[r];
            const std::int32_t d = run.j - run.i;
            const bool to_left = run.i < besti && run.j < bestj;
            const std::int32_t left_length =
                std::min({run.i + run.length, besti, bestj - d}) - run.i;
            const std::int32_t right_lo = std::max({run.i, ralo, rblo - d});
            const std::int32_t right_length = run.i + run.length - right_lo;
            runs[w] = {run.i, run.j, left_length};
            w += to_left && left_length >= kMinRun;
            spill[spilled] = {right_lo, right_lo + d, right_length};
            spilled += !to_left && right_length >= kMinRun;
        }
        const std::size_t left_end = w;
        assert(left_end + spilled <= st.end);
        std::copy(spill, spill + spilled, runs + w);
        w += spilled;

        // In the indexed form without popular code points, a stretch without runs has no
        // equal pair at all; in the bit-mask form it may still hold single positions.
        const bool left =
            st.alo < besti && st.blo < bestj && (kMasked || has_popular || left_end > st.first);
        const bool right =
            ralo < st.ahi && rblo < st.bhi && (kMasked || has_popular || w > left_end);
        if (left) potential += static_cast<std::size_t>(shorter_side(st.alo, besti, st.blo, bestj));
        if (right) potential += static_cast<std::size_t>(shorter_side(ralo, st.ahi, rblo, st.bhi));
        if (potential < needed) return matched;
        if (right) s.stack.push_back({ralo, st.ahi, rblo, st.bhi, left_end, w});
        if (left) s.stack.push_back({st.alo, besti, st.blo, bestj, st.first, left_end});
    }
    return matched;
}

template <typename Mask>
std::size_t matched_length_masked(std::u32string_view a, std::u32string_view b,
                                  const SimilarityText* b_text, std::size_t needed, Scratch& s) {
    const Mask* rows = fill_row_masks<Mask>(a, b, b_text, s);
    collect_runs_masked<Mask>(static_cast<std::int32_t>(a.size()),
                              static_cast<std::int32_t>(b.size()), rows, s);
    if (a.size() < kPackLimit) return search_blocks<true, Mask>(a, b, false, rows, needed, s);
    return search_blocks<false, Mask>(a, b, false, rows, needed, s);
}

// Total length of the matching blocks (or, with `needed` > 0, any value below `needed` when
// it cannot be reached). `b_text` is b prepared, or null; a long b is prepared here if need be.
std::size_t matched_length(std::u32string_view a, std::u32string_view b,
                           const SimilarityText* b_text, std::size_t needed, Scratch& s) {
    if (a.empty() || b.empty()) return 0;
    if (b.size() <= 64) return matched_length_masked<std::uint64_t>(a, b, b_text, needed, s);
    if (b.size() <= kMaskedText) return matched_length_masked<Mask128>(a, b, b_text, needed, s);
    if (b_text == nullptr) {
        prepare_similarity_text(b, s.b_text);
        b_text = &s.b_text;
    }
    const bool has_popular = !b_text->popular.empty();
    if (has_popular)
        collect_runs_indexed<true>(a, *b_text, s);
    else
        collect_runs_indexed<false>(a, *b_text, s);
    const std::size_t matched =
        a.size() < kPackLimit && b.size() < kPackLimit
            ? search_blocks<true, NoMask>(a, b, has_popular, nullptr, needed, s)
            : search_blocks<false, NoMask>(a, b, has_popular, nullptr, needed, s);
    // Two long texts can leave megabytes of runs behind; a server thread should not keep them.
    constexpr std::size_t kKeptRuns = 1 << 16;
    if (s.runs.size() > kKeptRuns) {
        std::vector<Run>().swap(s.runs);
        std::vector<Run>().swap(s.spill);
        s.run_count = 0;
    }
    return matched;
}

// ---------------------------------------------------------------------------------------------
// Ratio and bounds

double ratio_of(std::size_t matched, std::size_t total) {
    if (total == 0) return 1.0;
    return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

// Smallest number of matched code points whose ratio reaches the threshold, or total + 1 when
// none does. Found on the very expression the ratio uses, which grows with the matched count,
// so "matched < needed" is exactly "ratio < threshold".
std::size_t needed_matches(std::size_t total, double threshold) {
    if (!(threshold > 0.0)) return threshold <= 0.0 ? 0 : total + 1;  // NaN reaches nothing
    if (threshold > 1.0) return total + 1;
    auto guess = static_cast<std::size_t>(std::ceil(threshold * static_cast<double>(total) / 2.0));
    guess = std::min(guess, total + 1);
    while (guess > 0 && ratio_of(guess - 1, total) >= threshold) --guess;
    while (guess <= total && ratio_of(guess, total) < threshold) ++guess;
    return guess;
}

// needed_matches, remembered per total length for the threshold in use: scoring one text
// against thousands meets the same few totals again and again.
std::size_t cached_needed_matches(std::size_t total, double threshold, Scratch& s) {
    constexpr std::size_t kCachedTotals = 1024;
    if (total >= kCachedTotals) return needed_matches(total, threshold);
    if (s.needed_by_total.empty() || !(s.needed_threshold == threshold)) {
        s.needed_by_total.assign(kCachedTotals, 0);
        s.needed_threshold = threshold;
    }
    std::size_t& known = s.needed_by_total[total];
    if (known == 0) known = needed_matches(total, threshold) + 1;
    return known - 1;
}

// Code points the two texts have in common, counted with repetition: every block pairs equal
// code points at distinct positions, so the matched length never exceeds it.
std::size_t common_code_points(const SimilarityText& a, const SimilarityText& b, Scratch& s) {
    const std::size_t a_non_ascii = first_non_ascii_group(a);
    for (std::size_t g = 0; g < a_non_ascii; ++g)
        s.ascii_count[a.groups[g].code_point] = a.groups[g].count;
    std::size_t common = 0;
    for (const SimilarityText::Group& group : b.groups) {
        std::uint32_t in_a;
        if (group.code_point < 128) {
            in_a = s.ascii_count[group.code_point];
        } else {
            const std::int32_t g = find_non_ascii_group(a, a_non_ascii, group.code_point);
            in_a = g < 0 ? 0 : a.groups[static_cast<std::size_t>(g)].count;
        }
        common += std::min(in_a, group.count);
    }
    for (std::size_t g = 0; g < a_non_ascii; ++g) s.ascii_count[a.groups[g].code_point] = 0;
    return common;
}

// The same count per bucket: never less than the exact count, since merging code points into
// buckets can only raise each minimum. A plain loop over bytes, which compilers turn into a
// few vector instructions.
constexpr std::size_t kBucketLimit = 255;

std::size_t common_in_buckets(const SimilarityText& a, const SimilarityText& b) {
    unsigned common = 0;
    for (std::size_t k = 0; k < 64; ++k) common += std::min(a.buckets[k], b.buckets[k]);
    return common;
}

// Upper bound of the matched length from the longest common subsequence (bit-parallel, after
// Hyyrö). The blocks are disjoint and in the same order in both texts, so together they form a
// common subsequence: this bounds the matched length far more tightly than code point counts,
// at a few word operations per code point. The subsequence is the same either way round, so
// the masks are taken from whichever text is short, preferably the one scored against many,
// whose masks then stay loaded while only the other texts' code points are read.
template <typename Mask>
std::size_t subsequence_against(const CodePointMasks<Mask>& masks, std::int32_t masked_length,
                                std::u32string_view other) {
    Mask v = ~Mask{0};
    for (char32_t c : other) {
        const Mask u = v & masks.of(c);
        v = (v + u) | (v - u);
    }
    return static_cast<std::size_t>(masked_length -
                                    bit_count<Mask>(v & low_bits<Mask>(masked_length)));
}

template <typename Mask>
std::size_t subsequence_bound_with(const SimilarityText& masked, std::u32string_view other,
                                   Scratch& s) {
    CodePointMasks<Mask>& m = fixed_masks<Mask>(s);
    load_masks(masked.code_points, &masked, m);
    const std::size_t length =
        subsequence_against(m, static_cast<std::int32_t>(masked.code_points.size()), other);
    unload_masks(masked.code_points, m);
    return length;
}

// The subsequence bound, or the shorter length when neither text is short enough for masks.
std::size_t subsequence_bound(const SimilarityText& hot, const SimilarityText& cold, Scratch& s) {
    const std::size_t lh = hot.code_points.size(), lc = cold.code_points.size();
    if (lh <= 64) return subsequence_bound_with<std::uint64_t>(hot, cold.code_points, s);
    if (lc <= 64) return subsequence_bound_with<std::uint64_t>(cold, hot.code_points, s);
    if (lh <= kMaskedText) return subsequence_bound_with<Mask128>(hot, cold.code_points, s);
    if (lc <= kMaskedText) return subsequence_bound_with<Mask128>(cold, hot.code_points, s);
    return std::min(lh, lc);
}

// similarity_ratio_at_least, with the subsequence bound supplied by the caller, who knows
// which text's masks are worth keeping loaded.
template <typename SubsequenceBound>
std::optional<double> ratio_at_least(const SimilarityText& a, const SimilarityText& b,
                                     double threshold, SubsequenceBound&& subsequence_bound,
                                     Scratch& s) {
    const std::size_t la = a.code_points.size(), lb = b.code_points.size();
    const std::size_t total = la + lb;
    if (total == 0) {
        if (1.0 >= threshold) return 1.0;
        return std::nullopt;
    }
    // Cheapest first: lengths, code point counts (per bucket when both texts have them, which
    // reads nothing outside the two records), the common subsequence, then the search itself,
    // which stops as soon as the threshold is out of reach.
    const std::size_t needed = cached_needed_matches(total, threshold, s);
    if (std::min(la, lb) < needed) return std::nullopt;
    if (needed > 0) {
        const std::size_t common =
            a.has_buckets && b.has_buckets ? common_in_buckets(a, b) : common_code_points(a, b, s);
        if (common < needed) return std::nullopt;
        if (subsequence_bound() < needed) return std::nullopt;
    }
    const std::size_t matched = matched_length(a.code_points, b.code_points, &b, needed, s);
    if (matched < needed) return std::nullopt;
    return ratio_of(matched, total);
}

// Asks for the records a few texts ahead, and for the code points of those that pass the
// cheap bounds, so that a list too long for the cache streams from memory instead of stalling
// on every text, without fetching text that will not be read.
template <typename Passes>
void prefetch_ahead(std::span<const SimilarityText> others, std::size_t k, std::size_t end,
                    Passes&& passes_cheap_bounds) {
    constexpr std::size_t kRecordAhead = 16;
    constexpr std::size_t kTextAhead = 8;
    if (k + kRecordAhead < end) {
        const auto* record = reinterpret_cast<const char*>(&others[k + kRecordAhead]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
    }
    if (k + kTextAhead < end && passes_cheap_bounds(others[k + kTextAhead])) {
        const std::u32string& next = others[k + kTextAhead].code_points;
        const std::size_t lines = std::min<std::size_t>(next.size(), kMaskedText) / 16 + 1;
        for (std::size_t line = 0; line < lines; ++line)
            __builtin_prefetch(next.data() + 16 * line);
    }
}

// The length and bucket bounds alone (see ratio_at_least), to decide what to fetch ahead.
bool passes_cheap_bounds(const SimilarityText& a, const SimilarityText& b, double threshold,
                         Scratch& s) {
    const std::size_t la = a.code_points.size(), lb = b.code_points.size();
    const std::size_t needed = cached_needed_matches(la + lb, threshold, s);
    if (std::min(la, lb) < needed) return false;
    return !(a.has_buckets && b.has_buckets) || common_in_buckets(a, b) >= needed;
}

// Scores `fixed` against every text of others[first, end), in the given order, with `fixed`'s
// masks loaded once for the whole range.
template <typename Mask, bool Prefetch, typename Report>
void score_range(const SimilarityText& fixed, std::span<const SimilarityText> others,
                 std::size_t first, std::size_t end, double threshold, bool fixed_first,
                 Report&& report, Scratch& s) {
    CodePointMasks<Mask>& f = fixed_masks<Mask>(s);
    load_masks(fixed.code_points, &fixed, f);
    const auto fixed_length = static_cast<std::int32_t>(fixed.code_points.size());
    for (std::size_t k = first; k < end; ++k) {
        if (Prefetch)
            prefetch_ahead(others, k, end, [&](const SimilarityText& next) {
                return passes_cheap_bounds(fixed, next, threshold, s);
            });
        const SimilarityText& other = others[k];
        auto bound = [&] { return subsequence_against(f, fixed_length, other.code_points); };
        const std::optional<double> ratio = fixed_first
                                                ? ratio_at_least(fixed, other, threshold, bound, s)
                                                : ratio_at_least(other, fixed, threshold, bound, s);
        if (ratio) report(k, *ratio);
    }
    unload_masks(fixed.code_points, f);
}

template <bool Prefetch, typename Report>
void score_against(const SimilarityText& fixed, std::span<const SimilarityText> others,
                   std::size_t first, std::size_t end, double threshold, bool fixed_first,
                   Report&& report, Scratch& s) {
    const std::size_t length = fixed.code_points.size();
    if (length <= 64) {
        score_range<std::uint64_t, Prefetch>(fixed, others, first, end, threshold, fixed_first,
                                             report, s);
    } else if (length <= kMaskedText) {
        score_range<Mask128, Prefetch>(fixed, others, first, end, threshold, fixed_first, report,
                                       s);
    } else {
        for (std::size_t k = first; k < end; ++k) {
            if (Prefetch)
                prefetch_ahead(others, k, end, [&](const SimilarityText& next) {
                    return passes_cheap_bounds(fixed, next, threshold, s);
                });
            const SimilarityText& other = others[k];
            auto bound = [&] { return subsequence_bound(other, fixed, s); };
            const std::optional<double> ratio =
                fixed_first ? ratio_at_least(fixed, other, threshold, bound, s)
                            : ratio_at_least(other, fixed, threshold, bound, s);
            if (ratio) report(k, *ratio);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void decode_code_points(std::string_view utf8, std::u32string& out) {
    out.clear();
    out.reserve(utf8.size());
    // An ill-formed byte becomes U+DC80..U+DCFF, as Python's "surrogateescape" reads it, so
    // such texts compare exactly as the reference does.
    for (std::size_t i = 0; i < utf8.size();) {
        const base::Utf8Char c = base::decode_utf8(utf8, i);
        out.push_back(c.valid ? c.code_point : static_cast<char32_t>(0xDC00 + c.code_point));
        i += c.length;
    }
}

std::u32string decode_code_points(std::string_view utf8) {
    std::u32string out;
    decode_code_points(utf8, out);
    return out;
}

void prepare_similarity_text(std::u32string_view code_points, SimilarityText& out) {
    Scratch& s = scratch();
    out.code_points.assign(code_points.begin(), code_points.end());
    out.groups.clear();
    out.positions.clear();
    out.popular.clear();
    out.buckets.fill(0);
    out.has_buckets = code_points.size() <= kBucketLimit;
    if (out.has_buckets)
        for (char32_t c : code_points) ++out.buckets[c & 63];

    // Count each code point: ASCII through a table, the rest sorted afterwards.
    for (char32_t c : code_points) {
        if (c >= 128) continue;
        std::int32_t& g = s.ascii_group[c];
        if (g < 0) {
            g = static_cast<std::int32_t>(out.groups.size());
            out.groups.push_back({c, 0, 0, 0, {}});
        }
        ++out.groups[static_cast<std::size_t>(g)].count;
    }
    const std::size_t ascii_groups = out.groups.size();
    std::u32string others;
    for (char32_t c : code_points)
        if (c >= 128) others.push_back(c);
    std::sort(others.begin(), others.end());
    for (std::size_t k = 0; k < others.size();) {
        std::size_t e = k;
        while (e < others.size() && others[e] == others[k]) ++e;
        out.groups.push_back({others[k], static_cast<std::uint32_t>(e - k), 0, 0, {}});
        k = e;
    }

    // A code point is popular in a text of 200 or more code points when it occurs more than
    // length / 100 + 1 times; it then gets no positions and cannot start or continue a run.
    const std::size_t n = code_points.size();
    const bool check_popular = n >= 200;
    const std::size_t popular_limit = n / 100 + 1;
    auto is_popular = [&](const SimilarityText::Group& g) {
        return check_popular && g.count > popular_limit;
    };
    std::uint32_t offset = 0;
    bool any_popular = false;
    for (SimilarityText::Group& g : out.groups) {
        g.first = offset;
        g.end = offset;  // advanced while filling
        if (is_popular(g))
            any_popular = true;
        else
            offset += g.count;
    }
    out.positions.resize(offset);
    if (any_popular) out.popular.assign(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
        const char32_t c = code_points[p];
        const std::int32_t gi =
            c < 128 ? s.ascii_group[c] : find_non_ascii_group(out, ascii_groups, c);
        SimilarityText::Group& g = out.groups[static_cast<std::size_t>(gi)];
        if (n <= kMaskedText) g.bits[p / 64] |= std::uint64_t{1} << (p % 64);
        if (is_popular(g))
            out.popular[p] = 1;
        else
            out.positions[g.end++] = static_cast<std::uint32_t>(p);
    }
    for (std::size_t g = 0; g < ascii_groups; ++g) s.ascii_group[out.groups[g].code_point] = -1;
}

SimilarityText prepare_similarity_text(std::u32string_view code_points) {
    SimilarityText out;
    prepare_similarity_text(code_points, out);
    return out;
}

SimilarityText prepare_similarity_text(std::string_view utf8) {
    return prepare_similarity_text(std::u32string_view(decode_code_points(utf8)));
}

double similarity_ratio(std::u32string_view a, const SimilarityText& b) {
    return ratio_of(matched_length(a, b.code_points, &b, 0, scratch()),
                    a.size() + b.code_points.size());
}

double similarity_ratio(const SimilarityText& a, const SimilarityText& b) {
    return similarity_ratio(std::u32string_view(a.code_points), b);
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
    return ratio_of(matched_length(a, b, nullptr, 0, scratch()), a.size() + b.size());
}

double similarity_ratio(std::string_view a, std::string_view b) {
    Scratch& s = scratch();
    decode_code_points(a, s.a_code_points);
    decode_code_points(b, s.b_code_points);
    return similarity_ratio(std::u32string_view(s.a_code_points),
                            std::u32string_view(s.b_code_points));
}

double similarity_length_bound(std::size_t length_a, std::size_t length_b) {
    return ratio_of(std::min(length_a, length_b), length_a + length_b);
}

double similarity_count_bound(const SimilarityText& a, const SimilarityText& b) {
    return ratio_of(common_code_points(a, b, scratch()),
                    a.code_points.size() + b.code_points.size());
}

std::optional<double> similarity_ratio_at_least(const SimilarityText& a, const SimilarityText& b,
                                                double threshold) {
    Scratch& s = scratch();
    return ratio_at_least(
        a, b, threshold, [&] { return subsequence_bound(a, b, s); }, s);
}

std::vector<SimilarityMatch> similarity_matches_at_least(const SimilarityText& text,
                                                         std::span<const SimilarityText> others,
                                                         double threshold, SimilarityOrder order) {
    std::vector<SimilarityMatch> matches;
    score_against<true>(
        text, others, 0, others.size(), threshold, order == SimilarityOrder::text_first,
        [&](std::size_t k, double ratio) {
            matches.push_back({k, ratio});
        },
        scratch());
    return matches;
}

std::vector<SimilarityPair> similarity_pairs_at_least(std::span<const SimilarityText> firsts,
                                                      std::span<const SimilarityText> seconds,
                                                      double threshold) {
    // A block of second texts stays in a core's cache while every first text is scored
    // against it, so each record is read from memory once per block rather than once per
    // pair; a first text's masks are loaded once per block.
    constexpr std::size_t kBlock = 1024;
    Scratch& s = scratch();
    std::vector<SimilarityPair> pairs;
    for (std::size_t start = 0; start < seconds.size(); start += kBlock) {
        const std::size_t end = std::min(seconds.size(), start + kBlock);
        for (std::size_t i = 0; i < firsts.size(); ++i)
            score_against<false>(
                firsts[i], seconds, start, end, threshold, true,
                [&](std::size_t j, double ratio) {
                    pairs.push_back({i, j, ratio});
                },
                s);
    }
    std::sort(pairs.begin(), pairs.end(), [](const SimilarityPair& x, const SimilarityPair& y) {
        return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    return pairs;
}

std::optional<double> similarity_ratio_at_least(std::string_view a, std::string_view b,
                                                double threshold) {
    Scratch& s = scratch();
    decode_code_points(a, s.a_code_points);
    decode_code_points(b, s.b_code_points);
    prepare_similarity_text(s.a_code_points, s.a_text);
    prepare_similarity_text(s.b_code_points, s.b_text);
    return similarity_ratio_at_least(s.a_text, s.b_text, threshold);
}

}  // namespace base

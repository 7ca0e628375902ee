// Scoring a collection bag against an online record: the strict score, the loose score for
// near misses, and the candidate search over the whole online list.

#include "linking/linking.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/similarity.h"
#include "base/text.h"

namespace quorlin::linking {

using nlohmann::json;

namespace {

// Texts prepared once per record: normalised fields as small ids, token ids sorted.
struct Interner {
    // Maps each normalised text to its id; ids start at 1, so 0 can mean an empty text.
    std::unordered_map<std::string, int> ids;
    // The new id is the map size plus one, computed before the insert, so the first text gets 1
    // and the second gets 2. A text seen before keeps its old id and adds no entry.
    int id(const std::string& text) {
        if (text.empty()) return 0;  // 0: empty
        auto [it, added] = ids.emplace(text, static_cast<int>(ids.size()) + 1);
        return it->second;
    }
    // The ids are sorted by value rather than by text, so the merge walk in shared_count and the
    // binary search in contains can work on them.
    std::vector<int> tokens(std::string_view text) {
        std::vector<int> out;
        for (const auto& token : catalog_sync_tokens(text)) out.push_back(id(token));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Returns the sorted union without duplicates. `a` is taken by value, so the caller's vector is
// left as it was.
std::vector<int> united(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// Walks both sorted lists together, like a merge, and counts the equal ids. For {1,3,5} and
// {3,4,5} it returns 2. Both lists must be sorted; with unique ids the count is the size of the
// intersection.
size_t shared_count(const std::vector<int>& a, const std::vector<int>& b) {
    size_t shared = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return shared;
}

// Needs `sorted` in ascending order.
bool contains(const std::vector<int>& sorted, int value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Holds one side of a comparison, local or online. The ids in it can only be compared with those
// of a record prepared through the same Interner.
struct Prepared {
    std::string name;  // name-normalised
    base::SimilarityText text;
    std::vector<int> name_tokens;
    // Filled only for local bags; used to name the missing tokens in a strict-score reason.
    std::vector<std::string> name_token_texts;
    int brand = 0, franchise = 0, character = 0, exclusive = 0;  // field-normalised ids
    std::string sku, upc;                                        // field-normalised
    // Local: the character's and the franchise's tokens. Online: the tokens a local character
    // and a local franchise are looked for in.
    std::vector<int> character_tokens, franchise_tokens;
};

// The SKU and UPC come from the bag's notes, not from fields of their own.
Prepared prepare_local(const LocalBag& bag, Interner& interner) {
    Prepared p;
    p.name = catalog_sync_normalize(bag.name);
    p.text = base::prepare_similarity_text(p.name);
    p.name_token_texts = catalog_sync_tokens(bag.name);
    p.name_tokens = interner.tokens(bag.name);
    p.brand = interner.id(catalog_sync_field_normalize(bag.brand));
    p.franchise = interner.id(catalog_sync_field_normalize(bag.franchise));
    p.character = interner.id(catalog_sync_field_normalize(bag.character));
    p.exclusive = interner.id(catalog_sync_field_normalize(bag.exclusive));
    const NotesIds ids = catalog_sync_parse_notes_ids(bag.notes);
    p.sku = catalog_sync_field_normalize(ids.sku);
    p.upc = catalog_sync_field_normalize(ids.upc);
    p.character_tokens = interner.tokens(bag.character);
    p.franchise_tokens = interner.tokens(bag.franchise);
    return p;
}

// The franchise tokens are the franchise's tokens plus the name's tokens. The character tokens add
// the character theme's tokens to those. So a local character token may be found online in the
// name, the franchise or the character theme.
Prepared prepare_online(const OnlineRow& row, Interner& interner) {
    Prepared p;
    p.name = catalog_sync_normalize(row.name);
    p.text = base::prepare_similarity_text(p.name);
    p.name_tokens = interner.tokens(row.name);
    p.brand = interner.id(catalog_sync_field_normalize(row.brand));
    p.franchise = interner.id(catalog_sync_field_normalize(row.franchise));
    p.character = interner.id(catalog_sync_field_normalize(row.character_theme));
    p.exclusive = interner.id(catalog_sync_field_normalize(row.exclusive_to));
    p.sku = catalog_sync_field_normalize(row.sku);
    p.upc = catalog_sync_field_normalize(row.upc);
    const std::vector<int> franchise = interner.tokens(row.franchise);
    p.franchise_tokens = united(franchise, p.name_tokens);
    p.character_tokens = united(p.franchise_tokens, interner.tokens(row.character_theme));
    return p;
}

// Two empty fields, both 0, never count as agreement.
bool same(int a, int b) {
    return a != 0 && a == b;
}

// Dividing by at least 1 avoids division by zero. For example, 6 shared tokens of 7 gives about
// 0.857.
double coverage(size_t shared, size_t count) {
    return static_cast<double>(shared) / static_cast<double>(std::max<size_t>(1, count));
}

// The ratio of the two names: known (>= 0), or known to be below 0.92 (negative).
struct Ratio {
    // The default of -1 is below every ratio threshold in strict_score, so those branches cannot
    // fire.
    double value = -1;
};

// The checks run in a fixed order: identifiers first, then the token gates, exact names, and close
// names. The first rule that applies decides the score.
MatchScore strict_score(const Prepared& l, const Prepared& o, Ratio known) {
    // The local UPC must not be empty, so two empty UPCs never match; the SKU check works the same
    // way.
    if (!l.upc.empty() && l.upc == o.upc) return {100, "UPC match"};
    if (!l.sku.empty() && l.sku == o.sku) return {99, "SKU match"};
    if (l.name.empty() || o.name.empty()) return {0, "Missing name"};
    // Every local character token must appear among the online row's character tokens.
    for (int token : l.character_tokens)
        if (!contains(o.character_tokens, token)) return {0, "Character/theme token mismatch"};
    // At least one local franchise token must appear online. A local bag with no franchise tokens
    // skips this check.
    if (!l.franchise_tokens.empty()) {
        bool any = false;
        for (int token : l.franchise_tokens) any = any || contains(o.franchise_tokens, token);
        if (!any) return {0, "Franchise token mismatch"};
    }
    const bool brand = same(l.brand, o.brand);
    const bool franchise = same(l.franchise, o.franchise);
    const bool character = same(l.character, o.character);
    if (l.name == o.name) {
        if (brand && franchise && character) {
            // Two exclusives that are both set and differ lower the score from 98 to 96.
            if (l.exclusive != 0 && o.exclusive != 0 && l.exclusive != o.exclusive)
                return {96, "Exact name + brand + franchise + character"};
            return {98, "Exact name + brand + franchise + character"};
        }
        if (brand && (franchise || character))
            return {96, "Exact name + brand + franchise/character"};
        if (brand) return {94, "Exact name + brand"};
    }
    const size_t shared = shared_count(l.name_tokens, o.name_tokens);
    // A local name with no tokens gets a coverage of 0. It passes the missing-token check, since 0
    // < 0 is false, and then fails the 0.86 gate below, ending in "No safe match".
    const double cover = l.name_tokens.empty() ? 0.0 : coverage(shared, l.name_tokens.size());
    // The check fails only when a token is missing and coverage is under 0.86. With 7 tokens, 6
    // shared gives 0.857, which fails; with 8 tokens, 7 shared gives 0.875, which passes.
    if (shared < l.name_tokens.size() && cover < 0.86) {
        std::vector<std::string> missing;
        for (size_t i = 0; i < l.name_tokens.size(); ++i)
            if (!contains(o.name_tokens, l.name_tokens[i]))
                missing.push_back(l.name_token_texts[i]);
        std::sort(missing.begin(), missing.end());
        // At most four missing tokens are named in the reason.
        if (missing.size() > 4) missing.resize(4);
        return {0, "Important local name tokens missing online: " + base::join(missing, ", ")};
    }
    // Close names score 90, 86 or 82 only when the caller supplies a ratio. The bars are 0.95 with
    // brand and franchise or character, 0.93 with brand, and 0.92 with franchise or character.
    if (cover >= 0.86 && (brand || franchise || character)) {
        const double ratio = known.value;
        if (ratio >= 0.95 && brand && (franchise || character))
            return {90, "Very close name + brand + franchise/character"};
        if (ratio >= 0.93 && brand) return {86, "Close name + brand"};
        if (ratio >= 0.92 && (franchise || character))
            return {82, "Close name + franchise/character"};
    }
    return {0, "No safe match"};
}

// `adjustment` is added to the ratio-based part of the loose score. Each bit of `reasons` names an
// entry of kLooseReasons.
struct LooseParts {
    int adjustment = 0;
    double local_cover = 0;
    unsigned reasons = 0;  // bits of kLooseReasons
};

// The order matches the bits set in loose_parts: 1 brand, 2 franchise, 4 character, 8 local name
// tokens, 16 character differs.
constexpr const char* kLooseReasons[] = {"brand", "franchise", "character", "local name tokens",
                                         "character differs"};

// Worked out for every pair of the loose pass, so it allocates nothing.
LooseParts loose_parts(const Prepared& l, const Prepared& o) {
    // The adjustment ranges from +29 (three fields agree and coverage is at least 0.9) down to -42
    // (coverage under 0.6, low online coverage, and differing characters).
    LooseParts parts;
    if (same(l.brand, o.brand)) {
        parts.adjustment += 8;
        parts.reasons |= 1u;
    }
    if (same(l.franchise, o.franchise)) {
        parts.adjustment += 8;
        parts.reasons |= 2u;
    }
    if (same(l.character, o.character)) {
        parts.adjustment += 8;
        parts.reasons |= 4u;
    }
    const size_t shared = shared_count(l.name_tokens, o.name_tokens);
    parts.local_cover = l.name_tokens.empty() ? 0.0 : coverage(shared, l.name_tokens.size());
    // Local coverage of at least 0.9 adds 5; coverage under 0.6 takes off 12; anything in between
    // leaves the adjustment unchanged.
    if (parts.local_cover >= 0.9) {
        parts.adjustment += 5;
        parts.reasons |= 8u;
    } else if (parts.local_cover < 0.6) {
        parts.adjustment -= 12;
    }
    // Measures the shared tokens against the online row's own token count. An online name with no
    // tokens gives 0 here and takes off 8.
    if (coverage(shared, o.name_tokens.size()) < 0.45) parts.adjustment -= 8;
    // This applies only when both characters are set, so a missing character is not penalised.
    if (l.character != 0 && o.character != 0 && l.character != o.character) {
        parts.adjustment -= 22;
        parts.reasons |= 16u;
    }
    return parts;
}

// The score is round(70 × max(ratio, local coverage)) + adjustment, clamped to 0–89. With ratio
// 0.8, coverage 0.75, brand and franchise agreeing and no penalty, that is 56 + 16 = 72. Scores
// under 45 become 0.
MatchScore loose_from_parts(const LooseParts& parts, double ratio) {
    const double best = std::max(ratio, parts.local_cover);
    int score = static_cast<int>(std::nearbyint(70.0 * best)) + parts.adjustment;
    score = std::clamp(score, 0, 89);
    if (score < 45) return {0, "Low similarity"};
    std::vector<std::string> reasons;
    // The reasons are listed in bit order.
    for (unsigned bit = 0; bit < 5; ++bit)
        if (parts.reasons & (1u << bit)) reasons.push_back(kLooseReasons[bit]);
    return {score, "Manual review candidate: " +
                       (reasons.empty() ? std::string("similar name") : base::join(reasons, ", "))};
}

// A positive strict score always wins; the loose score is only computed when the strict score is
// 0.
MatchScore loose_score(const Prepared& l, const Prepared& o, const MatchScore& strict) {
    if (strict.score > 0) return strict;
    if (l.name.empty() || o.name.empty()) return {0, "Missing name"};
    return loose_from_parts(loose_parts(l, o), base::similarity_ratio(l.text, o.text));
}

// Keeps the best `limit` entries: higher score first, then the earlier row.
class TopAlternatives {
  public:
    explicit TopAlternatives(size_t limit) : limit_(limit) {}
    // A limit of 0 counts as full, so nothing is ever kept.
    bool full() const { return limit_ == 0 || entries_.size() >= limit_; }
    // The lowest score an entry offered after all earlier ones needs to get in.
    int needed() const {
        // 1000 is above any strict or loose score, so no offer can meet it.
        if (limit_ == 0) return 1000;  // nothing gets in
        // When full, an entry must beat the weakest score outright. Offers come in row order, and
        // a tie goes to the earlier row, which is already held.
        return full() ? weakest().score + 1 : 1;
    }
    void offer(Alternative entry) {
        // Entries with a score of 0 or less are never kept.
        if (entry.score <= 0 || limit_ == 0) return;
        if (full()) {
            if (entry.score <= weakest().score) return;
            // Evicts the weakest entry before appending the new one, so the size stays at the
            // limit.
            entries_.erase(entries_.begin() + weakest_index());
        }
        entries_.push_back(std::move(entry));
    }
    // Moves the entries out, so it gives the list only once.
    std::vector<Alternative> sorted() {
        std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.score != b.score ? a.score > b.score : a.index < b.index;
        });
        return std::move(entries_);
    }

  private:
    // Finds the lowest score, with ties going to the highest row index, which is the entry
    // sorted() would place last. It is only reached with at least one entry, because callers first
    // check full() with a non-zero limit.
    size_t weakest_index() const {
        size_t weakest = 0;
        for (size_t i = 1; i < entries_.size(); ++i)
            if (entries_[i].score < entries_[weakest].score ||
                (entries_[i].score == entries_[weakest].score &&
                 entries_[i].index > entries_[weakest].index))
                weakest = i;
        return weakest;
    }
    const Alternative& weakest() const { return entries_[weakest_index()]; }
    size_t limit_;
    std::vector<Alternative> entries_;
};

}  // namespace

// One Interner serves both sides so their ids can be compared. The full ratio is passed so the
// close-name rules can apply.
MatchScore score_local_online_catalog_match(const LocalBag& local, const OnlineRow& online) {
    Interner interner;
    const Prepared l = prepare_local(local, interner);
    const Prepared o = prepare_online(online, interner);
    return strict_score(l, o, {base::similarity_ratio(l.text, o.text)});
}

MatchScore catalog_sync_loose_candidate_score(const LocalBag& local, const OnlineRow& online) {
    Interner interner;
    const Prepared l = prepare_local(local, interner);
    const Prepared o = prepare_online(online, interner);
    return loose_score(l, o, strict_score(l, o, {base::similarity_ratio(l.text, o.text)}));
}

std::vector<Alternative> build_catalog_sync_alternatives(const LocalBag& local,
                                                         const std::vector<OnlineRow>& online,
                                                         size_t limit) {
    // match_bags returns one result per local bag, so front() is this bag's result.
    return match_bags({local}, online, limit).front().alternatives;
}

// Online rows are prepared and indexed once. For each bag, only the rows found by UPC, SKU, equal
// name or a ratio of at least 0.92 are strictly scored. Then every row is considered as an
// alternative, and the loose work is skipped where the score could not get in.
std::vector<BagMatches> match_bags(const std::vector<LocalBag>& locals,
                                   const std::vector<OnlineRow>& online, size_t alternative_limit) {
    Interner interner;
    std::vector<Prepared> rows;
    rows.reserve(online.size());
    std::vector<base::SimilarityText> texts;
    texts.reserve(online.size());
    std::unordered_map<std::string, std::vector<size_t>> by_upc, by_sku, by_name;
    for (size_t i = 0; i < online.size(); ++i) {
        rows.push_back(prepare_online(online[i], interner));
        texts.push_back(rows.back().text);
        if (!rows.back().upc.empty()) by_upc[rows.back().upc].push_back(i);
        if (!rows.back().sku.empty()) by_sku[rows.back().sku].push_back(i);
        if (!rows.back().name.empty()) by_name[rows.back().name].push_back(i);
    }

    std::vector<BagMatches> out;
    out.reserve(locals.size());
    for (const LocalBag& bag : locals) {
        const Prepared l = prepare_local(bag, interner);
        // Every row with a strict score above 0 is found by an identifier, the same name, or a
        // name at least 0.92 similar; every other row scores 0.
        std::map<size_t, double> ratio_of;  // rows to score, with the ratio when known
        auto note = [&](const auto& map, const std::string& key) {
            if (key.empty()) return;
            if (auto found = map.find(key); found != map.end())
                for (size_t i : found->second) ratio_of.emplace(i, -1.0);
        };
        note(by_upc, l.upc);
        note(by_sku, l.sku);
        if (!l.name.empty()) {
            note(by_name, l.name);
            for (const auto& match : base::similarity_matches_at_least(l.text, texts, 0.92))
                ratio_of[match.index] = match.ratio;
        }
        std::unordered_map<size_t, MatchScore> strict;
        BagMatches matches;
        for (const auto& [index, ratio] : ratio_of) {
            double known = ratio;
            // Equal normalised names have a ratio of 1, which lets the close-name rules apply when
            // the exact-name rules do not.
            if (known < 0 && l.name == rows[index].name) known = 1.0;
            MatchScore score = strict_score(l, rows[index], {known});
            if (score.score <= 0) continue;
            if (!matches.best || score.score > matches.best_score.score) {
                matches.best = index;
                matches.best_score = score;
            }
            strict.emplace(index, std::move(score));
        }
        if (!matches.best)
            matches.best_score = {0, l.name.empty() ? "Missing name" : "No safe match"};

        TopAlternatives top(alternative_limit);
        // A bag with no name and no strict hit gets no alternatives.
        if (!l.name.empty() || !strict.empty()) {
            for (size_t i = 0; i < rows.size(); ++i) {
                // A row with a strict score is offered with that score and is not scored loosely.
                if (auto found = strict.find(i); found != strict.end()) {
                    top.offer({i, found->second.score, found->second.reason});
                    continue;
                }
                const Prepared& o = rows[i];
                if (l.name.empty() || o.name.empty()) continue;
                // Loose scores under 45 are dropped anyway, so 45 is the lowest useful bar.
                const int need = std::max(45, top.needed());
                // Loose scores never exceed 89.
                if (need > 89) continue;
                const LooseParts parts = loose_parts(l, o);
                // This is what round(70 × max(ratio, coverage)) must reach for the row to get in.
                const int base_needed = need - parts.adjustment;
                double ratio = 0;
                // The ratio is only requested if it is at least the coverage. If it is smaller, 0
                // is used and max() falls back to the coverage.
                if (static_cast<int>(std::nearbyint(70.0 * parts.local_cover)) >= base_needed) {
                    // The coverage alone gets in; the ratio only matters when it is larger.
                    ratio = base::similarity_ratio_at_least(l.text, o.text, parts.local_cover)
                                .value_or(0.0);
                } else {
                    // round(70 × r) is at most 70 for a ratio of at most 1, so the row cannot get
                    // in.
                    if (base_needed > 70) continue;
                    // nearbyint(70 r) >= base_needed needs 70 r >= base_needed - 0.5.
                    const double threshold = (base_needed - 0.5) / 70.0 - 1e-9;
                    auto found = base::similarity_ratio_at_least(l.text, o.text, threshold);
                    if (!found) continue;
                    ratio = *found;
                }
                // This is the same formula as loose_from_parts, so `scored` gets the score
                // computed here.
                const int score = std::clamp(
                    static_cast<int>(std::nearbyint(70.0 * std::max(ratio, parts.local_cover))) +
                        parts.adjustment,
                    0, 89);
                if (score < need) continue;
                MatchScore scored = loose_from_parts(parts, ratio);
                top.offer({i, scored.score, std::move(scored.reason)});
            }
        }
        matches.alternatives = top.sorted();
        out.push_back(std::move(matches));
    }
    return out;
}

}  // namespace quorlin::linking

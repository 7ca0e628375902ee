/*
 * Matches bags in a local SQLite collection against approved online catalogue records, and writes
 * the links the user accepts. Text becomes words and sorted tokens, and each record becomes a
 * Prepared form with interned ids. strict_score gives confident scores from identifiers, exact
 * names and close names, while loose_parts and loose_from_parts give manual-review scores capped
 * at 89. match_bags indexes the online rows by UPC, SKU and name, scores only reachable rows
 * strictly and keeps the top alternatives per bag; the preview functions read the collection,
 * fetch the catalogue and build JSON that link_page_data packs into index tables. Chosen links
 * then go through apply_catalog_link_sync_selection and write_links, which writes them in one
 * transaction.
 */
#include "linking/linking.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "base/database.h"
#include "base/ids.h"
#include "base/similarity.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/duplicates.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/supabase_client.h"
#include "store/bag_rows.h"
#include "store/schema.h"

namespace quorlin::linking {

using nlohmann::json;

namespace {

// Only lower-case letters and digits pass, so callers must lower-case first, as words_of does.
bool is_alnum_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Lower-case, "&" as " and ", and every run of other characters one blank; trimmed words.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    // Only ASCII letters are lowered, and bytes of 0x80 and above end a word. Example: "Rock &
    // Roll!" gives ["rock", "and", "roll"].
    for (char raw : text) {
        char c = raw;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // "&" always yields its own "and" word, even between letters: "R&D" gives ["r", "and",
        // "d"].
        if (c == '&') {
            flush();
            words.push_back("and");
        } else if (is_alnum_ascii(c)) {
            word.push_back(c);
        } else {
            flush();
        }
    }
    flush();
    return words;
}

// The separator is added only once out is non-empty, so leading empty texts leave no stray
// separator.
std::string join_texts(const std::vector<std::string>& texts, const std::string& separator) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out;
}

// Built once on first use. catalog_sync_tokens drops these words, so they never count toward name
// tokens, coverage or the character and franchise token checks.
const std::unordered_set<std::string>& stop_words() {
    static const std::unordered_set<std::string> words = {
        "a",        "an",       "of",        "and",       "bag",       "for",       "the",
        "from",     "mini",     "park",      "tote",      "with",      "funko",     "parks",
        "purse",    "disney",   "series",    "wallet",    "cosplay",   "satchel",   "backpack",
        "official", "original", "crossbody", "exclusive", "loungefly", "originals", "collection"};
    return words;
}

}  // namespace

// Example: "  Star  Wars!" gives "star wars", and text with no letters or digits gives "".
std::string catalog_sync_field_normalize(std::string_view text) {
    return join_words(words_of(text));
}

std::string catalog_sync_normalize(std::string_view text) {
    // The words are removed from the text as written, between characters that cannot be part of
    // a word, so "bags" and "bag_1" stay while "bag's" loses "bag".
    static const std::vector<std::string> removed = {
        "loungefly", "funko",  "mini backpack", "backpack", "crossbody",
        "tote",      "wallet", "bag",           "purse",    "satchel"};
    // Unlike words_of, bytes of 0x80 and above and "_" count as word bytes here, so a listed word
    // glued to an accented letter is not cut.
    auto word_byte = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) || c == '_';
    };
    std::string lowered;
    lowered.reserve(text.size() + 8);
    for (char c : text) {
        // "&" widens to " and ", so in "Bag&Co" the blank after "bag" lets it be cut.
        if (c == '&') {
            lowered += " and ";
        } else {
            lowered.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    std::string kept;
    kept.reserve(lowered.size());
    for (size_t at = 0; at < lowered.size();) {
        bool cut = false;
        // A word is tried only at a word start, so "handbag" keeps its "bag".
        if (at == 0 || !word_byte(lowered[at - 1])) {
            for (const std::string& word : removed) {
                const size_t end = at + word.size();
                if (lowered.compare(at, word.size(), word) == 0 &&
                    (end == lowered.size() || !word_byte(lowered[end]))) {
                    // Each cut leaves one blank so neighbours do not join. Example: "Loungefly
                    // Mini Backpack" loses all three parts and normalises to "", which
                    // strict_score reports as a missing name.
                    kept.push_back(' ');
                    at = end;
                    cut = true;
                    break;
                }
            }
        }
        if (!cut) kept.push_back(lowered[at++]);
    }
    return catalog_sync_field_normalize(kept);
}

// The set makes tokens unique and sorted; words under two characters and stop words are dropped.
// Example: "The Mandalorian Grogu Mini Backpack" gives ["grogu", "mandalorian"].
std::vector<std::string> catalog_sync_tokens(std::string_view text) {
    std::set<std::string> tokens;
    for (auto& word : words_of(catalog_sync_normalize(text)))
        if (word.size() >= 2 && !stop_words().count(word)) tokens.insert(std::move(word));
    return {tokens.begin(), tokens.end()};
}

namespace {

bool sku_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
// A label must not follow one of these characters, so "xsku" is not a label, while "-sku" and
// "(sku" are.
bool word_char(char c) {
    return sku_char(c) && c != '.' && c != '-';
}

// The first place where `label` starts a word and is followed by blanks, an optional ":", "#"
// or "-", blanks and a run of at least `minimum` characters accepted by `take`.
template <typename Take>
std::string identifier_after(std::string_view notes, std::string_view label, size_t minimum,
                             Take take) {
    for (size_t at = 0; at + label.size() <= notes.size(); ++at) {
        if (at > 0 && word_char(notes[at - 1])) continue;
        bool same = true;
        for (size_t i = 0; i < label.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(notes[at + i])) != label[i]) same = false;
        if (!same) continue;
        size_t p = at + label.size();
        while (p < notes.size() && notes[p] == ' ') ++p;
        // The separator is optional: a run that cannot follow it may still start on it.
        for (int with_separator = 1; with_separator >= 0; --with_separator) {
            size_t q = p;
            if (with_separator) {
                if (q >= notes.size() || (notes[q] != ':' && notes[q] != '#' && notes[q] != '-'))
                    continue;
                ++q;
                while (q < notes.size() && notes[q] == ' ') ++q;
            }
            size_t end = q;
            while (end < notes.size() && take(notes[end])) ++end;
            // A label whose run is too short is passed over and the search moves on to the next
            // position; "" means none was found.
            if (end - q >= minimum) return std::string(notes.substr(q, end - q));
        }
    }
    return "";
}

}  // namespace

NotesIds catalog_sync_parse_notes_ids(std::string_view notes) {
    // SKU runs need 3 characters from letters, digits, ".", "_" and "-", and UPC runs need 6
    // digits.
    return {identifier_after(notes, "sku", 3, sku_char), identifier_after(notes, "upc", 6, digit)};
}

std::string catalog_sync_identity_key(const LocalBag& bag) {
    // Bags that differ only in case, punctuation or removed words share a key. Example: brand
    // "Loungefly", franchise "Star Wars", character "Grogu", no exclusive, name "Grogu Mini
    // Backpack" gives "|star wars|grogu||grogu".
    return catalog_sync_normalize(bag.brand) + "|" + catalog_sync_normalize(bag.franchise) + "|" +
           catalog_sync_normalize(bag.character) + "|" + catalog_sync_normalize(bag.exclusive) +
           "|" + catalog_sync_normalize(bag.name);
}

// ---- Scoring ----

namespace {

// Texts prepared once per record: normalised fields as small ids, token ids sorted.
struct Interner {
    std::unordered_map<std::string, int> ids;
    int id(const std::string& text) {
        // Id 0 is reserved for empty text, so two empty fields never match through same().
        if (text.empty()) return 0;  // 0: empty
        // A new text gets size()+1, so ids start at 1 and are unique within one interner; ids from
        // different interners cannot be compared.
        auto [it, added] = ids.emplace(text, static_cast<int>(ids.size()) + 1);
        return it->second;
    }
    std::vector<int> tokens(std::string_view text) {
        std::vector<int> out;
        for (const auto& token : catalog_sync_tokens(text)) out.push_back(id(token));
        // Ids are sorted by value, not by token text, so shared_count and contains can work on the
        // vectors directly.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Sorted, duplicate-free union of the two id lists.
std::vector<int> united(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// A merge walk over two sorted, duplicate-free vectors that counts common values in linear time.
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

bool contains(const std::vector<int>& sorted, int value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

struct Prepared {
    std::string name;  // name-normalised
    base::SimilarityText text;
    std::vector<int> name_tokens;
    // Filled only by prepare_local; online rows leave it empty.
    std::vector<std::string> name_token_texts;
    int brand = 0, franchise = 0, character = 0, exclusive = 0;  // field-normalised ids
    std::string sku, upc;                                        // field-normalised
    // Local: the character's and the franchise's tokens. Online: the tokens a local character
    // and a local franchise are looked for in.
    std::vector<int> character_tokens, franchise_tokens;
};

// Name tokens are built from the raw name, because catalog_sync_tokens normalises on its own.
// Fields use field normalisation, which keeps words such as "bag" that name normalisation removes,
// and SKU and UPC come from the notes.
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
    // The online franchise tokens include the name's, and the character tokens include both.
    // Example: franchise "Star Wars", name "Grogu Cosplay" and an empty character give character
    // tokens {grogu, star, wars}.
    const std::vector<int> franchise = interner.tokens(row.franchise);
    p.franchise_tokens = united(franchise, p.name_tokens);
    p.character_tokens = united(p.franchise_tokens, interner.tokens(row.character_theme));
    return p;
}

// An empty field (id 0) never matches, not even another empty field.
bool same(int a, int b) {
    return a != 0 && a == b;
}

// The count is at least 1, so an empty list gives 0 rather than a division by zero.
double coverage(size_t shared, size_t count) {
    return static_cast<double>(shared) / static_cast<double>(std::max<size_t>(1, count));
}

// The ratio of the two names: known (>= 0), or known to be below 0.92 (negative).
struct Ratio {
    double value = -1;
};

MatchScore strict_score(const Prepared& l, const Prepared& o, Ratio known) {
    // Identifiers come first and skip every name check: equal non-empty UPCs give 100 even when
    // the names differ.
    if (!l.upc.empty() && l.upc == o.upc) return {100, "UPC match"};
    if (!l.sku.empty() && l.sku == o.sku) return {99, "SKU match"};
    if (l.name.empty() || o.name.empty()) return {0, "Missing name"};
    // Every local character token must appear online, in its character, franchise or name, but the
    // franchise needs only one token in common.
    for (int token : l.character_tokens)
        if (!contains(o.character_tokens, token)) return {0, "Character/theme token mismatch"};
    if (!l.franchise_tokens.empty()) {
        bool any = false;
        for (int token : l.franchise_tokens) any = any || contains(o.franchise_tokens, token);
        if (!any) return {0, "Franchise token mismatch"};
    }
    const bool brand = same(l.brand, o.brand);
    const bool franchise = same(l.franchise, o.franchise);
    const bool character = same(l.character, o.character);
    // 98 needs equal brand, franchise and character, and drops to 96 when both exclusives are set
    // and differ. An exact name without an equal brand falls through to the token checks.
    if (l.name == o.name) {
        if (brand && franchise && character) {
            if (l.exclusive != 0 && o.exclusive != 0 && l.exclusive != o.exclusive)
                return {96, "Exact name + brand + franchise + character"};
            return {98, "Exact name + brand + franchise + character"};
        }
        if (brand && (franchise || character))
            return {96, "Exact name + brand + franchise/character"};
        if (brand) return {94, "Exact name + brand"};
    }
    const size_t shared = shared_count(l.name_tokens, o.name_tokens);
    const double cover = l.name_tokens.empty() ? 0.0 : coverage(shared, l.name_tokens.size());
    // Blocked only when tokens are missing and coverage is under 0.86. Example: 6 of 7 local
    // tokens found gives 0.857 and is blocked, while 7 of 8 gives 0.875 and passes.
    if (shared < l.name_tokens.size() && cover < 0.86) {
        std::vector<std::string> missing;
        for (size_t i = 0; i < l.name_tokens.size(); ++i)
            if (!contains(o.name_tokens, l.name_tokens[i]))
                missing.push_back(l.name_token_texts[i]);
        std::sort(missing.begin(), missing.end());
        // The reason names at most four missing words, the first four in alphabetical order.
        if (missing.size() > 4) missing.resize(4);
        return {0, "Important local name tokens missing online: " + join_texts(missing, ", ")};
    }
    // A negative known.value means a ratio below 0.92, which fails every tier. Example: ratio 0.94
    // with only the brand equal gives 86.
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

struct LooseParts {
    int adjustment = 0;
    double local_cover = 0;
    unsigned reasons = 0;  // bits of kLooseReasons
};

// The order follows the bits 1, 2, 4, 8 and 16 set in loose_parts.
constexpr const char* kLooseReasons[] = {"brand", "franchise", "character", "local name tokens",
                                         "character differs"};

// Worked out for every pair of the loose pass, so it allocates nothing.
LooseParts loose_parts(const Prepared& l, const Prepared& o) {
    LooseParts parts;
    // Each equal non-empty field adds 8.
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
    // Local coverage of 0.9 or more adds 5, and under 0.6 subtracts 12.
    if (parts.local_cover >= 0.9) {
        parts.adjustment += 5;
        parts.reasons |= 8u;
    } else if (parts.local_cover < 0.6) {
        parts.adjustment -= 12;
    }
    // Local tokens covering under 45% of the online name's tokens cost 8, so a short local name
    // inside a long online name scores lower.
    if (coverage(shared, o.name_tokens.size()) < 0.45) parts.adjustment -= 8;
    // Both characters set and different costs 22, on top of missing the character bonus.
    if (l.character != 0 && o.character != 0 && l.character != o.character) {
        parts.adjustment -= 22;
        parts.reasons |= 16u;
    }
    return parts;
}

MatchScore loose_from_parts(const LooseParts& parts, double ratio) {
    const double best = std::max(ratio, parts.local_cover);
    // Example: ratio 0.8, coverage 0.75, equal brand and franchise, online coverage of at least
    // 0.45: 56 + 16 = 72.
    int score = static_cast<int>(std::nearbyint(70.0 * best)) + parts.adjustment;
    // The cap of 89 keeps every loose score below the strict tiers, which start at 82 and reach 90
    // and up only for confident matches.
    score = std::clamp(score, 0, 89);
    if (score < 45) return {0, "Low similarity"};
    std::vector<std::string> reasons;
    for (unsigned bit = 0; bit < 5; ++bit)
        if (parts.reasons & (1u << bit)) reasons.push_back(kLooseReasons[bit]);
    return {score, "Manual review candidate: " +
                       (reasons.empty() ? std::string("similar name") : join_texts(reasons, ", "))};
}

MatchScore loose_score(const Prepared& l, const Prepared& o, const MatchScore& strict) {
    // A positive strict score is kept as it is.
    if (strict.score > 0) return strict;
    if (l.name.empty() || o.name.empty()) return {0, "Missing name"};
    return loose_from_parts(loose_parts(l, o), base::similarity_ratio(l.text, o.text));
}

// Keeps the best `limit` entries: higher score first, then the earlier row.
class TopAlternatives {
  public:
    explicit TopAlternatives(size_t limit) : limit_(limit) {}
    // A limit of 0 counts as always full, so nothing is ever kept.
    bool full() const { return limit_ == 0 || entries_.size() >= limit_; }
    // The lowest score an entry offered after all earlier ones needs to get in.
    int needed() const {
        if (limit_ == 0) return 1000;  // nothing gets in
        // Example: with a limit of 3 holding 80, 75 and 60, an entry needs 61. A tie with the
        // weakest stays out, so the earlier row keeps its place.
        return full() ? weakest().score + 1 : 1;
    }
    void offer(Alternative entry) {
        // Scores of 0 or below are never kept.
        if (entry.score <= 0 || limit_ == 0) return;
        if (full()) {
            if (entry.score <= weakest().score) return;
            entries_.erase(entries_.begin() + weakest_index());
        }
        entries_.push_back(std::move(entry));
    }
    // The entries are moved out, so a second call returns nothing.
    std::vector<Alternative> sorted() {
        std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.score != b.score ? a.score > b.score : a.index < b.index;
        });
        return std::move(entries_);
    }

  private:
    // The weakest entry is the lowest score, and among equal scores the highest row index: the
    // entry the sort would put last.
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

// The ratio is always measured here, whereas match_bags passes -1 for rows it never measured.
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

// Runs match_bags on a one-bag list, so the alternatives are found the same way as in the preview;
// front() is the entry for that single bag.
std::vector<Alternative> build_catalog_sync_alternatives(const LocalBag& local,
                                                         const std::vector<OnlineRow>& online,
                                                         size_t limit) {
    return match_bags({local}, online, limit).front().alternatives;
}

std::vector<BagMatches> match_bags(const std::vector<LocalBag>& locals,
                                   const std::vector<OnlineRow>& online, size_t alternative_limit) {
    // One interner serves every row and bag, so their ids compare across records.
    Interner interner;
    std::vector<Prepared> rows;
    rows.reserve(online.size());
    std::vector<base::SimilarityText> texts;
    texts.reserve(online.size());
    std::unordered_map<std::string, std::vector<size_t>> by_upc, by_sku, by_name;
    for (size_t i = 0; i < online.size(); ++i) {
        rows.push_back(prepare_online(online[i], interner));
        // A copy of each row's text, kept in row order for similarity_matches_at_least.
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
        // Rows found by identifier or name start at -1 (unknown), and emplace leaves a ratio that
        // is already noted unchanged.
        auto note = [&](const auto& map, const std::string& key) {
            if (key.empty()) return;
            if (auto found = map.find(key); found != map.end())
                for (size_t i : found->second) ratio_of.emplace(i, -1.0);
        };
        note(by_upc, l.upc);
        note(by_sku, l.sku);
        if (!l.name.empty()) {
            note(by_name, l.name);
            // Rows at least 0.92 similar get their measured ratio, replacing any -1.
            for (const auto& match : base::similarity_matches_at_least(l.text, texts, 0.92))
                ratio_of[match.index] = match.ratio;
        }
        std::unordered_map<size_t, MatchScore> strict;
        BagMatches matches;
        for (const auto& [index, ratio] : ratio_of) {
            double known = ratio;
            // An equal name counts as a ratio of 1. A row still at -1 was not returned by the 0.92
            // search, and strict_score treats it as below 0.92.
            if (known < 0 && l.name == rows[index].name) known = 1.0;
            MatchScore score = strict_score(l, rows[index], {known});
            if (score.score <= 0) continue;
            // Only a strictly higher score replaces the best, and the map visits indexes in order,
            // so ties go to the lower row index.
            if (!matches.best || score.score > matches.best_score.score) {
                matches.best = index;
                matches.best_score = score;
            }
            strict.emplace(index, std::move(score));
        }
        if (!matches.best)
            matches.best_score = {0, l.name.empty() ? "Missing name" : "No safe match"};

        TopAlternatives top(alternative_limit);
        // With no name and no strict score, no row can score strictly or loosely, so the scan is
        // skipped.
        if (!l.name.empty() || !strict.empty()) {
            for (size_t i = 0; i < rows.size(); ++i) {
                // A strict score enters as it is; loose_score would return it unchanged anyway.
                if (auto found = strict.find(i); found != strict.end()) {
                    top.offer({i, found->second.score, found->second.reason});
                    continue;
                }
                const Prepared& o = rows[i];
                if (l.name.empty() || o.name.empty()) continue;
                // The least score that can still enter: 45 at minimum, or one above the weakest
                // kept when the list is full.
                const int need = std::max(45, top.needed());
                // Loose scores stop at 89, so a need of 90 or more rules out every remaining row.
                if (need > 89) continue;
                const LooseParts parts = loose_parts(l, o);
                // base_needed is the value that 70 times the better of ratio and coverage must
                // round to.
                const int base_needed = need - parts.adjustment;
                double ratio = 0;
                // When coverage alone reaches it, the ratio is wanted only if it is above
                // coverage; nullopt becomes 0 and coverage decides.
                if (static_cast<int>(std::nearbyint(70.0 * parts.local_cover)) >= base_needed) {
                    // The coverage alone gets in; the ratio only matters when it is larger.
                    ratio = base::similarity_ratio_at_least(l.text, o.text, parts.local_cover)
                                .value_or(0.0);
                } else {
                    // 70 r rounds to at most 70, so a base_needed above 70 cannot be reached.
                    if (base_needed > 70) continue;
                    // nearbyint(70 r) >= base_needed needs 70 r >= base_needed - 0.5.
                    const double threshold = (base_needed - 0.5) / 70.0 - 1e-9;
                    auto found = base::similarity_ratio_at_least(l.text, o.text, threshold);
                    if (!found) continue;
                    ratio = *found;
                }
                const int score = std::clamp(
                    static_cast<int>(std::nearbyint(70.0 * std::max(ratio, parts.local_cover))) +
                        parts.adjustment,
                    0, 89);
                // The clamp to 89 can pull a score under need, so the check is repeated after it.
                if (score < need) continue;
                // Recomputes the same score and builds the reason text, only for rows that get in.
                MatchScore scored = loose_from_parts(parts, ratio);
                top.offer({i, scored.score, std::move(scored.reason)});
            }
        }
        matches.alternatives = top.sorted();
        out.push_back(std::move(matches));
    }
    return out;
}

// ---- The collection ----

namespace {

std::string text_column(SQLite::Statement& row, const char* name) {
    return base::column_text(row, name);
}

}  // namespace

// Only rows with a non-blank name and a quantity above 0 count. Rows are grouped by
// duplicate_group_key, and a group counts as linked when any of its rows is linked.
LinkHealthSummary get_catalog_link_health_summary(SQLite::Database& db) {
    LinkHealthSummary summary;
    std::unordered_map<std::string, bool> groups;  // key -> some row linked
    std::string last_sync;
    read_bag_columns(
        db,
        {"bag_id", "bag_name", "bag_brand", "franchise", "character", "quantity", "catalog_id",
         "catalog_last_sync"},
        [&](SQLite::Statement& rows) {
            Bag bag;
            bag.id = text_column(rows, "bag_id");
            bag.name = text_column(rows, "bag_name");
            bag.brand = text_column(rows, "bag_brand");
            bag.franchise = text_column(rows, "franchise");
            bag.character = text_column(rows, "character");
            if (base::trim(bag.name).empty() || units_on_hand(rows.getColumn("quantity")) <= 0)
                return;
            const bool linked = !base::trim(text_column(rows, "catalog_id")).empty();
            ++summary.active_count;
            ++(linked ? summary.linked_count : summary.unlinked_count);
            bool& group_linked = groups[duplicate_group_key(bag)];
            group_linked = group_linked || linked;
            // Keeps the largest value by string comparison; blank stamps compare below any other.
            last_sync = std::max(last_sync, text_column(rows, "catalog_last_sync"));
        });
    summary.unique_count = static_cast<long long>(groups.size());
    for (const auto& [key, linked] : groups)
        if (linked) ++summary.unique_linked_count;
    summary.unique_unlinked_count = summary.unique_count - summary.unique_linked_count;
    // Example: 12 counted rows in 10 groups gives 2 duplicate rows.
    summary.duplicate_inventory_rows = summary.active_count - summary.unique_count;
    // Example: 7 linked groups out of 10 gives 70; a collection with no counted rows scores 100.
    summary.link_score =
        summary.unique_count == 0
            ? 100
            : std::llround(100.0 * static_cast<double>(summary.unique_linked_count) /
                           static_cast<double>(summary.unique_count));
    if (!base::trim(last_sync).empty()) summary.last_sync = last_sync;
    return summary;
}

json to_json(const LinkHealthSummary& s) {
    return {{"active_count", s.active_count},
            {"linked_count", s.linked_count},
            {"unlinked_count", s.unlinked_count},
            {"unique_count", s.unique_count},
            {"unique_linked_count", s.unique_linked_count},
            {"unique_unlinked_count", s.unique_unlinked_count},
            {"duplicate_inventory_rows", s.duplicate_inventory_rows},
            {"link_score", s.link_score},
            {"last_sync", s.last_sync}};
}

// Keeps bags with a name, no catalog id and a quantity above 0. The other columns are read only
// for rows that pass.
std::vector<LocalBag> get_unlinked_local_bags_for_catalog_sync(SQLite::Database& db) {
    std::vector<LocalBag> bags;
    read_bag_columns(db,
                     {"bag_id", "bag_name", "bag_brand", "franchise", "character", "exclusive",
                      "status", "quantity", "sales_location", "notes", "catalog_id"},
                     [&](SQLite::Statement& rows) {
                         LocalBag bag;
                         bag.name = text_column(rows, "bag_name");
                         bag.catalog_id = text_column(rows, "catalog_id");
                         if (base::trim(bag.name).empty() || !base::trim(bag.catalog_id).empty())
                             return;
                         if (units_on_hand(rows.getColumn("quantity")) <= 0) return;
                         bag.bag_id = text_column(rows, "bag_id");
                         bag.brand = text_column(rows, "bag_brand");
                         bag.franchise = text_column(rows, "franchise");
                         bag.character = text_column(rows, "character");
                         bag.exclusive = text_column(rows, "exclusive");
                         bag.status = text_column(rows, "status");
                         bag.quantity = text_column(rows, "quantity");
                         bag.sales_location = text_column(rows, "sales_location");
                         bag.notes = text_column(rows, "notes");
                         bags.push_back(std::move(bag));
                     });
    // Sorted by the raw fields, case-sensitively, then by id; the stable sort keeps the read order
    // for exact ties.
    std::stable_sort(bags.begin(), bags.end(), [](const LocalBag& a, const LocalBag& b) {
        return std::tie(a.brand, a.franchise, a.character, a.name, a.bag_id) <
               std::tie(b.brand, b.franchise, b.character, b.name, b.bag_id);
    });
    return bags;
}

OnlineRow online_row_from_json(const json& record) {
    OnlineRow row;
    // Only the id is trimmed here; the other fields are normalised later by matching.
    row.id = base::trim(online::record_text(record, "id"));
    row.name = online::record_text(record, "bag_name");
    row.brand = online::record_text(record, "brand");
    row.franchise = online::record_text(record, "franchise");
    row.character_theme = online::record_text(record, "character_theme");
    row.exclusive_to = online::record_text(record, "exclusive_to");
    row.sku = online::record_text(record, "sku");
    row.upc = online::record_text(record, "upc");
    row.image_url = online::get_online_master_image_url(record);
    return row;
}

std::vector<OnlineRow> fetch_online_catalog_rows_for_sync(std::optional<long long> limit,
                                                          long long page_size) {
    // Example: 0 becomes 1 and 5000 becomes 1000.
    page_size = std::clamp<long long>(page_size, 1, 1000);
    online::Query query;
    query.table = "bags_master";
    query.select =
        "id,bag_name,brand,franchise,character_theme,exclusive_to,sku,upc,release_year,"
        "estimated_value,image_url,catalog_status";
    query.filters.push_back(online::eq("catalog_status", "approved"));
    // Ordered by name, then id, so rows with equal names keep a fixed order between pages.
    query.order = {"bag_name.asc", "id.asc"};
    const online::PagedRows paged = online::get_supabase_client().select_all(query, page_size);
    // A partial read throws with the shortfall message, and no rows are returned.
    if (!paged.complete) throw std::runtime_error(paged.read.shortfall());
    std::vector<OnlineRow> rows;
    for (const json& record : paged.rows) {
        // The limit counts kept rows, so records that are not objects and rows with blank ids do
        // not use it up.
        if (limit && static_cast<long long>(rows.size()) >= *limit) break;
        if (!record.is_object()) continue;
        OnlineRow row = online_row_from_json(record);
        if (row.id.empty()) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// 96 and up is "exact", 90 to 95 is "strong", and lower scores get the label the caller passes.
std::string match_status_for(int score, const char* below) {
    if (score >= 96) return "exact";
    if (score >= 90) return "strong";
    return below;
}

json local_fields(const LocalBag& bag, const std::string& key) {
    const long long quantity = units_on_hand(bag.quantity);
    return {{"local_bag_id", bag.bag_id},
            {"local_bag_name", bag.name},
            {"local_brand", bag.brand},
            {"local_franchise", bag.franchise},
            {"local_character", bag.character},
            {"local_status", bag.status},
            {"local_quantity", bag.quantity},
            {"local_quantity_int", quantity},
            {"local_sales_location", bag.sales_location},
            {"local_identity_key", key}};
}

}  // namespace

json build_catalog_link_sync_preview(SQLite::Database& db, const std::vector<OnlineRow>& online,
                                     int minimum_score) {
    const LinkHealthSummary health = get_catalog_link_health_summary(db);
    const std::vector<LocalBag> locals = get_unlinked_local_bags_for_catalog_sync(db);
    // Results come back in the same order as locals, so index b lines up with bag b.
    const std::vector<BagMatches> matches = match_bags(locals, online);

    std::vector<std::string> keys;
    std::unordered_map<std::string, long long> group_count;
    for (const LocalBag& bag : locals) {
        keys.push_back(catalog_sync_identity_key(bag));
        ++group_count[keys.back()];
    }

    json candidates = json::array();
    json no_match = json::array();
    long long no_match_count = 0;
    std::unordered_map<std::string, std::vector<std::string>> proposed;  // online id -> keys
    long long high = 0, possible = 0, conflicts = 0;
    for (size_t b = 0; b < locals.size(); ++b) {
        const LocalBag& bag = locals[b];
        json alternatives = json::array();
        for (const Alternative& alt : matches[b].alternatives) {
            const OnlineRow& row = online[alt.index];
            alternatives.push_back({{"catalog_id", row.id},
                                    {"online_bag_name", row.name},
                                    {"online_brand", row.brand},
                                    {"online_franchise", row.franchise},
                                    {"online_character", row.character_theme},
                                    {"online_exclusive", row.exclusive_to},
                                    {"online_image_url", row.image_url},
                                    {"score", alt.score},
                                    {"reason", alt.reason},
                                    {"match_status", match_status_for(alt.score, "manual")}});
        }
        json entry = local_fields(bag, keys[b]);
        entry["alternatives_json"] = alternatives.dump();
        entry["alternatives"] = std::move(alternatives);
        // Bags with no strict match, or a best score below minimum_score, go to no_match; only 75
        // are listed, but all are counted.
        if (!matches[b].best || matches[b].best_score.score < minimum_score) {
            ++no_match_count;
            if (no_match.size() < 75) no_match.push_back(std::move(entry));
            continue;
        }
        const OnlineRow& row = online[*matches[b].best];
        const int score = matches[b].best_score.score;
        entry["local_group_count"] = group_count[keys[b]];
        entry["catalog_id"] = row.id;
        entry["online_bag_name"] = row.name;
        entry["online_brand"] = row.brand;
        entry["online_franchise"] = row.franchise;
        entry["online_character"] = row.character_theme;
        entry["online_exclusive"] = row.exclusive_to;  // the page's record table holds it
        entry["online_image_url"] = row.image_url;
        entry["score"] = score;
        entry["reason"] = matches[b].best_score.reason;
        entry["match_status"] = match_status_for(score, "possible");

        // For each online id, the keys of the bags proposed for it so far, in list order.
        auto& earlier = proposed[row.id];
        const bool repeat = !earlier.empty();
        const bool same_group = std::find(earlier.begin(), earlier.end(), keys[b]) != earlier.end();
        earlier.push_back(keys[b]);
        // Example: bags A(k), B(k) and C(m) all proposed for id X. B is a same-group repeat, and C
        // is a conflict.
        const bool conflict = repeat && !same_group;
        const bool quantity_zero = units_on_hand(bag.quantity) <= 0;
        entry["duplicate_online_warning"] = repeat;
        entry["duplicate_online_conflict"] = conflict;
        entry["same_local_group_repeat"] = repeat && same_group;
        entry["quantity_zero_warning"] = quantity_zero;
        // Checked by default only at 96 and up, and only for the first bag proposed for its id.
        entry["default_checked"] = score >= 96 && !repeat && !quantity_zero;
        if (conflict) ++conflicts;
        // A same-group repeat at 96 or more counts as both high and possible, while a conflict
        // never counts as high.
        if (score >= 96 && !conflict) ++high;
        if (score < 96 || repeat) ++possible;
        candidates.push_back(std::move(entry));
    }
    long long shared_groups = 0;
    for (const auto& [key, count] : group_count)
        if (count > 1) ++shared_groups;

    return {{"active_collection_count", health.active_count},
            {"linked_count", health.linked_count},
            {"link_score", health.link_score},
            {"local_unlinked_count", static_cast<long long>(locals.size())},
            {"online_count", static_cast<long long>(online.size())},
            {"candidate_count", static_cast<long long>(candidates.size())},
            {"high_confidence_count", high},
            {"possible_count", possible},
            {"no_match_count", no_match_count},
            {"local_group_duplicate_count", shared_groups},
            {"repeated_online_conflict_count", conflicts},
            {"candidates", std::move(candidates)},
            {"no_match", std::move(no_match)}};
}

json build_catalog_link_sync_preview(SQLite::Database& db, int minimum_score) {
    return build_catalog_link_sync_preview(db, fetch_online_catalog_rows_for_sync(), minimum_score);
}

namespace {

// Online records by catalogue id, each added once.
class RecordTable {
  public:
    // Returns the record index for the row's catalog_id, adding the record on first sight; later
    // rows with the same id reuse the first row's fields. name and character give the keys to
    // read.
    size_t index_of(const json& row, const char* name, const char* character) {
        // A missing catalog_id reads as "", so all such rows share one record.
        const std::string id = row.value("catalog_id", "");
        auto [found, added] = index_.emplace(id, records_.size());
        if (added)
            records_.push_back(json::array(
                {id, row.value(name, ""), row.value("online_brand", ""),
                 row.value("online_franchise", ""), row.value(character, ""),
                 row.value("online_exclusive", ""), row.value("online_image_url", "")}));
        return found->second;
    }
    json take() { return std::move(records_); }

  private:
    std::unordered_map<std::string, size_t> index_;
    json records_ = json::array();
};

}  // namespace

// Packs the preview into positional arrays, with each catalogue record and reason text stored once
// and referred to by index.
json link_page_data(const json& preview) {
    RecordTable records;
    std::unordered_map<std::string, size_t> reason_index;
    json reasons = json::array();
    auto reason_of = [&](const json& row) {
        // Each distinct reason text gets the next index the first time it is seen.
        auto [found, added] = reason_index.emplace(row.value("reason", ""), reasons.size());
        if (added) reasons.push_back(found->first);
        return found->second;
    };
    auto alternatives_of = [&](const json& entry) {
        json out = json::array();
        for (const json& alt : entry.value("alternatives", json::array()))
            out.push_back(json::array({records.index_of(alt, "online_bag_name", "online_character"),
                                       alt.value("score", 0), reason_of(alt)}));
        return out;
    };
    auto local = [](const json& entry, const char* key) { return entry.value(key, ""); };
    // Example: default_checked together with quantity_zero_warning gives 1 | 16 = 17.
    auto flag = [](const json& entry, const char* key, int bit) {
        return entry.value(key, false) ? bit : 0;
    };
    json candidates = json::array();
    for (const json& c : preview.value("candidates", json::array())) {
        const int flags = flag(c, "default_checked", 1) | flag(c, "duplicate_online_warning", 2) |
                          flag(c, "duplicate_online_conflict", 4) |
                          flag(c, "same_local_group_repeat", 8) |
                          flag(c, "quantity_zero_warning", 16);
        // Readers of the page data depend on this field order; local_group_count defaults to 1
        // when absent.
        candidates.push_back(json::array(
            {local(c, "local_bag_id"), local(c, "local_bag_name"), local(c, "local_brand"),
             local(c, "local_franchise"), local(c, "local_character"), local(c, "local_status"),
             local(c, "local_quantity"), local(c, "local_sales_location"),
             local(c, "local_identity_key"), c.value("local_group_count", 1),
             records.index_of(c, "online_bag_name", "online_character"), c.value("score", 0),
             reason_of(c), local(c, "match_status"), flags, alternatives_of(c)}));
    }
    json no_match = json::array();
    // No-match rows carry fewer local fields and no best record, only their alternatives.
    for (const json& entry : preview.value("no_match", json::array()))
        no_match.push_back(
            json::array({local(entry, "local_bag_id"), local(entry, "local_bag_name"),
                         local(entry, "local_brand"), local(entry, "local_franchise"),
                         local(entry, "local_character"), local(entry, "local_identity_key"),
                         alternatives_of(entry)}));
    return {{"records", records.take()},
            {"reasons", std::move(reasons)},
            {"candidates", std::move(candidates)},
            {"no_match", std::move(no_match)}};
}

// ---- Writing links ----

json LinkResult::to_json() const {
    // The counts are the sizes of the three arrays at the time of the call.
    return {{"linked", linked},
            {"skipped", skipped},
            {"errors", errors},
            {"linked_count", linked.size()},
            {"skipped_count", skipped.size()},
            {"error_count", errors.size()}};
}

namespace {

// Skip entries carry trimmed ids plus the reason shown to the user.
json skip(const LinkItem& item, const std::string& reason) {
    return {{"local_bag_id", base::trim(item.local_bag_id)},
            {"catalog_id", base::trim(item.catalog_id)},
            {"reason", reason}};
}

// The posted score cut to a whole number; 0 when it is no number.
int posted_score(const std::string& text) {
    const std::string trimmed = base::trim(text);
    if (trimmed.empty()) return 0;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // Trailing text, infinities and NaN all give 0. Example: "88.9" gives 88, and "-5000" clamps
    // to -1000.
    if (end == trimmed.c_str() || *end != '\0' || !std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(value), -1000.0, 1000.0));
}

// Any status containing "manual" or "review", in any case, counts as a link approved by hand.
bool manual_review(const std::string& status) {
    const std::string lower = base::to_lower_ascii(status);
    return lower.find("manual") != std::string::npos || lower.find("review") != std::string::npos;
}

}  // namespace

LinkResult apply_catalog_link_sync_selection(const Collection& collection,
                                             const std::vector<LinkItem>& items) {
    Collection current = collection;
    init_database(current);
    // The identity key of each bag comes from the stored row, never from the form.
    std::unordered_map<std::string, std::string> stored_keys;
    {
        // Closed at the end of this block, before the import opens a connection for its
        // transaction.
        SQLite::Database db = open_collection(current);
        for (const LinkItem& item : items) {
            const std::string id = base::trim(item.local_bag_id);
            // Each bag id is read once; a bag that is not found stores an empty key.
            if (id.empty() || stored_keys.count(id)) continue;
            std::string key;
            read_bag_row(db, id, [&](SQLite::Statement& row) {
                LocalBag bag;
                bag.name = text_column(row, "bag_name");
                bag.brand = text_column(row, "bag_brand");
                bag.franchise = text_column(row, "franchise");
                bag.character = text_column(row, "character");
                bag.exclusive = text_column(row, "exclusive");
                key = catalog_sync_identity_key(bag);
            });
            stored_keys.emplace(id, key);
        }
    }

    std::vector<LinkItem> links;
    json skipped = json::array();
    std::unordered_map<std::string, std::string> taken;  // catalogue id -> identity key
    for (const LinkItem& item : items) {
        const std::string bag_id = base::trim(item.local_bag_id);
        const std::string catalog_id = base::trim(item.catalog_id);
        if (bag_id.empty() || catalog_id.empty()) continue;
        const std::string key = stored_keys[bag_id];
        if (auto found = taken.find(catalog_id);
            found != taken.end() && !key.empty() && found->second != key) {
            skipped.push_back(skip(item,
                                   "Skipped because this online catalog ID was selected for a "
                                   "different local bag group in the same batch."));
            continue;
        }
        // The first pick of an id fixes its key, even when that pick is skipped below for a low
        // score.
        taken.emplace(catalog_id, key);
        const int score = posted_score(item.match_score);
        // A blank or unreadable score is no confidence at all: only a link the user picked by
        // hand may go in below 90.
        if (score < 90 && !manual_review(item.match_status)) {
            skipped.push_back(
                skip(item, "Skipped low-confidence automatic match (" + std::to_string(score) +
                               "%). Use Review Matches / View Possible Matches to manually approve "
                               "low-confidence links."));
            continue;
        }
        LinkItem link = item;
        link.identity_key = key;
        if (base::trim(link.match_status).empty()) link.match_status = "synced";
        links.push_back(std::move(link));
    }
    // The skips from writing come before the ones gathered here.
    LinkResult result = import_qllinks_into_collection(current, links);
    for (auto& entry : skipped) result.skipped.push_back(std::move(entry));
    return result;
}

namespace {

json link_error(const std::string& bag_id, const std::string& catalog_id,
                const std::string& message) {
    // An empty bag id shows as "Unknown".
    return {{"local_bag_id", bag_id.empty() ? "Unknown" : bag_id},
            {"catalog_id", catalog_id},
            {"error", message}};
}

// Why a link cannot be written whatever the collection holds.
std::optional<std::string> id_problem(const std::string& bag_id, const std::string& catalog_id) {
    if (bag_id.empty() || catalog_id.empty()) return "Missing local_bag_id or catalog_id.";
    if (!base::is_hyphenated_uuid(catalog_id))
        return "The online catalog ID is not a valid catalogue record ID.";
    return std::nullopt;
}

// Undoes the link written since its savepoint, if one is open. False when that is impossible,
// which leaves nothing of the batch that could be trusted.
bool undo_link(SQLite::Database& db, bool in_savepoint) {
    if (sqlite3_get_autocommit(db.getHandle()) != 0) return false;  // SQLite gave up the batch
    // No savepoint means nothing of this link was written, so the batch goes on.
    if (!in_savepoint) return true;
    try {
        // RELEASE after ROLLBACK TO drops the savepoint, which ROLLBACK TO alone keeps.
        db.exec("ROLLBACK TO link");
        db.exec("RELEASE link");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

LinkResult import_qllinks_into_collection(const Collection& collection,
                                          const std::vector<LinkItem>& links) {
    Collection current = collection;
    init_database(current);
    SQLite::Database db = open_collection(current);
    return write_links(db, links);
}

LinkResult write_links(SQLite::Database& db, const std::vector<LinkItem>& links) {
    LinkResult result;
    // The write lock is held from here to the commit, so other writers wait.
    db.exec("BEGIN IMMEDIATE");
    // Some failures (a full disk, an interrupted write) make SQLite give up the whole
    // transaction, not just the statement: the batch stops there and nothing of it is kept.
    std::optional<std::string> batch_failure;
    size_t stopped_at = links.size();
    for (size_t at = 0; at < links.size(); ++at) {
        const LinkItem& link = links[at];
        const std::string bag_id = base::trim(link.local_bag_id);
        const std::string catalog_id = base::trim(link.catalog_id);
        std::string status = base::trim(link.match_status);
        if (status.empty()) status = "linked";
        const std::string score = base::trim(link.match_score);
        // Bad ids are skipped without touching the database.
        if (auto problem = id_problem(bag_id, catalog_id)) {
            result.skipped.push_back(skip(link, *problem));
            continue;
        }
        bool in_savepoint = false;
        try {
            std::string name, existing;
            const bool found = read_bag_row(db, bag_id, [&](SQLite::Statement& row) {
                name = text_column(row, "bag_name");
                existing = base::trim(text_column(row, "catalog_id"));
            });
            if (!found) {
                result.skipped.push_back(
                    skip(link, "Local bag ID was not found in this active collection."));
                continue;
            }
            // The same id as stored is written again, not skipped.
            if (!existing.empty() && existing != catalog_id) {
                result.skipped.push_back(
                    skip(link, "This local bag is already linked to a different catalog ID: " +
                                   existing + "."));
                continue;
            }
            db.exec("SAVEPOINT link");
            in_savepoint = true;
            write_catalogue_link(db, bag_id, catalog_id, status,
                                 score.empty() ? "website_match" : "website_match:" + score);
            db.exec("RELEASE link");
            in_savepoint = false;
            result.linked.push_back({{"local_bag_id", bag_id},
                                     {"bag_name", name},
                                     {"catalog_id", catalog_id},
                                     {"match_status", status}});
        } catch (const std::exception& failure) {
            // If the link could be undone, only it fails and the loop continues; otherwise the
            // whole batch is lost.
            if (undo_link(db, in_savepoint)) {
                result.errors.push_back(link_error(bag_id, catalog_id, failure.what()));
                continue;
            }
            batch_failure = failure.what();
            stopped_at = at;
            break;
        }
    }
    if (!batch_failure) {
        try {
            // A successful commit returns here, so the code below runs only after a batch failure.
            db.exec("COMMIT");
            return result;
        } catch (const std::exception& failure) {
            batch_failure = failure.what();
        }
    }
    // Skipped when SQLite has already closed the transaction itself.
    if (sqlite3_get_autocommit(db.getHandle()) == 0) {
        try {
            db.exec("ROLLBACK");
        } catch (const std::exception&) {
            // The connection closes without committing, which rolls back as well.
        }
    }
    // Nothing was written: no link may be reported as made, and the links the batch never
    // reached were not made either.
    const std::string message = "The links could not be saved: " + *batch_failure;
    // Every link reported as written is moved to errors with the batch message.
    for (const auto& entry : result.linked)
        result.errors.push_back(link_error(entry["local_bag_id"], entry["catalog_id"], message));
    result.linked = json::array();
    for (size_t at = stopped_at; at < links.size(); ++at) {
        const std::string bag_id = base::trim(links[at].local_bag_id);
        const std::string catalog_id = base::trim(links[at].catalog_id);
        // Unreached links with bad ids are still reported as skips, and the rest as errors.
        if (auto problem = id_problem(bag_id, catalog_id))
            result.skipped.push_back(skip(links[at], *problem));
        else
            result.errors.push_back(link_error(bag_id, catalog_id, message));
    }
    return result;
}

}  // namespace quorlin::linking

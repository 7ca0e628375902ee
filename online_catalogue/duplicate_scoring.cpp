/*
 * Scores how likely a local bag and an online catalogue record are the same item, and finds, for
 * many local records at once, the best online match at or above a floor. The score applies exact
 * rules in a fixed order (SKU, UPC, full public-field key, loose key, normalised name) before a
 * fuzzy score built from text similarity and shared fields. best_online_duplicates prepares every
 * record once, narrows each local record's candidates with key indexes, similarity search and
 * bounds, and runs the full score only where an exact rule applies and for the winner's reason.
 * Two parsers for price and year text sit alongside.
 */
#include "online_catalogue/duplicate_scoring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "base/similarity.h"
#include "base/text.h"
#include "catalogue/catalogue_keys.h"
#include "inventory/bags.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// Used in place of a blank brand on both sides, so two records with no brand share a brand key and
// earn the brand points.
constexpr const char* kBlankBrand = "Loungefly";

// Fuzzy points: the most the fields in common can add on top of the similarity part.
constexpr double kRatioWeight = 55.0;
// 18 is the top overlap tier and 12 the containment points in fuzzy_raw; this sum must change
// whenever those do.
constexpr double kMostTokenAndContainmentPoints = 18.0 + 12.0;
// Thresholds are lowered by this much before the bounds rule a pair out, so that rounding in a
// bound's arithmetic can never drop a pair that reaches the threshold.
constexpr double kBoundSlack = 1e-9;

// Non-objects, missing keys and nulls read as empty; numbers and booleans become their JSON text
// (123 reads as "123", true as "true"); arrays and objects read as empty.
std::string text_of(const json& record, const char* key) {
    if (!record.is_object()) return "";
    auto found = record.find(key);
    if (found == record.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number() || found->is_boolean()) return found->dump();
    return "";
}

// The first key whose value is not blank (a record may use either name for a field).
std::string first_of(const json& record, const char* key, const char* fallback) {
    // The fallback is read only when the first value trims to nothing; otherwise the first value
    // is returned untrimmed.
    std::string value = text_of(record, key);
    if (base::trim(value).empty()) value = text_of(record, fallback);
    return value;
}

std::string brand_or_default(const std::string& brand) {
    return base::trim(brand).empty() ? std::string(kBlankBrand) : brand;
}

// Codes compare after trimming and ASCII lowercasing, so " AB12" and "ab12" are the same SKU.
std::string lowered_code(const std::string& code) {
    return base::to_lower_ascii(base::trim(code));
}

// Takes the brand separately so callers can pass the defaulted one; the order is name, brand,
// franchise, character, exclusive.
std::string context_text(const DuplicateFields& fields, const std::string& brand) {
    return normalize_catalog_key_text(fields.name + " " + brand + " " + fields.franchise + " " +
                                      fields.character + " " + fields.exclusive);
}

// Brand is left out of the token set, so a shared brand adds its own 8 points but no overlap.
std::set<std::string> token_set_of(const DuplicateFields& fields) {
    const std::string texts[] = {fields.name, fields.franchise, fields.character, fields.exclusive};
    return duplicate_token_set(texts);
}

// Either text found inside the other counts, e.g. "mickey" inside "mickey mouse ears"; an empty
// text never counts.
bool one_contains_the_other(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() &&
           (a.find(b) != std::string::npos || b.find(a) != std::string::npos);
}

bool equal_and_not_empty(const std::string& a, const std::string& b) {
    return !a.empty() && a == b;
}

// What a fuzzy score adds to the similarity part, in the order the score adds it (the order
// decides the last bit of the sum, and so a score that sits on a half).
struct FuzzyParts {
    bool brand = false;
    bool franchise = false;
    bool character = false;
    bool exclusive = false;
    double overlap = 0;
    bool contains = false;
};

// Worked example: ratio 0.8 gives 44, a shared brand and franchise add 22 to make 66, and overlap
// 0.6 adds 10 for 76. With every part present the sum reaches 125 before the cap.
double fuzzy_raw(double ratio, const FuzzyParts& parts) {
    double score = kRatioWeight * ratio;
    if (parts.brand) score += 8;
    if (parts.franchise) score += 14;
    if (parts.character) score += 14;
    if (parts.exclusive) score += 4;
    // The tiers are exclusive: only the highest one reached is added.
    if (parts.overlap >= 0.75)
        score += 18;
    else if (parts.overlap >= 0.55)
        score += 10;
    else if (parts.overlap >= 0.35)
        score += 5;
    if (parts.contains) score += 12;
    return score;
}

// The field, overlap and containment points alone, used by the bounds to find what the ratio must
// add.
double fuzzy_points(const FuzzyParts& parts) {
    return fuzzy_raw(0.0, parts);
}

// Rounded half to even (the default rounding mode), as the score is defined, and capped at 99.
int fuzzy_score(double raw) {
    // Under the default mode 84.5 rounds to 84 and 85.5 to 86; any raw value above 98.5 becomes
    // 99, so a fuzzy score never reaches the 100 of an exact rule.
    return static_cast<int>(std::min(99.0, std::nearbyint(raw)));
}

std::string percent(double ratio) {
    // Truncates toward zero, so 0.829 shows as "82%".
    return std::to_string(static_cast<long long>(ratio * 100.0)) + "%";
}

bool blank(const std::string& text) {
    return base::trim(text).empty();
}

}  // namespace

// ---- Fields ----

DuplicateFields local_duplicate_fields(const json& record) {
    // Local records prefer the local field names and fall back to the online ones; SKU and UPC
    // have no fallback.
    return {first_of(record, "name", "bag_name"),
            first_of(record, "brand", "bag_brand"),
            text_of(record, "franchise"),
            first_of(record, "character", "character_theme"),
            first_of(record, "exclusive", "exclusive_to"),
            text_of(record, "sku"),
            text_of(record, "upc")};
}

// The reverse preference of local_duplicate_fields; bag_name has no fallback.
DuplicateFields online_duplicate_fields(const json& record) {
    return {text_of(record, "bag_name"),
            text_of(record, "brand"),
            text_of(record, "franchise"),
            first_of(record, "character_theme", "character"),
            first_of(record, "exclusive_to", "exclusive"),
            text_of(record, "sku"),
            text_of(record, "upc")};
}

DuplicateFields duplicate_fields_from_bag(const Bag& bag) {
    // Bags carry no SKU or UPC here, so the SKU and UPC rules never fire for them.
    return {bag.name, bag.brand, bag.franchise, bag.character, bag.exclusive, "", ""};
}

// ---- Keys and sets ----

std::string submission_duplicate_normalize(std::string_view text) {
    return normalize_catalog_key_text(text);
}

// Reads bag_name and prefers the online names of the other fields, built the same way as the
// catalogue match key.
std::string submission_duplicate_key(const json& row) {
    return catalog_match_key_from_values(
        text_of(row, "bag_name"), first_of(row, "brand", "bag_brand"), text_of(row, "franchise"),
        first_of(row, "character_theme", "character"), first_of(row, "exclusive_to", "exclusive"));
}

std::string duplicate_loose_key_from_values(std::string_view name, std::string_view brand,
                                            std::string_view franchise,
                                            std::string_view character) {
    // Leaves out the exclusive, so records that differ only by retailer share this key; brand
    // comes first and name last.
    return normalize_catalog_key_text(brand) + "|" + normalize_catalog_key_text(franchise) + "|" +
           normalize_catalog_key_text(character) + "|" + normalize_catalog_key_text(name);
}

std::set<std::string> duplicate_token_set(std::span<const std::string> texts) {
    std::string joined;
    for (const auto& text : texts) {
        // Blank texts are skipped so no stray separators are added; the normalised text is split
        // on spaces and empty or one-character words are dropped.
        if (blank(text)) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    std::set<std::string> tokens;
    for (auto& word : base::split(normalize_catalog_key_text(joined), ' '))
        if (word.size() > 1) tokens.insert(std::move(word));
    return tokens;
}

double duplicate_jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
    if (a.empty() || b.empty()) return 0.0;
    size_t common = 0;
    for (const auto& word : a) common += b.count(word);
    // Shared words over all distinct words: {mickey, mouse, ears} against {mickey, mouse, bag}
    // gives 2 / 4 = 0.5. Either set empty gives 0.
    return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

bool duplicate_relaxed_text_match(std::string_view a, std::string_view b) {
    const std::string key_a = normalize_catalog_key_text(a);
    const std::string key_b = normalize_catalog_key_text(b);
    // Blank values never match, not even each other.
    if (key_a.empty() || key_b.empty()) return false;
    if (key_a == key_b) return true;
    auto words = [](const std::string& key) {
        std::set<std::string> out;
        for (auto& word : base::split(key, ' '))
            if (word.size() > 1) out.insert(std::move(word));
        return out;
    };
    const std::set<std::string> words_a = words(key_a);
    const std::set<std::string> words_b = words(key_b);
    if (words_a.empty() || words_b.empty()) return false;
    // std::includes needs sorted ranges, which std::set provides; one word set containing the
    // other counts, so "space heroes" matches "space heroes classic".
    if (std::includes(words_a.begin(), words_a.end(), words_b.begin(), words_b.end()) ||
        std::includes(words_b.begin(), words_b.end(), words_a.begin(), words_a.end()))
        return true;
    // Otherwise about two thirds must be shared: 2 shared of 3 distinct gives 0.667, just below
    // 0.67, and fails; 3 of 4 passes.
    return duplicate_jaccard(words_a, words_b) >= 0.67;
}

// ---- The score ----

DuplicateScore online_catalogue_duplicate_score(const DuplicateFields& local,
                                                const DuplicateFields& online) {
    // Both brands are defaulted first, so every key and brand comparison below treats two blank
    // brands as equal.
    const std::string local_brand = brand_or_default(local.brand);
    const std::string online_brand = brand_or_default(online.brand);
    const std::string local_sku = lowered_code(local.sku), online_sku = lowered_code(online.sku);
    const std::string local_upc = lowered_code(local.upc), online_upc = lowered_code(online.upc);
    // The first rule that applies decides: matching SKU, then UPC, then the full public-field key,
    // each scoring 100.
    if (!local_sku.empty() && local_sku == online_sku) return {100, "SKU match"};
    if (!local_upc.empty() && local_upc == online_upc) return {100, "UPC match"};
    if (catalog_match_key_from_values(local.name, local_brand, local.franchise, local.character,
                                      local.exclusive) ==
        catalog_match_key_from_values(online.name, online_brand, online.franchise, online.character,
                                      online.exclusive))
        return {100, "Exact public-field match"};
    // Equal on everything but the exclusive scores 98, which screening still treats as a possible
    // duplicate for review.
    if (duplicate_loose_key_from_values(local.name, local_brand, local.franchise,
                                        local.character) ==
        duplicate_loose_key_from_values(online.name, online_brand, online.franchise,
                                        online.character))
        return {98, "Exact name/brand/theme/character match; retailer differs or is blank"};

    const std::string local_name = normalize_catalog_key_text(local.name);
    const std::string online_name = normalize_catalog_key_text(online.name);
    const std::string local_brand_key = normalize_catalog_key_text(local_brand);
    const std::string online_brand_key = normalize_catalog_key_text(online_brand);
    const std::string local_character = normalize_catalog_key_text(local.character);
    const std::string online_character = normalize_catalog_key_text(online.character);
    // Equal normalised names always score 100; the brand, character and franchise checks only
    // choose the reason.
    if (equal_and_not_empty(local_name, online_name)) {
        if (equal_and_not_empty(local_brand_key, online_brand_key))
            return {100, "Exact bag name + brand match"};
        if (equal_and_not_empty(local_character, online_character))
            return {100, "Exact bag name + character match"};
        if (duplicate_relaxed_text_match(local.franchise, online.franchise))
            return {100, "Exact bag name + similar theme/franchise match"};
        return {100, "Exact bag name match"};
    }

    // An empty name on either side makes this ratio 0 rather than comparing empty text; the
    // context ratio below works the same way.
    const double name_ratio = local_name.empty() || online_name.empty()
                                  ? 0.0
                                  : base::similarity_ratio(local_name, online_name);
    const std::string local_context = context_text(local, local_brand);
    const std::string online_context = context_text(online, online_brand);
    const double context_ratio = local_context.empty() || online_context.empty()
                                     ? 0.0
                                     : base::similarity_ratio(local_context, online_context);
    FuzzyParts parts;
    parts.brand = equal_and_not_empty(local_brand_key, online_brand_key);
    parts.franchise = equal_and_not_empty(normalize_catalog_key_text(local.franchise),
                                          normalize_catalog_key_text(online.franchise));
    parts.character = equal_and_not_empty(local_character, online_character);
    parts.exclusive = equal_and_not_empty(normalize_catalog_key_text(local.exclusive),
                                          normalize_catalog_key_text(online.exclusive));
    parts.overlap = duplicate_jaccard(token_set_of(local), token_set_of(online));
    parts.contains = one_contains_the_other(local_name, online_name);
    // Only the larger ratio counts, so a close name with unlike other fields can still score on
    // the name alone.
    const int score = fuzzy_score(fuzzy_raw(std::max(name_ratio, context_ratio), parts));

    // Reasons list only strong signals; a shared brand adds points but is never named, and with
    // none listed the reason is the bare score.
    std::vector<std::string> reasons;
    if (name_ratio >= 0.82) reasons.push_back("name similarity " + percent(name_ratio));
    if (context_ratio >= 0.82)
        reasons.push_back("full-context similarity " + percent(context_ratio));
    if (parts.overlap >= 0.35) reasons.push_back("token overlap " + percent(parts.overlap));
    if (parts.franchise) reasons.push_back("same theme/franchise");
    if (parts.character) reasons.push_back("same character");
    if (parts.exclusive) reasons.push_back("same retailer/exclusive");
    std::string reason;
    for (const auto& part : reasons) reason += (reason.empty() ? "" : "; ") + part;
    if (reason.empty()) reason = "fuzzy score " + std::to_string(score);
    return {score, reason};
}

// ---- Screening many against many ----

namespace {

// A record's keys and texts, worked out once for all its comparisons.
struct PreparedRecord {
    // Trimmed, lowercased codes; empty when absent.
    std::string sku, upc;
    // Built with the defaulted brand, as in the score.
    std::string match_key, loose_key;
    // Normalised field texts; brand_key uses the defaulted brand.
    std::string name_key, brand_key, franchise_key, character_key, exclusive_key;
    std::vector<uint32_t> tokens;  // word ids, ascending
    // Byte lengths of the name and context texts, fed to the length bound.
    size_t name_length = 0, context_length = 0;
};

class WordIds {
  public:
    // Ids are handed out in first-seen order from one map shared by local and online records, so a
    // word gets the same id on both sides; sorting readies the list for the merge in
    // jaccard_of_ids.
    std::vector<uint32_t> of(const std::set<std::string>& words) {
        std::vector<uint32_t> out;
        out.reserve(words.size());
        for (const auto& word : words)
            out.push_back(ids_.try_emplace(word, static_cast<uint32_t>(ids_.size())).first->second);
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::unordered_map<std::string, uint32_t> ids_;
};

// Fills name_text and context for the caller to collect into PreparedTexts; the record keeps only
// their lengths.
PreparedRecord prepare(const DuplicateFields& fields, WordIds& words, std::string& name_text,
                       std::string& context) {
    PreparedRecord out;
    const std::string brand = brand_or_default(fields.brand);
    out.sku = lowered_code(fields.sku);
    out.upc = lowered_code(fields.upc);
    out.match_key = catalog_match_key_from_values(fields.name, brand, fields.franchise,
                                                  fields.character, fields.exclusive);
    out.loose_key =
        duplicate_loose_key_from_values(fields.name, brand, fields.franchise, fields.character);
    out.name_key = normalize_catalog_key_text(fields.name);
    out.brand_key = normalize_catalog_key_text(brand);
    out.franchise_key = normalize_catalog_key_text(fields.franchise);
    out.character_key = normalize_catalog_key_text(fields.character);
    out.exclusive_key = normalize_catalog_key_text(fields.exclusive);
    out.tokens = words.of(token_set_of(fields));
    name_text = out.name_key;
    context = context_text(fields, brand);
    out.name_length = name_text.size();  // key texts are ASCII: one byte, one code point
    out.context_length = context.size();
    return out;
}

double jaccard_of_ids(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.empty() || b.empty()) return 0.0;
    size_t common = 0;
    // A merge over two ascending, duplicate-free id lists; it equals duplicate_jaccard on the word
    // sets because ids and words are one to one.
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            ++common;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

using Index = std::unordered_map<std::string, std::vector<size_t>>;

// Empty keys are never indexed, so blank fields never gather records together.
void add_to(Index& index, const std::string& key, size_t row) {
    if (!key.empty()) index[key].push_back(row);
}

void collect(const Index& index, const std::string& key, std::vector<size_t>& out) {
    if (key.empty()) return;
    auto found = index.find(key);
    if (found != index.end()) out.insert(out.end(), found->second.begin(), found->second.end());
}

// One of the score's exact rules (1 to 5) applies to the pair.
bool exact_rule_applies(const PreparedRecord& a, const PreparedRecord& b) {
    // Each condition mirrors one of the score's first five returns, with keys built from the same
    // defaulted brand, so a true result means the full score is 98 or 100.
    return (!a.sku.empty() && a.sku == b.sku) || (!a.upc.empty() && a.upc == b.upc) ||
           a.match_key == b.match_key || a.loose_key == b.loose_key ||
           equal_and_not_empty(a.name_key, b.name_key);
}

// The non-empty texts of a list of records, prepared for comparison once.
struct PreparedTexts {
    std::vector<base::SimilarityText> texts;
    std::vector<size_t> rows;              // the record of each text
    std::vector<std::ptrdiff_t> position;  // per record: its text, or -1 when it is empty

    // position starts at -1 for every record and is set only for non-empty texts, keeping texts
    // and rows parallel.
    explicit PreparedTexts(const std::vector<std::string>& all) : position(all.size(), -1) {
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].empty()) continue;
            position[i] = static_cast<std::ptrdiff_t>(texts.size());
            rows.push_back(i);
            texts.push_back(base::prepare_similarity_text(all[i]));
        }
    }
    const base::SimilarityText* of(size_t row) const {
        return position[row] < 0 ? nullptr : &texts[static_cast<size_t>(position[row])];
    }
};

// The online rows whose text reaches `threshold` with each local record's, added to its list.
void add_ratio_hits(const PreparedTexts& locals, const PreparedTexts& online, double threshold,
                    std::vector<std::vector<size_t>>& hits) {
    // Pair indexes point into the text lists and are mapped back to record rows; a row may be
    // added twice, once by name and once by context, and the repeats are removed later.
    for (const auto& pair : base::similarity_pairs_at_least(locals.texts, online.texts, threshold))
        hits[locals.rows[pair.first]].push_back(online.rows[pair.second]);
}

}  // namespace

std::vector<std::optional<BestDuplicate>> best_online_duplicates(
    std::span<const DuplicateFields> locals, std::span<const DuplicateFields> online, int floor) {
    // A floor below 1 is raised to 1, so best_score == 0 can safely mean nothing found yet.
    floor = std::max(floor, 1);
    WordIds words;
    std::vector<PreparedRecord> prepared_locals, prepared_online;
    std::vector<std::string> local_names, local_contexts, online_names, online_contexts;
    prepared_locals.reserve(locals.size());
    for (const auto& fields : locals) {
        std::string name, context;
        prepared_locals.push_back(prepare(fields, words, name, context));
        local_names.push_back(std::move(name));
        local_contexts.push_back(std::move(context));
    }
    prepared_online.reserve(online.size());
    for (const auto& fields : online) {
        std::string name, context;
        prepared_online.push_back(prepare(fields, words, name, context));
        online_names.push_back(std::move(name));
        online_contexts.push_back(std::move(context));
    }

    // Rows an exact rule or a field in common may lift to the floor.
    Index by_sku, by_upc, by_match, by_loose, by_name, by_brand, by_franchise, by_character,
        by_exclusive;
    // Only online records are indexed; each local record then looks up its own keys.
    for (size_t j = 0; j < prepared_online.size(); ++j) {
        const PreparedRecord& row = prepared_online[j];
        add_to(by_sku, row.sku, j);
        add_to(by_upc, row.upc, j);
        add_to(by_match, row.match_key, j);
        add_to(by_loose, row.loose_key, j);
        add_to(by_name, row.name_key, j);
        add_to(by_brand, row.brand_key, j);
        add_to(by_franchise, row.franchise_key, j);
        add_to(by_character, row.character_key, j);
        add_to(by_exclusive, row.exclusive_key, j);
    }

    // Any other row earns at most the token and containment points, so it needs this ratio
    // (of the names or of the whole texts) to reach the floor.
    const double alone = (floor - 0.5 - kMostTokenAndContainmentPoints) / kRatioWeight;
    const PreparedTexts local_name_texts(local_names), local_context_texts(local_contexts);
    const PreparedTexts online_name_texts(online_names), online_context_texts(online_contexts);
    std::vector<std::vector<size_t>> candidates(locals.size());
    // A raw value below floor - 0.5 can never round to floor, hence the half in alone. With floor
    // 70, alone is (70 - 0.5 - 30) / 55, about 0.718. At 0 or below (floor up to 30) every online
    // record is a candidate; above 1 (floor 86 or more) no ratio can lift a record without a
    // shared key or field, so only the index hits below remain.
    if (alone <= 0) {
        for (auto& rows : candidates)
            for (size_t j = 0; j < online.size(); ++j) rows.push_back(j);
    } else if (alone <= 1) {
        add_ratio_hits(local_name_texts, online_name_texts, alone - kBoundSlack, candidates);
        add_ratio_hits(local_context_texts, online_context_texts, alone - kBoundSlack, candidates);
    }

    std::vector<std::optional<BestDuplicate>> results(locals.size());
    for (size_t i = 0; i < locals.size(); ++i) {
        const PreparedRecord& local = prepared_locals[i];
        std::vector<size_t>& rows = candidates[i];
        // Index hits add every record sharing any key or field value, however weak, since such
        // points may lift the score to the floor.
        collect(by_sku, local.sku, rows);
        collect(by_upc, local.upc, rows);
        collect(by_match, local.match_key, rows);
        collect(by_loose, local.loose_key, rows);
        collect(by_name, local.name_key, rows);
        collect(by_brand, local.brand_key, rows);
        collect(by_franchise, local.franchise_key, rows);
        collect(by_character, local.character_key, rows);
        collect(by_exclusive, local.exclusive_key, rows);
        // Sorting also fixes the visiting order to ascending online index, which the strict
        // improvement rule relies on to keep the earliest of equal scores.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        if (rows.empty()) continue;

        const base::SimilarityText* name_text = local_name_texts.of(i);
        const base::SimilarityText* context = local_context_texts.of(i);
        int best_score = 0;
        size_t best_row = 0;
        for (size_t j : rows) {
            const PreparedRecord& row = prepared_online[j];
            // Rows are taken in their order, so a later row must score strictly higher.
            const int needed = best_score == 0 ? floor : best_score + 1;
            // Nothing beats 100, so once a 100 is held the remaining rows are skipped.
            if (needed > 100) break;
            // Exact rules yield 98 or 100 without any ratio, so the full score is computed
            // directly.
            if (exact_rule_applies(local, row)) {
                const int score = online_catalogue_duplicate_score(locals[i], online[j]).score;
                if (score >= needed) {
                    best_score = score;
                    best_row = j;
                }
                continue;
            }
            if (needed > 99) continue;  // a fuzzy score stops at 99
            FuzzyParts parts;
            parts.brand = equal_and_not_empty(local.brand_key, row.brand_key);
            parts.franchise = equal_and_not_empty(local.franchise_key, row.franchise_key);
            parts.character = equal_and_not_empty(local.character_key, row.character_key);
            parts.exclusive = equal_and_not_empty(local.exclusive_key, row.exclusive_key);
            // What the ratio must reach with the most token and containment points, then with
            // the lengths of the texts alone.
            const double first_cut =
                (needed - 0.5 - fuzzy_points(parts) - kMostTokenAndContainmentPoints) /
                    kRatioWeight -
                kBoundSlack;
            const base::SimilarityText* row_name = online_name_texts.of(j);
            const base::SimilarityText* row_context = online_context_texts.of(j);
            const bool names = name_text && row_name;
            const bool contexts = context && row_context;
            // first_cut assumes the best overlap and containment; if even the length bound of the
            // better text pair falls short, the record cannot reach needed and is skipped before
            // its tokens are compared. Example: needed 70 with brand and franchise shared gives
            // (70 - 0.5 - 22 - 30) / 55, about 0.318. A pair with an empty side adds 0 to the
            // bound.
            if (first_cut > 0) {
                const double by_length = std::max(
                    names ? base::similarity_length_bound(local.name_length, row.name_length) : 0.0,
                    contexts
                        ? base::similarity_length_bound(local.context_length, row.context_length)
                        : 0.0);
                if (by_length < first_cut) continue;
            }
            parts.overlap = jaccard_of_ids(local.tokens, row.tokens);
            parts.contains = one_contains_the_other(local.name_key, row.name_key);
            // Now with the actual overlap and containment points: a cut above 1 is out of reach,
            // and one at or below 0 is met by any ratio, even 0.
            const double cut = (needed - 0.5 - fuzzy_points(parts)) / kRatioWeight - kBoundSlack;
            if (cut > 1) continue;
            // The larger of the two ratios, when it can reach the cut (an empty text's is 0).
            std::optional<double> ratio;
            auto consider = [&](const base::SimilarityText* a, const base::SimilarityText* b) {
                if (!a || !b) {
                    // A missing text counts as a ratio of 0, which helps only when the cut is
                    // already met at 0.
                    if (cut <= 0) ratio = std::max(ratio.value_or(0.0), 0.0);
                    return;
                }
                // The context is searched only for a ratio that beats the name's, so the second
                // comparison can stop early when it cannot change the result.
                const double at_least = std::max(cut, ratio.value_or(cut));
                std::optional<double> found =
                    at_least <= 0 ? std::optional<double>(base::similarity_ratio(*a, *b))
                                  : base::similarity_ratio_at_least(*a, *b, at_least);
                if (found && (!ratio || *found > *ratio)) ratio = found;
            };
            consider(name_text, row_name);
            consider(context, row_context);
            // Neither text reached the cut, so this record cannot reach needed.
            if (!ratio) continue;
            const int score = fuzzy_score(fuzzy_raw(*ratio, parts));
            if (score >= needed) {
                best_score = score;
                best_row = j;
            }
        }
        // The full score is rerun for the winner alone to get its reason; records with no
        // candidate, or none at the floor, stay empty.
        if (best_score >= floor)
            results[i] = BestDuplicate{
                best_row, online_catalogue_duplicate_score(locals[i], online[best_row])};
    }
    return results;
}

// ---- Numbers ----

std::optional<double> decimal_from_text(std::string_view text) {
    std::string cleaned;
    // Dollar signs and commas are removed wherever they appear, so "$1,234.50" reads as 1234.5 and
    // "1,2,3" as 123.
    for (char c : text)
        if (c != '$' && c != ',') cleaned += c;
    cleaned = base::trim(cleaned);
    if (cleaned.empty()) return std::nullopt;
    std::string_view digits = cleaned;
    bool negative = false;
    // The sign is taken off by hand since from_chars does not accept a leading '+'; only one sign
    // is allowed, so "--5" fails on the second '-'.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    size_t whole = 0, fraction = 0, dots = 0;
    for (char c : digits) {
        if (c == '.') {
            ++dots;
        } else if (c >= '0' && c <= '9') {
            (dots ? fraction : whole)++;
        } else {
            return std::nullopt;
        }
    }
    // At least one digit and at most one dot: "." and "1.2.3" fail here, and exponents such as
    // "1e3" already failed in the loop.
    if (dots > 1 || whole + fraction == 0) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::fixed);
    // Every character must be consumed and the value finite.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<long long> release_year_from_text(std::string_view text) {
    const std::string trimmed = base::trim(text);
    // One to four digits only, so "12345" and "-5" fail; zero, including "0000", is rejected
    // below.
    if (trimmed.empty() || trimmed.size() > 4) return std::nullopt;
    for (char c : trimmed)
        if (c < '0' || c > '9') return std::nullopt;
    const long long year = std::stoll(trimmed);
    if (year < 1) return std::nullopt;
    return year;
}

}  // namespace quorlin::online

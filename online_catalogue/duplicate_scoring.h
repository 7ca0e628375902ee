#pragma once
// Whether a bag is already in the online master catalogue: the duplicate score of a local bag
// against an online record, the helpers it is made of, and the screening of many bags against
// every online record at once.
//
// The score is the product's one definition of "probably the same design" for submissions
// (and for catalogue uploads built on it); the screening gives exactly the answer of scoring
// every pair, but skips the pairs whose best possible score cannot change that answer.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {
struct Bag;
}

namespace quorlin::online {

// The public fields a score compares. Blank brands count as "Loungefly" in the score.
struct DuplicateFields {
    std::string name;
    std::string brand;
    std::string franchise;
    std::string character;
    std::string exclusive;
    std::string sku;
    std::string upc;
};

// A local record: `name` else `bag_name`, `brand` else `bag_brand`, `franchise`, `character`
// else `character_theme`, `exclusive` else `exclusive_to`, `sku`, `upc`.
DuplicateFields local_duplicate_fields(const nlohmann::json& record);
// An online record: `bag_name`, `brand`, `franchise`, `character_theme` else `character`,
// `exclusive_to` else `exclusive`, `sku`, `upc`.
DuplicateFields online_duplicate_fields(const nlohmann::json& record);
// A collection bag (which has no SKU or UPC).
DuplicateFields duplicate_fields_from_bag(const Bag& bag);

// The catalogue key text and match key (the local catalogue's rules).
std::string submission_duplicate_normalize(std::string_view text);
// The match key of a row: `brand` else `bag_brand`, `franchise`, `character_theme` else
// `character`, `exclusive_to` else `exclusive`, `bag_name`.
std::string submission_duplicate_key(const nlohmann::json& row);

// Key texts of brand, franchise, character and name joined with "|" (no retailer).
std::string duplicate_loose_key_from_values(std::string_view name, std::string_view brand,
                                            std::string_view franchise, std::string_view character);
// The words longer than one character of the key text of the non-blank texts joined with
// spaces.
std::set<std::string> duplicate_token_set(std::span<const std::string> texts);
// Size of the intersection over size of the union; 0 when either set is empty.
double duplicate_jaccard(const std::set<std::string>& a, const std::set<std::string>& b);
// Equal key texts, or word sets where one holds the other or that overlap by at least 0.67.
bool duplicate_relaxed_text_match(std::string_view a, std::string_view b);

struct DuplicateScore {
    int score = 0;  // 0 to 100
    std::string reason;
};
// How surely the online record is the local bag's design: 100 for an equal SKU, UPC, match key
// or bag name key text, 98 for equal keys apart from the retailer, else a fuzzy score of at most
// 99 from the similarity of the names and the whole public text and the fields in common.
DuplicateScore online_catalogue_duplicate_score(const DuplicateFields& local,
                                                const DuplicateFields& online);

// The best-scoring online record for one local record: the highest score, and among equal
// scores the earliest record.
struct BestDuplicate {
    size_t index = 0;  // into the online records
    DuplicateScore score;
};

// For each local record, its best online record when that scores at least `floor` (at least 1);
// nothing otherwise. The same answer as scoring every pair with online_catalogue_duplicate_score,
// found from the records' keys first and then only the similarity ratios that could still reach
// the floor or beat the best so far.
std::vector<std::optional<BestDuplicate>> best_online_duplicates(
    std::span<const DuplicateFields> locals, std::span<const DuplicateFields> online, int floor);

// ---- Numbers sent to the catalogue ----

// A money text as a number: "$" and "," removed, then a plain decimal ("12", "-3.50", ".5"),
// finite; nothing for a blank text or anything else ("inf", "nan", "0x1A", "1e5", "12 USD").
std::optional<double> decimal_from_text(std::string_view text);
// A release year: a whole number from 1 to 9999 written as digits; nothing otherwise.
std::optional<long long> release_year_from_text(std::string_view text);

}  // namespace quorlin::online

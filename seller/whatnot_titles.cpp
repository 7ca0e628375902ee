/*
 * Builds Whatnot listing titles from a bag's brand, title and condition. Brand and condition are
 * shortened through two fixed tables matched on trimmed, lower-cased text. A brand missing from
 * its table falls back to its word initials, and a condition to itself upper-cased. The title
 * first loses a leading copy of the brand or its abbreviation. build_whatnot_export_title then
 * joins the three parts with single blanks, skipping any empty part.
 */
#include "seller/whatnot_titles.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quorlin {

namespace {

// Keys must be lower case with single blanks, because look_up compares exactly after trimming and
// lower-casing but does not collapse inner blanks. So "hot  topic" with two blanks finds nothing,
// and each spelling such as "boxlunch" or "box lunch" needs its own entry.
constexpr std::pair<std::string_view, std::string_view> kBrandAbbreviations[] = {
    {"loungefly", "LF"},        {"magically horrific", "MH"}, {"danielle nicole", "DN"},
    {"dooney & bourke", "D&B"}, {"dooney and bourke", "D&B"}, {"disney parks", "DP"},
    {"our universe", "OU"},     {"kate spade", "KS"},         {"harveys", "HV"},
    {"coach", "COACH"},         {"boxlunch", "BL"},           {"box lunch", "BL"},
    {"hot topic", "HT"},        {"vera bradley", "VB"},       {"bioworld", "BW"},
    {"buckle-down", "BD"},      {"buckle down", "BD"},        {"funko", "FUNKO"},
};

constexpr std::pair<std::string_view, std::string_view> kConditionAbbreviations[] = {
    {"new with tags", "NWT"},
    {"new w/ tags", "NWT"},
    {"nwt", "NWT"},
    {"new without tags", "NWOT"},
    {"new without tag", "NWOT"},
    {"new w/o tags", "NWOT"},
    {"nwot", "NWOT"},
    {"used - excellent", "USED EX"},
    {"used excellent", "USED EX"},
    {"excellent used condition", "USED EX"},
    {"used - good", "USED GOOD"},
    {"used good", "USED GOOD"},
    {"used - fair", "USED FAIR"},
    {"used fair", "USED FAIR"},
    {"needs cleaning", "NEEDS CLEANING"},
    {"damaged", "DAMAGED"},
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of white space as one blank, trimmed.
std::string collapse_blanks(std::string_view text) {
    // pending_blank is set only after something was written and emitted only before a later
    // character, so leading and trailing white space vanish: "  a \t b  " becomes "a b".
    std::string out;
    bool pending_blank = false;
    for (char c : text) {
        if (is_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += c;
    }
    return out;
}

// Linear scan returning the first exact match, or empty text, which the callers read as "no
// abbreviation".
template <size_t N>
std::string look_up(const std::pair<std::string_view, std::string_view> (&table)[N],
                    std::string_view key) {
    const std::string wanted = base::to_lower_ascii(base::trim(key));
    for (const auto& [name, abbreviation] : table)
        if (name == wanted) return std::string(abbreviation);
    return "";
}

// Every byte from 0x80 up counts as a word byte, so UTF-8 characters join the run they sit in.
bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// The first character of each run of letters and digits (a whole UTF-8 sequence for a letter
// outside ASCII).
std::vector<std::string> word_initials(std::string_view text) {
    std::vector<std::string> initials;
    size_t at = 0;
    while (at < text.size()) {
        if (!is_word_byte(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        size_t length = 1;
        // Only a lead byte of 0xC0 or above takes its following continuation bytes (10xxxxxx), so
        // a two-byte letter such as "É" stays whole; an ASCII start takes one byte.
        while (at + length < text.size() &&
               (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80 &&
               static_cast<unsigned char>(text[at]) >= 0xC0)
            ++length;
        // After its initial the whole run is skipped, so "Blue & Moon" gives "B" and "M"; the "&"
        // is not a word byte.
        initials.push_back(base::to_upper_ascii(text.substr(at, length)));
        while (at < text.size() && is_word_byte(static_cast<unsigned char>(text[at]))) ++at;
    }
    return initials;
}

bool is_separator(char c) {
    return is_space(c) || c == '-' || c == ':' || c == '|';
}

}  // namespace

std::string whatnot_brand_abbreviation(std::string_view brand) {
    return look_up(kBrandAbbreviations, brand);
}

std::string whatnot_condition_abbreviation(std::string_view condition, bool bottom_bag) {
    // A bottom bag is "NWOT" whatever its condition, and a collection bag with a blank condition
    // is "NWT".
    if (bottom_bag) return "NWOT";
    if (base::trim(condition).empty()) return "NWT";
    std::string known = look_up(kConditionAbbreviations, condition);
    if (!known.empty()) return known;
    // An unknown condition keeps its words: " like  new " becomes "LIKE NEW". "used  good" with a
    // double blank misses the table but still ends as "USED GOOD" here.
    return base::to_upper_ascii(collapse_blanks(condition));
}

std::string clean_whatnot_title_piece(std::string_view text) {
    std::string collapsed = collapse_blanks(text);
    // Only blank, "-" and "|" are stripped at the ends, so "- Mickey Mini |" gives "Mickey Mini"
    // while a trailing ":" stays.
    const auto edge = [](char c) { return c == ' ' || c == '-' || c == '|'; };
    size_t begin = 0;
    size_t end = collapsed.size();
    while (begin < end && edge(collapsed[begin])) ++begin;
    while (end > begin && edge(collapsed[end - 1])) --end;
    return collapsed.substr(begin, end - begin);
}

std::string strip_leading_brand_from_whatnot_title(std::string_view title, std::string_view brand) {
    const std::string clean_title = clean_whatnot_title_piece(title);
    const std::string clean_brand = clean_whatnot_title_piece(brand);
    if (clean_title.empty() || clean_brand.empty()) return clean_title;
    std::vector<std::string> candidates{clean_brand};
    std::string abbreviation = whatnot_brand_abbreviation(brand);
    if (!abbreviation.empty()) candidates.push_back(abbreviation);
    // Longer candidates are tried first so the full brand wins over its abbreviation; stable_sort
    // keeps the brand ahead on equal length.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& candidate : candidates) {
        const std::string_view text = clean_title;
        // A title no longer than the candidate is kept whole, and the prefix test ignores ASCII
        // case, so "loungefly - Mini" matches "Loungefly".
        if (text.size() <= candidate.size() ||
            !base::iequals_ascii(text.substr(0, candidate.size()), candidate))
            continue;
        // The brand must stand apart: a blank or a "-", ":" or "|" after it, so "Loungefly"
        // alone or "Loungeflyer" keeps its whole title.
        size_t at = candidate.size();
        if (!is_separator(text[at])) continue;
        while (at < text.size() && is_separator(text[at])) ++at;
        // Example: "Loungefly - Stitch Mini" with brand "Loungefly" stops at 9, skips " - " and
        // leaves "Stitch Mini".
        std::string rest = base::trim(text.substr(at));
        if (rest != clean_title) return rest;
    }
    return clean_title;
}

std::string build_whatnot_export_title(std::string_view brand, std::string_view title,
                                       std::string_view condition, bool bottom_bag) {
    std::string title_part = strip_leading_brand_from_whatnot_title(title, brand);
    // A title that was only the brand and a ":", such as "Loungefly :", strips to empty and
    // becomes "Untitled Bag".
    if (title_part.empty()) title_part = "Untitled Bag";

    const std::string trimmed_brand = base::trim(brand);
    std::string brand_part;
    if (!trimmed_brand.empty()) {
        brand_part = whatnot_brand_abbreviation(trimmed_brand);
        if (brand_part.empty()) {
            std::vector<std::string> initials = word_initials(trimmed_brand);
            // A brand not in the table gives up to four initials when it has two or more words,
            // e.g. "Blue Moon Goods" gives "BMG". A single word is upper-cased whole: "Moonbag"
            // gives "MOONBAG".
            if (initials.size() >= 2) {
                for (size_t i = 0; i < initials.size() && i < 4; ++i) brand_part += initials[i];
            } else {
                brand_part = base::to_upper_ascii(trimmed_brand);
            }
        }
    }
    std::string condition_part = whatnot_condition_abbreviation(condition, bottom_bag);

    std::string joined;
    // Empty parts are skipped, so no doubled blanks appear. Brand "Loungefly", title "Loungefly
    // Stitch Mini Backpack" and a blank condition give "LF Stitch Mini Backpack NWT".
    for (const std::string& part : {brand_part, title_part, condition_part}) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    return joined;
}

}  // namespace quorlin

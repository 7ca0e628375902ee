#include "inventory/duplicates.h"

#include <locale.h>
#include <wctype.h>

#include <span>
#include <unordered_map>

#include "base/text.h"
#include "base/utf8.h"
#include "inventory/values.h"

namespace quorlin {

namespace {

constexpr std::string_view kBrandWords[] = {
    "loungefly",         "dooney",          "bourke",
    "dooney and bourke", "dooney & bourke", "magically horrific",
    "kate spade",        "danielle nicole", "coach"};
constexpr std::string_view kBagTypeWords[] = {"mini backpack", "backpack", "crossbody", "tote",
                                              "bag",           "purse",    "wallet",    "satchel"};

// A word character as whole-word matching sees it: a letter or digit of any script, or "_".
bool is_word_character(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return unicode ? iswalnum_l(static_cast<wint_t>(c), unicode) != 0 : true;
}

bool word_character_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    // A stray byte stands for itself.
    return is_word_character(base::decode_utf8(text, at).code_point);
}

// Removes whole-word occurrences of `words`, scanning left to right; at each position the words
// are tried in their order and the first that stands as a whole word is removed. Word
// boundaries are those of the text as given, also next to a removed word.
std::string remove_whole_words(std::string_view text, std::span<const std::string_view> words) {
    bool starts_a_word[256] = {};
    for (std::string_view word : words) starts_a_word[static_cast<unsigned char>(word[0])] = true;
    std::string out;
    out.reserve(text.size());
    bool after_word_character = false;
    size_t at = 0;
    while (at < text.size()) {
        if (!after_word_character && starts_a_word[static_cast<unsigned char>(text[at])]) {
            bool removed = false;
            for (std::string_view word : words) {
                if (text.substr(at).starts_with(word) &&
                    !word_character_at(text, at + word.size())) {
                    at += word.size();
                    removed = true;
                    break;
                }
            }
            if (removed) {
                after_word_character = true;  // every word ends in a letter
                continue;
            }
        }
        const base::Utf8Char c = base::decode_utf8(text, at);
        after_word_character = is_word_character(c.code_point);
        out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

}  // namespace

std::string normalize_duplicate_key(std::string_view text) {
    std::string lowered = base::to_lower_ascii(text);
    std::string without_brands = remove_whole_words(lowered, kBrandWords);
    std::string without_types = remove_whole_words(without_brands, kBagTypeWords);
    std::string key;
    bool pending_blank = false;
    for (char c : without_types) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pending_blank && !key.empty()) key += ' ';
            pending_blank = false;
            key += c;
        } else {
            pending_blank = true;
        }
    }
    return key;
}

namespace {

// brand|franchise|character|name, each through `normalise`; a bag with nothing left of all four
// is keyed by its own ID.
template <typename Normalise>
std::string group_key(const Bag& bag, Normalise&& normalise) {
    static const std::string default_brand = kDefaultBrand;
    std::string key = normalise(bag.brand.empty() ? default_brand : bag.brand) + "|" +
                      normalise(bag.franchise) + "|" + normalise(bag.character) + "|" +
                      normalise(bag.name);
    return key == "|||" ? "id:" + bag.id : key;
}

}  // namespace

std::string duplicate_group_key(const Bag& bag) {
    return group_key(bag, [](const std::string& text) { return normalize_duplicate_key(text); });
}

void add_duplicate_metadata(std::vector<Bag>& bags) {
    struct Group {
        long long total = 0;
        long long listings = 0;
    };
    std::unordered_map<std::string, Group> groups;
    // Brands, franchises and characters repeat across a collection: each text is normalised once.
    std::unordered_map<std::string, std::string> normalised;
    auto normalise = [&](const std::string& text) -> std::string {
        auto found = normalised.find(text);
        if (found == normalised.end())
            found = normalised.emplace(text, normalize_duplicate_key(text)).first;
        return found->second;
    };
    for (Bag& bag : bags) {
        bag.duplicate_key = group_key(bag, normalise);
        Group& group = groups[bag.duplicate_key];
        group.total += parse_quantity(bag.quantity);
        group.listings += 1;
    }
    for (Bag& bag : bags) {
        const Group& group = groups[bag.duplicate_key];
        bag.duplicate_total = group.total;
        bag.duplicate_listings = group.listings;
        bag.is_duplicate = group.total > 1 || group.listings > 1;
    }
}

}  // namespace quorlin

#include "catalogue/catalogue_keys.h"

#include "base/text.h"

namespace quorlin {

namespace {

// Words collectors add to a name or leave out without meaning another design. "mini backpack"
// comes before "backpack" so the pair goes as one.
constexpr std::string_view kNoiseWords[] = {"loungefly", "funko",     "disney", "mini backpack",
                                            "backpack",  "crossbody", "tote",   "wallet",
                                            "bag",       "purse",     "satchel"};

// A word character as a Unicode-aware word boundary sees it: letters, digits and "_"; every
// byte of a non-ASCII character counts as part of a word, since such characters in names are
// letters (an accented "Bagé" is one word, not "bag" and a rest).
bool is_word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u >= 0x80;
}

std::string blank_whole_words(const std::string& text, std::string_view word) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const bool starts_word = i == 0 || !is_word_byte(text[i - 1]);
        if (starts_word && text.compare(i, word.size(), word) == 0) {
            const size_t end = i + word.size();
            if (end == text.size() || !is_word_byte(text[end])) {
                out += ' ';
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool is_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string normalize_catalog_key_text(std::string_view text) {
    std::string lowered = base::to_lower_ascii(text);
    for (std::string_view word : kNoiseWords) lowered = blank_whole_words(lowered, word);
    std::string key;
    key.reserve(lowered.size());
    bool pending_blank = false;
    for (char c : lowered) {
        if (!is_key_character(c)) {
            pending_blank = true;
            continue;
        }
        if (pending_blank && !key.empty()) key += ' ';
        pending_blank = false;
        key += c;
    }
    return key;
}

std::string catalog_match_key_from_values(std::string_view name, std::string_view brand,
                                          std::string_view franchise, std::string_view character,
                                          std::string_view exclusive) {
    return normalize_catalog_key_text(brand) + "|" + normalize_catalog_key_text(franchise) + "|" +
           normalize_catalog_key_text(character) + "|" + normalize_catalog_key_text(exclusive) +
           "|" + normalize_catalog_key_text(name);
}

}  // namespace quorlin

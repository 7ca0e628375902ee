// The text rules of catalogue linking: normalising names, tokens, SKUs and ids in notes, and
// the identity key that groups a collection's rows of one design.

#include "linking/linking.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"

namespace quorlin::linking {

using nlohmann::json;

namespace {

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
    for (char raw : text) {
        char c = raw;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

const std::unordered_set<std::string>& stop_words() {
    static const std::unordered_set<std::string> words = {
        "a",        "an",       "of",        "and",       "bag",       "for",       "the",
        "from",     "mini",     "park",      "tote",      "with",      "funko",     "parks",
        "purse",    "disney",   "series",    "wallet",    "cosplay",   "satchel",   "backpack",
        "official", "original", "crossbody", "exclusive", "loungefly", "originals", "collection"};
    return words;
}

}  // namespace

std::string catalog_sync_field_normalize(std::string_view text) {
    return base::join(words_of(text), " ");
}

std::string catalog_sync_normalize(std::string_view text) {
    // The words are removed from the text as written, between characters that cannot be part of
    // a word, so "bags" and "bag_1" stay while "bag's" loses "bag".
    static const std::vector<std::string> removed = {
        "loungefly", "funko",  "mini backpack", "backpack", "crossbody",
        "tote",      "wallet", "bag",           "purse",    "satchel"};
    auto word_byte = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) || c == '_';
    };
    std::string lowered;
    lowered.reserve(text.size() + 8);
    for (char c : text) {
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
        if (at == 0 || !word_byte(lowered[at - 1])) {
            for (const std::string& word : removed) {
                const size_t end = at + word.size();
                if (lowered.compare(at, word.size(), word) == 0 &&
                    (end == lowered.size() || !word_byte(lowered[end]))) {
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
            if (end - q >= minimum) return std::string(notes.substr(q, end - q));
        }
    }
    return "";
}

}  // namespace

NotesIds catalog_sync_parse_notes_ids(std::string_view notes) {
    return {identifier_after(notes, "sku", 3, sku_char), identifier_after(notes, "upc", 6, digit)};
}

std::string catalog_sync_identity_key(const LocalBag& bag) {
    return catalog_sync_normalize(bag.brand) + "|" + catalog_sync_normalize(bag.franchise) + "|" +
           catalog_sync_normalize(bag.character) + "|" + catalog_sync_normalize(bag.exclusive) +
           "|" + catalog_sync_normalize(bag.name);
}

}  // namespace quorlin::linking

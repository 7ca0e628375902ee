#pragma once
// The one way an action tells the user what it did: its redirect carries a short flag (`flash`)
// and the few values the sentence needs, and the next page shows the sentence. Each subsystem
// registers the sentences of its own flags from its register_*_routes function; the shell's
// after-hook builds the sentence from the flag, so no page carries text chosen by whoever made
// the link, and a flag nobody registered shows nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin::flash {

using Values = std::vector<std::pair<std::string, std::string>>;

// `path` (which may already carry a query) with the flag and its values appended; each value
// goes under `flash_<key>` so it never meets a page's own parameters.
std::string location(std::string_view path, std::string_view flag, const Values& values = {});

struct Sentence {
    Sentence(std::string text, std::string tone = "success", std::string bag_id = {})
        : text(std::move(text)), tone(std::move(tone)), bag_id(std::move(bag_id)) {}
    std::string text;
    std::string tone;    // success, info or error
    std::string bag_id;  // a bag the collection page scrolls to and highlights
};

// The value `key` of the flag shown (sent as flash_<key>), empty when absent.
using ValueReader = std::function<std::string(const char* key)>;
using SentenceMaker = std::function<Sentence(const ValueReader& value)>;

// Registers the sentence of `flag`; a second registration of a flag replaces the first (a test
// may build the routes more than once).
void register_sentence(std::string flag, SentenceMaker make);

// For an outcome whose sentence a lower layer composed (how many units moved, why nothing did):
// the sentence stays in this process under a random token, and the address carries the flag
// `note` with that token only. A link can name only a token this process issued, so it still
// cannot bring words of its own; the newest few hundred notes are kept.
std::string location_with_note(std::string_view path, Sentence sentence);

// The sentence of `flag`, or nothing for a flag no subsystem registered.
std::optional<Sentence> sentence_for(const std::string& flag, const ValueReader& value);

}  // namespace quorlin::flash

/*
 * Keeps two process-wide tables, each behind its own lock: the flag-to-maker map filled by
 * register_sentence, and a bounded queue of composed notes filled by location_with_note. location
 * builds the redirect query. sentence_for later turns a flag back into a sentence in one of two
 * ways: it looks the note's token up in the queue, or it calls the registered maker with a reader
 * of the request's values. Makers are copied out under a shared lock and run after the lock is
 * released.
 */
#include "ground/flash.h"

#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/ids.h"
#include "base/text.h"

namespace quorlin::flash {

namespace {

// Filled while the routes are registered, read by every request after.
struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, SentenceMaker, std::less<>> makers;
};

// A function-local static is built on its first call, so a registration made during start-up finds
// the map ready, whatever order the files are initialised in.
Registry& registry() {
    static Registry instance;
    return instance;
}

constexpr const char* kNote = "note";
constexpr size_t kKeptNotes = 256;

// Notes waiting for their page, newest last.
struct Notes {
    std::mutex mutex;
    std::deque<std::pair<std::string, Sentence>> kept;
};

Notes& notes() {
    static Notes instance;
    return instance;
}

std::optional<Sentence> find_note(const std::string& token) {
    Notes& shared = notes();
    std::lock_guard lock(shared.mutex);
    for (const auto& [key, sentence] : shared.kept)
        if (key == token) return sentence;
    return std::nullopt;
}

}  // namespace

std::string location(std::string_view path, std::string_view flag, const Values& values) {
    std::string result(path);
    // A path that already has a query gets '&', otherwise '?'; for example "/bags?sort=name" with
    // flag "moved" becomes "/bags?sort=name&flash=moved".
    result += result.find('?') == std::string::npos ? '?' : '&';
    result += "flash=" + base::url_encode(flag);
    for (const auto& [key, value] : values)
        result += "&flash_" + key + "=" + base::url_encode(value);
    return result;
}

std::string location_with_note(std::string_view path, Sentence sentence) {
    std::string token = base::random_hex(16);
    {
        Notes& shared = notes();
        std::lock_guard lock(shared.mutex);
        shared.kept.emplace_back(token, std::move(sentence));
        // Only the newest kKeptNotes tokens resolve: the 257th note drops the oldest, and a link
        // carrying that older token then shows nothing.
        if (shared.kept.size() > kKeptNotes) shared.kept.pop_front();
    }
    return location(path, kNote, {{"token", token}});
}

void register_sentence(std::string flag, SentenceMaker make) {
    Registry& shared = registry();
    std::unique_lock lock(shared.mutex);
    shared.makers.insert_or_assign(std::move(flag), std::move(make));
}

std::optional<Sentence> sentence_for(const std::string& flag, const ValueReader& value) {
    // The note flag is answered only from the queue by its token, never by a registered maker; an
    // unknown, empty or dropped token yields nothing.
    if (flag == kNote) return find_note(value("token"));
    SentenceMaker make;
    {
        Registry& shared = registry();
        std::shared_lock lock(shared.mutex);
        auto found = shared.makers.find(flag);
        if (found == shared.makers.end()) return std::nullopt;
        // The maker is copied so it runs without the lock held, and a registration made during its
        // run cannot change the function being called.
        make = found->second;
    }
    return make(value);
}

}  // namespace quorlin::flash

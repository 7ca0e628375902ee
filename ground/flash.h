#pragma once
// The one way an action tells the user what it did: its redirect carries a short flag (`flash`)
// and the few values the sentence needs, and the next page shows the sentence (the shell's
// after-hook builds it from the flag, so no page carries text chosen by whoever made the link).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin::flash {

// The flags, and the values each one reads.
inline constexpr const char* kBagAdded = "added";                        // id, name
inline constexpr const char* kBagDeleted = "deleted";                    // id, name
inline constexpr const char* kBackupMade = "backup";                     // file
inline constexpr const char* kBackupRestored = "restored";               // file, kept
inline constexpr const char* kCollectionDeleted = "collection-deleted";  // name, kept
inline constexpr const char* kCollectionCreated = "created";             // name
inline constexpr const char* kCollectionImported = "imported";           // name
inline constexpr const char* kWishRemoved = "wish-removed";              // (none)
inline constexpr const char* kWishMoved = "wish-moved";                  // id
inline constexpr const char* kWishOwned = "wish-owned";                  // id

using Values = std::vector<std::pair<std::string, std::string>>;

// `path` (which may already carry a query) with the flag and its values appended; each value
// goes under `flash_<key>` so it never meets a page's own parameters.
std::string location(std::string_view path, std::string_view flag, const Values& values = {});

}  // namespace quorlin::flash

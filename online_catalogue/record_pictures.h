#pragma once
// Fetching the picture an online record names, for every feature that brings one home (adding a
// record to a collection, the master catalogue download and its image repair). The address comes
// from other people: it is fetched only over https (or http from the configured service itself),
// never from this computer or a private network, without following redirects, 2xx only, at most
// kMaxImageBytes, and the whole fetch, every try together, within the picture deadline of
// service_timeouts(). Nothing
// here checks that the bytes are a picture: the caller verifies them before it uses them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "online_catalogue/supabase_client.h"

namespace quorlin::online {

namespace fs = std::filesystem;

// The agent of an ordinary request, and that of the one more try some picture hosts need: they
// refuse, or answer nothing to, an agent they do not know.
inline constexpr const char* kPictureAgent = "Quorlin/1.0";
inline constexpr const char* kOlderPictureAgent = "QuorlinPro/0.7.7";

struct RecordPictureFetch {
    std::string url;  // the record's picture address
    fs::path target;  // a new file; never replaced, and gone again when nothing was fetched
    std::optional<SupabaseConfig> service;
    // One more request under kOlderPictureAgent when the public address refuses, fails or
    // answers nothing.
    bool try_older_agent = false;
    const std::atomic<bool>* cancel = nullptr;
};

// Fetches the picture into `target`: through the service's storage when the address is one of its
// public bag-images addresses, else (or when that gave nothing) from the address itself. "" when
// a non-empty file was written, else why not.
std::string fetch_record_picture(const RecordPictureFetch& fetch);

}  // namespace quorlin::online

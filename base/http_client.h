#pragma once
// The one HTTP client of the program, for every online service it talks to: TLS verified against
// the system's trust store, redirects never followed, a time-out for connecting and one for
// silence while reading, and the answer's body capped while it arrives (kept in memory, or
// streamed into a file). Failures are values, never exceptions, and their text never carries the
// request's headers or body, so keys cannot leak through an error message.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// The whole-call deadline of a picture download. A picture is a few megabytes at most: one still
// arriving after this is being dripped, and would otherwise hold its caller as long as each byte
// comes within the silence limit.
inline constexpr std::chrono::milliseconds kPictureDeadline{30000};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string user_agent = "Quorlin/1.0";
    std::chrono::milliseconds connect_timeout{20000};
    // The longest silence while waiting for or reading the answer.
    std::chrono::milliseconds read_timeout{20000};
    // The longest the whole exchange may take, whatever the method, however steadily the answer
    // trickles in; set to suit the kind of download (kPictureDeadline for a picture).
    std::chrono::milliseconds total_timeout{90000};
    // The largest body taken; a longer one fails the request as it arrives.
    size_t max_body_bytes = size_t{16} << 20;
    // When set, the body goes into this file instead of memory. The file must not exist yet (it is
    // never replaced) and is removed again when the request fails.
    std::filesystem::path body_file;
    // Refuses to connect to loopback, private, link-local and other non-public addresses, checked
    // on the address actually connected to (so a name that resolves there is refused too).
    bool public_addresses_only = false;
    // When given and set (by another thread), the request stops as soon as the transfer notices,
    // so a long background run can end without waiting for its time-outs.
    const std::atomic<bool>* cancel = nullptr;
};

enum class HttpFailure {
    none,
    refused_address,  // a non-public address when only public ones were allowed
    connect,          // could not connect (refused, unreachable, name not found, TLS)
    timeout,
    too_large,
    file,       // the body file could not be written
    cancelled,  // the request's cancel flag was set
    other,
};

struct HttpResult {
    HttpFailure failure = HttpFailure::none;
    std::string error;  // for people: what went wrong, without headers or keys
    long status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased; the last of a name wins
    std::string body;                            // empty when streamed into body_file
    size_t body_bytes = 0;
    bool ok() const { return failure == HttpFailure::none; }
    bool success() const { return ok() && status >= 200 && status < 300; }
    std::string header(const std::string& lower_name) const {
        auto found = headers.find(lower_name);
        return found == headers.end() ? std::string() : found->second;
    }
};

HttpResult http_request(const HttpRequest& request);

// The parts of an absolute http or https URL; `ok` false for anything else.
struct UrlParts {
    bool ok = false;
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased, without brackets
    int port = 0;        // the scheme's default when the URL names none
    std::string path;    // from the first "/" up to "?" or "#"; "/" when absent
};
UrlParts parse_url(const std::string& url);

// True for loopback host names and literal addresses ("localhost", 127.x, ::1).
bool is_loopback_host(const std::string& host);

// Percent-decodes text ("%2F" -> "/"); "+" stays "+". Nothing for a broken escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace base

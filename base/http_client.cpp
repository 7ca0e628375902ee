/*
 * Runs one HTTP exchange per call through libcurl's easy interface, and also parses URLs,
 * recognises loopback hosts and percent-decodes text. http_request builds a Transfer that the
 * libcurl callbacks share: on_body caps and stores the body, on_header collects headers,
 * on_progress polls the cancel flag and on_open_socket refuses non-public addresses. The flags
 * these callbacks set are turned into a single HttpFailure after the transfer ends. Library-wide
 * initialisation happens once, before the first handle is made.
 */
#include "base/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "base/files.h"
#include "base/text.h"

namespace base {

namespace {

// Builds a result that carries only a failure kind and its text, with status 0 and no body, for
// failures found before any transfer starts.
HttpResult failed(HttpFailure failure, std::string error) {
    HttpResult result;
    result.failure = failure;
    result.error = std::move(error);
    return result;
}

// curl_global_init must run before any easy handle exists and must not run from several threads at
// once, so a once_flag guards it.
void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// True unless the address falls in one of the listed networks. Each `in` test keeps only the top
// `bits` bits: for bits = 8 the mask is 0xFF000000, so an address is inside when its first byte
// equals the network's first byte. The bits == 0 case avoids shifting by 32, which is undefined.
bool is_public_ipv4(uint32_t address_host_order) {
    const uint32_t a = address_host_order;
    auto in = [a](uint32_t network, int bits) {
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (a & mask) == network;
    };
    return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
             in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0A80000, 16) ||
             in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4));
}

bool is_public_ipv6(const in6_addr& address) {
    const unsigned char* b = address.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
        // An IPv4 address carried inside IPv6 is judged by the IPv4 rules; its last four bytes,
        // read most significant first, give it in host order.
        uint32_t v4 = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) |
                      uint32_t{b[15]};
        return is_public_ipv4(v4);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) ||
        IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_SITELOCAL(&address) ||
        IN6_IS_ADDR_MULTICAST(&address))
        return false;
    if ((b[0] & 0xFE) == 0xFC) return false;  // unique local fc00::/7
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // docs
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) return false;  // NAT64
    return true;
}

// State shared by the callbacks of one http_request call, living on that call's stack for the
// whole transfer. The three flags record why a callback stopped the transfer, because libcurl then
// reports only a generic code.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResult* result = nullptr;
    std::FILE* file = nullptr;
    bool too_large = false;
    bool write_failed = false;
    bool address_refused = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the count never passes max_body_bytes. With a cap of 10 and 8
    // bytes already taken, a 3-byte chunk fails the request even though 2 of its bytes would fit.
    if (transfer->result->body_bytes + bytes > transfer->request->max_body_bytes) {
        transfer->too_large = true;
        return 0;  // stops the transfer
    }
    transfer->result->body_bytes += bytes;
    if (transfer->file) {
        // A short write also returns 0, which libcurl reports as a write error; the flag keeps the
        // real cause.
        if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
            transfer->write_failed = true;
            return 0;
        }
    } else {
        transfer->result->body.append(data, bytes);
    }
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    // A new status line (after 100 Continue) starts a new set of headers.
    if (starts_with(line, "HTTP/")) transfer->result->headers.clear();
    // Lines without a colon, such as the status line and the blank line after the headers, are
    // skipped. A repeated header name keeps its last value.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = to_lower_ascii(trim(line.substr(0, colon)));
        transfer->result->headers[name] = trim(line.substr(colon + 1));
    }
    return bytes;
}

// Registered only when a cancel flag exists. libcurl also calls it while no data flows, so a set
// flag is noticed during a silent wait too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    const std::atomic<bool>* cancel = transfer->request->cancel;
    return cancel && cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

// Called for each address libcurl tries after name resolution, so the check applies to the address
// actually connected to. Families other than IPv4 and IPv6 stay refused when only public addresses
// are allowed. CURL_SOCKET_BAD makes the connect fail, and the flag lets http_request report a
// refusal rather than a connect failure.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->request->public_addresses_only) {
        bool allowed = false;
        if (address->family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address->addr);
            allowed = is_public_ipv4(ntohl(v4->sin_addr.s_addr));
        } else if (address->family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
            allowed = is_public_ipv6(v6->sin6_addr);
        }
        if (!allowed) {
            transfer->address_refused = true;
            return CURL_SOCKET_BAD;
        }
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Gives plain text for the codes a person can act on; any other code falls back to libcurl's own
// description.
std::string describe_curl_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the service's host name could not be found";
        case CURLE_COULDNT_CONNECT:
            return "the connection was refused or could not be made";
        case CURLE_OPERATION_TIMEDOUT:
            return "the service did not answer in time";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            return "the secure connection could not be verified";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "the address is not an http or https address";
        case CURLE_URL_MALFORMAT:
            return "the address is not a valid URL";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "the connection broke off before the answer was complete";
        default:
            return curl_easy_strerror(code);
    }
}

}  // namespace

// Problems come back as a result, never an exception. A 4xx or 5xx answer is still ok() with its
// body kept; only success() requires a 2xx status.
HttpResult http_request(const HttpRequest& request) {
    initialise_curl_once();
    HttpResult result;
    CURL* curl = curl_easy_init();
    if (!curl) return failed(HttpFailure::other, "the HTTP client could not start");

    Transfer transfer;
    transfer.request = &request;
    transfer.result = &result;
    fs::path partial;
    if (!request.body_file.empty()) {
        partial = request.body_file;
        // O_EXCL makes the open fail when the file already exists, so an existing file is never
        // truncated, and the early return leaves it untouched.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        transfer.file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!transfer.file) {
            if (fd >= 0) ::close(fd);
            curl_easy_cleanup(curl);
            return failed(HttpFailure::file, "the downloaded file could not be written");
        }
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" pause before a body.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL before a connection is made.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as its 3xx status with its Location header, for the caller to judge.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which a multi-threaded program cannot
    // allow.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // Silence: fewer than one byte a second for the read time-out ends the request.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here. A read_timeout of 20000 ms gives 20 s, and one below 1000
    // ms becomes 1 s rather than 0, since 0 would turn the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(request.read_timeout.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    if (request.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // Lets libcurl refuse an answer whose announced length is already too large before its body
    // arrives; on_body still enforces the cap for answers without a length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.max_body_bytes));
    // Any other method sends `body` with its length given explicitly, so the body may contain NUL
    // bytes and may be empty.
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode code = curl_easy_perform(curl);
    // Read even after a failure; it stays 0 when no answer arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // fclose flushes buffered bytes, so a full disk can first show up here.
    if (transfer.file && std::fclose(transfer.file) != 0) transfer.write_failed = true;

    // The order decides which cause is reported when several apply. A refused address also makes
    // libcurl report a connect failure, and a body stopped by on_body shows up as a write error,
    // so the flags are checked before the plain codes.
    if (transfer.address_refused) {
        result.failure = HttpFailure::refused_address;
        result.error = "the address is not a public internet address";
    } else if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        result.failure = HttpFailure::too_large;
        // With the default cap of 16 << 20 bytes, this reads "larger than 16 MB".
        result.error = "the answer is larger than " +
                       std::to_string(request.max_body_bytes / (1024 * 1024)) + " MB";
    } else if (code == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load()) {
        result.failure = HttpFailure::cancelled;
        result.error = "the request was cancelled";
    } else if (transfer.write_failed) {
        result.failure = HttpFailure::file;
        result.error = "the downloaded file could not be written";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.failure = HttpFailure::timeout;
        result.error = describe_curl_failure(code);
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) {
        result.failure = HttpFailure::connect;
        result.error = describe_curl_failure(code);
    } else if (code != CURLE_OK) {
        result.failure = HttpFailure::other;
        result.error = describe_curl_failure(code);
    }

    // A failed transfer leaves no partial file behind; a finished one is kept, even for a non-2xx
    // status.
    if (!partial.empty()) {
        std::error_code ignored;
        if (!result.ok()) fs::remove(partial, ignored);
    }
    // Keeps a half-received body from being taken for an answer.
    if (!result.ok()) result.body.clear();
    return result;
}

// Accepts only absolute http and https URLs, and every early return leaves ok false. An authority
// of "Host:8080" followed by "/a?q" gives host "host", port 8080 and path "/a".
UrlParts parse_url(const std::string& url) {
    UrlParts parts;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return parts;
    parts.scheme = to_lower_ascii(url.substr(0, scheme_end));
    if (parts.scheme != "http" && parts.scheme != "https") return parts;
    size_t start = scheme_end + 3;
    size_t authority_end = url.find_first_of("/?#", start);
    std::string authority = url.substr(
        start, authority_end == std::string::npos ? std::string::npos : authority_end - start);
    if (authority.find('@') != std::string::npos) return parts;  // no credentials in addresses
    std::string port_text;
    // A bracketed IPv6 literal keeps its colons; only a colon right after the closing bracket
    // starts a port, and any other character after it fails the parse.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return parts;
        parts.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return parts;
            port_text = authority.substr(close + 2);
        }
    } else {
        // Without brackets, the last colon starts the port; with no colon at all, the whole
        // authority is the host.
        auto colon = authority.rfind(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    parts.host = to_lower_ascii(parts.host);
    if (parts.host.empty()) return parts;
    parts.port = parts.scheme == "https" ? 443 : 80;
    if (!port_text.empty()) {
        auto port = parse_whole_number(port_text);
        // Only plain digits are accepted as a port, and only values from 1 to 65535; anything else
        // leaves ok false.
        if (!port || *port <= 0 || *port > 65535 ||
            !std::all_of(port_text.begin(), port_text.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return parts;
        parts.port = static_cast<int>(*port);
    }
    // An authority followed directly by "?", by "#" or by nothing gets the path "/".
    if (authority_end == std::string::npos || url[authority_end] != '/') {
        parts.path = "/";
    } else {
        auto path_end = url.find_first_of("?#", authority_end);
        parts.path =
            url.substr(authority_end, path_end == std::string::npos ? std::string::npos
                                                                    : path_end - authority_end);
    }
    parts.ok = true;
    return parts;
}

// Only names and literal addresses are judged; no name is resolved. Any IPv4 literal whose first
// byte is 127 counts.
bool is_loopback_host(const std::string& host) {
    const std::string lower = to_lower_ascii(host);
    if (lower == "localhost" || ends_with(lower, ".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" must be followed by two hex digits inside the text. A trailing "%2" or a "%zz"
        // makes the whole call return nothing.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        // Decoded bytes go in unchecked, so NUL and non-ASCII bytes can appear in the result.
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

}  // namespace base

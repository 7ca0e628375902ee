/*
 * Brings a record's picture into a new file. When the address maps to a bag-images storage path of
 * the configured service, it first downloads through the service. If that fails it falls back to
 * one or two plain GETs of the address, the second under an older agent. One deadline, taken at
 * the start, covers every attempt. Each failed attempt removes the partly written file, and when
 * both routes fail the storage error is the one reported.
 */
#include "online_catalogue/record_pictures.h"

#include <algorithm>
#include <system_error>

#include "online_catalogue/online_catalogue.h"

namespace quorlin::online {

namespace {

using Clock = std::chrono::steady_clock;

// Scheme, host and port must all match the configured service address. With no service, or an
// address that does not parse, the result is false and the public-address rules apply.
bool same_service_host(const base::UrlParts& url, const std::optional<SupabaseConfig>& service) {
    if (!service) return false;
    const base::UrlParts configured = base::parse_url(service->url);
    return configured.ok && configured.scheme == url.scheme && configured.host == url.host &&
           configured.port == url.port;
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

bool has_content(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return !error && size > 0;
}

std::chrono::milliseconds left_until(Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
}

// One plain GET of the public address under `agent`. "" when a non-empty file was written.
// `worth_another` tells whether another agent could fare better: not after a refused address,
// an answer too large, a cancel or a file that cannot be written.
std::string fetch_public_address(const RecordPictureFetch& fetch, bool from_service,
                                 const char* agent, std::chrono::milliseconds within,
                                 bool& worth_another) {
    base::HttpRequest request;
    request.url = fetch.url;
    request.user_agent = agent;
    const ServiceTimeouts timeouts = service_timeouts();
    // The connect time is cut to what is left of the deadline, and the read timeout is capped at
    // 25 seconds.
    request.connect_timeout = std::min(timeouts.connect, within);
    request.read_timeout = std::min(timeouts.read, std::chrono::milliseconds(25000));
    request.total_timeout = within;
    request.max_body_bytes = kMaxImageBytes;
    request.body_file = fetch.target;
    // Private and local addresses are allowed only when the host is the configured service itself.
    request.public_addresses_only = !from_service;
    request.cancel = fetch.cancel;
    const base::HttpResult result = base::http_request(request);
    // An empty body or a non-2xx status is worth another agent. Of the transport failures, only
    // connect, timeout and other are.
    worth_another = true;
    if (result.success()) {
        if (has_content(fetch.target)) return "";
        remove_quietly(fetch.target);
        return "the picture's address answered nothing";
    }
    remove_quietly(fetch.target);
    // The request completed but answered outside 2xx, and the status is reported.
    if (result.ok()) return "the picture's address answered " + std::to_string(result.status);
    worth_another = result.failure == base::HttpFailure::connect ||
                    result.failure == base::HttpFailure::timeout ||
                    result.failure == base::HttpFailure::other;
    return result.error;
}

}  // namespace

std::string fetch_record_picture(const RecordPictureFetch& fetch) {
    const std::chrono::milliseconds deadline = service_timeouts().picture;
    // The storage download is given the whole deadline, but end is fixed now, so the public tries
    // get only what the download left.
    const Clock::time_point end = Clock::now() + deadline;
    const base::UrlParts parts = base::parse_url(fetch.url);
    if (!parts.ok) return "the picture's address is not an http or https address";
    const bool from_service = same_service_host(parts, fetch.service);
    const std::string storage_path = storage_path_from_public_bag_image_url(fetch.url);
    std::string error;
    if (fetch.service && !storage_path.empty()) {
        // A storage path that climbs out of the bucket is an address made to mislead: nothing is
        // fetched for it, from storage or from the address itself.
        if (!is_safe_storage_path(storage_path))
            return "the picture's storage path is not a plain relative path";
        try {
            SupabaseClient(*fetch.service)
                .download_to_file(storage_path, fetch.target, fetch.cancel, deadline);
            if (has_content(fetch.target)) return "";
            error = "the service's storage answered nothing";
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        remove_quietly(fetch.target);
        // After a cancel the public address is not tried, and the storage error is returned.
        if (cancelled(fetch.cancel)) return error;
    }
    // Plain http is accepted only from the service's own host. Otherwise a storage error, if there
    // was one, is more useful than the scheme complaint.
    if (parts.scheme != "https" && !from_service) {
        return error.empty() ? "the picture's address is not https" : error;
    }
    // The plain request, then, when allowed and worth it, the one more under the older agent.
    const int tries = fetch.try_older_agent ? 2 : 1;
    std::string public_error;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const auto left = left_until(end);
        // Example: with a 30 s deadline and a storage attempt that used 28 s, the first try gets 2
        // s. Once time runs out no further try starts.
        if (left.count() <= 0) {
            if (public_error.empty()) public_error = "the picture did not arrive in time";
            break;
        }
        bool worth_another = false;
        public_error = fetch_public_address(fetch, from_service,
                                            attempt == 0 ? kPictureAgent : kOlderPictureAgent, left,
                                            worth_another);
        if (public_error.empty()) return "";
        if (!worth_another || cancelled(fetch.cancel)) break;
    }
    // When both routes failed, the storage error is returned rather than the public one.
    return error.empty() ? public_error : error;
}

}  // namespace quorlin::online

#pragma once
// The client of the online catalogue service: its configuration, PostgREST reads and writes, and
// the public file storage. A client is made from the configuration file for each operation, so a
// changed file takes effect on the next call.
//
// Every value that comes from a person or a record is percent-encoded, and inside an in-list or
// an or=(...) expression also double-quoted, so no text can change the shape of a filter. The
// service answers at most 1,000 rows to one request; read_pages (and select_all on top of it)
// pages through more, and every paged read ends at a row cap, a byte budget and a deadline, so
// a service that keeps sending pages can neither hold a page open nor fill the memory.
//
// Failures are thrown as ServiceError with a sentence for the user, which never holds a key, a
// header or the configuration.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"

namespace quorlin::online {

namespace fs = std::filesystem;

inline constexpr const char* kPublicConfigFile = "config_supabase.json";
inline constexpr const char* kAdminConfigFile = "config_supabase_admin.json";
inline constexpr const char* kImageBucket = "bag-images";
// The most rows the service answers to one request.
inline constexpr long long kServicePageRows = 1000;
// The largest answer read from the service's tables.
inline constexpr size_t kMaxServiceAnswerBytes = size_t{16} << 20;
// The most rows one paged read takes, however many the service counts.
inline constexpr long long kMaxPagedRows = 50000;
// The most answer bytes one paged read takes in all (a full catalogue of rows is far less).
inline constexpr size_t kMaxPagedReadBytes = size_t{64} << 20;
// The largest picture read from storage or a public address.
inline constexpr size_t kMaxImageBytes = size_t{25} << 20;

struct ServiceError : std::runtime_error {
    explicit ServiceError(const std::string& message, int status = 0)
        : std::runtime_error(message), status(status) {}
    int status;  // the service's HTTP status, 0 when it did not answer
};

enum class ConfigKind { public_key, admin };

struct SupabaseConfig {
    std::string url;  // without a trailing "/"
    std::string key;
    ConfigKind kind = ConfigKind::public_key;
};

// Reads config_supabase.json (or the admin file) from the program's own folder. Throws
// ServiceError when the file is missing, is not a JSON object, lacks a key, or names an address
// that is not https (http is taken for a loopback host only).
SupabaseConfig load_supabase_config(ConfigKind kind = ConfigKind::public_key);
bool admin_config_present();

// Time-outs of every service call. Tests shorten them; the program keeps the defaults.
struct ServiceTimeouts {
    std::chrono::milliseconds connect{20000};
    std::chrono::milliseconds read{30000};
    std::chrono::milliseconds total{90000};
    // The longest a whole paged read may take, over all its pages. Its first page is always
    // asked for, so a deadline of 0 reads exactly one page.
    std::chrono::milliseconds paged_read{120000};
    // The whole fetch of one picture, every try together.
    std::chrono::milliseconds picture{base::kPictureDeadline};
};
ServiceTimeouts service_timeouts();
void set_service_timeouts(const ServiceTimeouts& timeouts);

// ---- Queries ----

struct Filter {
    std::string column;
    std::string op;  // eq, neq, in, ilike, is, gt, gte, lt, lte
    std::vector<std::string> values;
};
Filter eq(std::string column, std::string value);
Filter neq(std::string column, std::string value);
Filter in(std::string column, std::vector<std::string> values);
Filter ilike(std::string column, std::string pattern);
Filter is_null(std::string column);

struct Query {
    std::string table;
    std::string select = "*";
    std::vector<Filter> filters;              // all must hold
    std::vector<std::vector<Filter>> any_of;  // each an OR of its filters; all must hold
    std::vector<std::string> order;           // "bag_name.asc", "created_at.desc"
    std::optional<long long> limit;
    std::optional<std::pair<long long, long long>> range;  // first, last (inclusive)
    bool count_exact = false;
};

// A value as it stands inside an in-list or an or=(...) expression: backslashes doubled, double
// quotes escaped, line breaks made spaces, trimmed, enclosed in double quotes.
std::string quote_value(std::string_view value);
// Text matched literally by an ilike pattern: "\", "%", "_" and "*" escaped.
std::string like_literal(std::string_view text);
// The query string (without "?") of a select.
std::string query_string(const Query& query);

struct Rows {
    nlohmann::json rows = nlohmann::json::array();
    std::optional<long long> total;  // with count_exact
};

// Why a paged read ended.
enum class PagedEnd {
    complete,         // every counted row came
    service_stopped,  // the service answered an empty page before its count
    row_cap,          // the count is above the row cap; the first rows up to it came
    byte_budget,      // the answers reached the byte budget
    deadline,         // the whole-read deadline passed
    cancelled,        // the caller's cancel flag was set
};

struct PagedLimits {
    long long page_rows = kServicePageRows;
    long long max_rows = kMaxPagedRows;
    size_t max_bytes = kMaxPagedReadBytes;
    // Unset: service_timeouts().paged_read.
    std::optional<std::chrono::milliseconds> deadline;
    const std::atomic<bool>* cancel = nullptr;
};

struct PagedRead {
    long long total = 0;  // the service's exact count
    long long rows_read = 0;
    size_t bytes_read = 0;
    PagedEnd end = PagedEnd::complete;
    long long max_rows = kMaxPagedRows;
    bool complete() const { return end == PagedEnd::complete; }
    // A sentence for the user on what was read and why it stopped short; "" when complete.
    std::string shortfall() const;
};

struct PagedRows {
    nlohmann::json rows = nlohmann::json::array();
    long long total = 0;
    bool complete = true;  // false when the read ended before every counted row came
    PagedRead read;
};

// A storage object path: relative, "/"-separated, no "..", "." or empty segments, no "\" or NUL.
bool is_safe_storage_path(std::string_view path);

class SupabaseClient {
  public:
    explicit SupabaseClient(SupabaseConfig config) : config_(std::move(config)) {}
    const SupabaseConfig& config() const { return config_; }

    Rows select(const Query& query) const;
    // The rows the query matches, page by page, in the query's order ended by `id` (added when
    // missing) so pages neither overlap nor skip; each page starts after the rows actually
    // received. `on_page` gets each page's rows as they come, so a caller keeps only what it
    // needs. The read ends at the first of: every counted row, the row cap, the byte budget, the
    // deadline, an empty page, the cancel flag; the answer says which. Throws ServiceError when a
    // page cannot be read.
    PagedRead read_pages(Query query, const std::function<void(nlohmann::json& rows)>& on_page,
                         const PagedLimits& limits = {}) const;
    // read_pages, keeping every row.
    PagedRows select_all(Query query, const PagedLimits& limits = {}) const;
    PagedRows select_all(Query query, long long page_rows) const;
    // Inserts one object or an array of them; answers the inserted rows.
    nlohmann::json insert(const std::string& table, const nlohmann::json& rows) const;
    // Changes the row with this id (a hyphenated UUID); answers the changed row. Throws
    // ServiceError, without asking the service, for an id of another form, and when the service
    // changed no row or more than one.
    nlohmann::json update_by_id(const std::string& table, const std::string& id,
                                const nlohmann::json& changes) const;

    void upload(const std::string& path, std::string_view bytes, const std::string& content_type,
                bool overwrite = false) const;
    std::string public_url(const std::string& path) const;
    // The object's bytes (at most kMaxImageBytes).
    std::string download(const std::string& path) const;
    // Streams the object into a new file `target` (at most kMaxImageBytes, within `deadline`,
    // the picture deadline when none is given); `cancel`, when set, stops it early.
    void download_to_file(const std::string& path, const fs::path& target,
                          const std::atomic<bool>* cancel = nullptr,
                          std::optional<std::chrono::milliseconds> deadline = {}) const;

  private:
    SupabaseConfig config_;
};

SupabaseClient get_supabase_client(ConfigKind kind = ConfigKind::public_key);

}  // namespace quorlin::online

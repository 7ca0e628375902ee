/*
 * A client for the online catalogue's Supabase REST and storage endpoints. service_request builds
 * each request with the config's key as both apikey and bearer token, and with the current
 * process-wide timeouts. run sends it, and check turns a transport failure or a status outside 2xx
 * into a ServiceError with a short message. query_string turns a Query into URL parameters. select
 * reads once, read_pages walks a table in Range-header pages with count=exact under row, byte,
 * time and cancel limits, and select_all gathers those pages. The config comes from a JSON file in
 * the app folder, checked for a plain https or loopback address before a client is made.
 */
#include "online_catalogue/supabase_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "base/files.h"
#include "base/http_client.h"
#include "base/ids.h"
#include "base/text.h"
#include "ground/data_folder.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// The timeouts are kept as atomic millisecond counts, so set_service_timeouts can change them
// while other threads build requests; each starts at the ServiceTimeouts defaults.
std::atomic<long long> connect_ms{ServiceTimeouts{}.connect.count()};
std::atomic<long long> read_ms{ServiceTimeouts{}.read.count()};
std::atomic<long long> total_ms{ServiceTimeouts{}.total.count()};
std::atomic<long long> paged_read_ms{ServiceTimeouts{}.paged_read.count()};
std::atomic<long long> picture_ms{ServiceTimeouts{}.picture.count()};

const char* file_name_of(ConfigKind kind) {
    // The admin kind reads kAdminConfigFile; every other kind reads kPublicConfigFile.
    return kind == ConfigKind::admin ? kAdminConfigFile : kPublicConfigFile;
}

// The service's own words for a refusal, kept short and printable.
std::string service_message(const std::string& body) {
    std::string message;
    // The body is parsed with exceptions off, so a body that is not JSON just yields no message.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        // The keys are tried in this order, and the first non-empty string wins;
        // {"error":"x","message":""} skips the empty "message" and gives "x".
        for (const char* key : {"message", "error_description", "error", "msg", "hint"}) {
            auto found = parsed.find(key);
            if (found != parsed.end() && found->is_string() && !found->get<std::string>().empty()) {
                message = found->get<std::string>();
                break;
            }
        }
    }
    std::string clean;
    // Control characters and DEL are dropped. Text over 300 UTF-8 characters is cut to 300 and
    // gets "…", and nothing left gives the fixed fallback text.
    for (char c : message)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    if (base::utf8_length(clean) > 300) clean = base::utf8_prefix(clean, 300) + "…";
    return clean.empty() ? "the service refused the request" : clean;
}

base::HttpRequest service_request(const SupabaseConfig& config, std::string method,
                                  std::string url) {
    base::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // The same key goes in both apikey and the Authorization bearer header.
    request.headers = {{"apikey", config.key},
                       {"Authorization", "Bearer " + config.key},
                       {"Accept", "application/json"}};
    // Every request starts with the current shared timeouts and the kMaxServiceAnswerBytes cap;
    // callers such as read_pages and download lower them afterwards.
    const ServiceTimeouts timeouts = service_timeouts();
    request.connect_timeout = timeouts.connect;
    request.read_timeout = timeouts.read;
    request.total_timeout = timeouts.total;
    request.max_body_bytes = kMaxServiceAnswerBytes;
    return request;
}

// Throws ServiceError for a failed exchange or a status outside 2xx.
void check(const base::HttpResult& result, const base::HttpRequest& request) {
    if (!result.ok()) {
        // The cap is reported in whole MB by integer division, so a cap just over 5 MB reads as 5.
        if (result.failure == base::HttpFailure::too_large)
            throw ServiceError("The online catalogue service's answer was larger than " +
                               std::to_string(request.max_body_bytes / (1024 * 1024)) +
                               " MB, so it was not read.");
        throw ServiceError("Could not reach the online catalogue service: " + result.error + ".");
    }
    // The HTTP status is passed to the ServiceError along with the service's own wording.
    if (result.status < 200 || result.status >= 300)
        throw ServiceError("Online catalogue service error " + std::to_string(result.status) +
                               ": " + service_message(result.body),
                           static_cast<int>(result.status));
}

// Runs the request; throws as check does.
base::HttpResult run(const base::HttpRequest& request) {
    base::HttpResult result = base::http_request(request);
    check(result, request);
    return result;
}

json parse_rows(const std::string& body) {
    // There are three separate refusals: a body that is not JSON, JSON that is not an array, and
    // an array entry that is not an object. An empty array passes.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        throw ServiceError("The online catalogue service sent an answer that could not be read.");
    if (!parsed.is_array())
        throw ServiceError(
            "The online catalogue service sent an answer that is not a list of "
            "records.");
    for (const auto& row : parsed)
        if (!row.is_object())
            throw ServiceError(
                "The online catalogue service sent a list with an entry that is "
                "not a record.");
    return parsed;
}

// "0-999/20000", "*/0", "0-9/*": the number after "/", when there is one.
std::optional<long long> total_from_content_range(const std::string& header) {
    // rfind takes the part after the last "/", so "0-999/20000" gives 20000; a header with no "/"
    // gives nothing.
    auto slash = header.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return base::parse_whole_number(header.substr(slash + 1));
}

std::string encode_path(std::string_view path) {
    std::string out;
    // Each segment is encoded on its own, so the "/" between segments stays a path separator while
    // any "/"-free special characters inside a segment are escaped.
    for (const auto& segment : base::split(path, '/')) {
        if (!out.empty()) out += '/';
        out += base::url_encode(segment);
    }
    return out;
}

std::string filter_value(const Filter& filter, bool nested) {
    // An "in" filter always quotes each value: values a and b give ("a","b").
    if (filter.op == "in") {
        std::string list = "(";
        for (size_t i = 0; i < filter.values.size(); ++i) {
            if (i) list += ',';
            list += quote_value(filter.values[i]);
        }
        return list + ")";
    }
    // Apart from "in", only the first value is used, and no values give an empty value. An "is"
    // value such as null goes unquoted.
    const std::string value = filter.values.empty() ? std::string() : filter.values.front();
    if (filter.op == "is") return value;
    // A top-level value runs to the end of its parameter; inside an expression "," and ")"
    // would end it, so it is quoted there.
    return nested ? quote_value(value) : value;
}

void check_column(const std::string& column) {
    // Table and column names go into URLs unescaped, so only ASCII letters, digits and "_" pass.
    // Anything else throws std::invalid_argument, not ServiceError.
    for (char c : column)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            throw std::invalid_argument("not a column name: " + column);
}

}  // namespace

ServiceTimeouts service_timeouts() {
    return {.connect = std::chrono::milliseconds(connect_ms.load()),
            .read = std::chrono::milliseconds(read_ms.load()),
            .total = std::chrono::milliseconds(total_ms.load()),
            .paged_read = std::chrono::milliseconds(paged_read_ms.load()),
            .picture = std::chrono::milliseconds(picture_ms.load())};
}

void set_service_timeouts(const ServiceTimeouts& timeouts) {
    connect_ms = timeouts.connect.count();
    read_ms = timeouts.read.count();
    total_ms = timeouts.total.count();
    paged_read_ms = timeouts.paged_read.count();
    picture_ms = timeouts.picture.count();
}

SupabaseConfig load_supabase_config(ConfigKind kind) {
    const std::string name = file_name_of(kind);
    // The admin kind needs supabase_secret_key, the public kind supabase_key; both files need
    // supabase_url.
    const char* key_name = kind == ConfigKind::admin ? "supabase_secret_key" : "supabase_key";
    const fs::path file = app_folder() / name;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        throw ServiceError("The online catalogue is not set up: " + name +
                           " was not found in the program's folder.");
    auto text = base::read_file(file);
    if (!text) throw ServiceError("The online catalogue's " + name + " could not be read.");
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object())
        throw ServiceError("The online catalogue's " + name + " is not a JSON object.");
    // A missing or non-string entry counts as blank, and each value is trimmed.
    auto text_of = [&](const char* key) -> std::string {
        auto found = parsed.find(key);
        if (found == parsed.end() || !found->is_string()) return "";
        return base::trim(found->get<std::string>());
    };
    SupabaseConfig config;
    config.kind = kind;
    config.url = text_of("supabase_url");
    config.key = text_of(key_name);
    if (config.url.empty())
        throw ServiceError("The online catalogue's " + name + " has no supabase_url.");
    if (config.key.empty())
        throw ServiceError("The online catalogue's " + name + " has no " + key_name + ".");
    while (base::ends_with(config.url, "/")) config.url.pop_back();
    const base::UrlParts parts = base::parse_url(config.url);
    const bool plain_path = parts.ok && (parts.path == "/" || parts.path.empty()) &&
                            config.url.find_first_of("?#") == std::string::npos;
    if (!plain_path)
        throw ServiceError("The online catalogue's " + name +
                           " names a supabase_url that is not a plain https address.");
    // Plain http is accepted only for a loopback host.
    if (parts.scheme != "https" && !base::is_loopback_host(parts.host))
        throw ServiceError("The online catalogue's " + name +
                           " names an http address; only https is used beyond this computer.");
    return config;
}

bool admin_config_present() {
    std::error_code error;
    // This checks only that the file exists; its content is first checked by load_supabase_config.
    return fs::is_regular_file(app_folder() / kAdminConfigFile, error);
}

SupabaseClient get_supabase_client(ConfigKind kind) {
    return SupabaseClient(load_supabase_config(kind));
}

Filter eq(std::string column, std::string value) {
    return {std::move(column), "eq", {std::move(value)}};
}
Filter neq(std::string column, std::string value) {
    return {std::move(column), "neq", {std::move(value)}};
}
Filter in(std::string column, std::vector<std::string> values) {
    return {std::move(column), "in", std::move(values)};
}
Filter ilike(std::string column, std::string pattern) {
    return {std::move(column), "ilike", {std::move(pattern)}};
}
Filter is_null(std::string column) {
    // The value "null" is sent unquoted by filter_value, since the "is" operator is not quoted.
    return {std::move(column), "is", {"null"}};
}

std::string quote_value(std::string_view value) {
    std::string text;
    // Backslash and double quote are escaped, and CR or LF become spaces, before the inside is
    // trimmed; a"b followed by a newline becomes "a\"b".
    for (char c : value) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '"')
            text += "\\\"";
        else if (c == '\r' || c == '\n')
            text += ' ';
        else
            text += c;
    }
    return "\"" + base::trim(text) + "\"";
}

std::string like_literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each "\", "%", "_" and "*" gets a "\" before it; "50%_off" becomes 50\%\_off, which
        // callers wrap in "%...%" themselves.
        if (c == '\\' || c == '%' || c == '_' || c == '*') out += '\\';
        out += c;
    }
    return out;
}

std::string query_string(const Query& query) {
    std::vector<std::string> parts;
    // The order is select, the top-level filters as column=op.value, the any_of groups, order and
    // limit, joined with "&". Values are URL-encoded; column names are only checked.
    parts.push_back("select=" + base::url_encode(query.select));
    for (const auto& filter : query.filters) {
        check_column(filter.column);
        parts.push_back(filter.column + "=" +
                        base::url_encode(filter.op + "." + filter_value(filter, false)));
    }
    // One group is an or=(...) parameter; several must all hold, so they go in one and=(...),
    // which is how the service combines logical expressions.
    std::vector<std::string> groups;
    for (const auto& group : query.any_of) {
        std::string expression = "(";
        for (size_t i = 0; i < group.size(); ++i) {
            check_column(group[i].column);
            if (i) expression += ',';
            expression += group[i].column + "." + group[i].op + "." + filter_value(group[i], true);
        }
        groups.push_back(expression + ")");
    }
    // Two groups (a.eq.1,b.eq.2) and (c.eq.3) become and=(or(a.eq.1,b.eq.2),or(c.eq.3)).
    if (groups.size() == 1) {
        parts.push_back("or=" + base::url_encode(groups.front()));
    } else if (groups.size() > 1) {
        std::string all = "(";
        for (size_t i = 0; i < groups.size(); ++i) all += (i ? ",or" : "or") + groups[i];
        parts.push_back("and=" + base::url_encode(all + ")"));
    }
    if (!query.order.empty()) {
        std::string order;
        for (const auto& item : query.order) {
            if (!order.empty()) order += ',';
            order += item;
        }
        parts.push_back("order=" + base::url_encode(order));
    }
    // The limit is sent whenever it is set, including 0.
    if (query.limit) parts.push_back("limit=" + std::to_string(*query.limit));
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '&';
        out += part;
    }
    return out;
}

bool is_safe_storage_path(std::string_view path) {
    // A storage path must be 1 to 1024 bytes with no backslash, NUL or other control character. It
    // may have no empty, "." or ".." segment, so a leading, trailing or doubled "/" is refused
    // too.
    if (path.empty() || path.size() > 1024) return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    for (const auto& segment : base::split(path, '/'))
        if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

namespace {

base::HttpRequest select_request(const SupabaseConfig& config, const Query& query) {
    // The table name is held to the same rule as a column name.
    check_column(query.table);
    base::HttpRequest request = service_request(
        config, "GET", config.url + "/rest/v1/" + query.table + "?" + query_string(query));
    // Range asks for rows first..second inclusive, counted from 0; count=exact makes the service
    // put the total in Content-Range.
    if (query.range) {
        request.headers.emplace_back("Range-Unit", "items");
        request.headers.emplace_back("Range", std::to_string(query.range->first) + "-" +
                                                  std::to_string(query.range->second));
    }
    if (query.count_exact) request.headers.emplace_back("Prefer", "count=exact");
    return request;
}

Rows rows_of(const Query& query, const base::HttpResult& result) {
    Rows rows;
    rows.rows = parse_rows(result.body);
    // With count_exact, a missing or unreadable total is an error, so read_pages can rely on
    // *page.total.
    if (query.count_exact) {
        rows.total = total_from_content_range(result.header("content-range"));
        if (!rows.total)
            throw ServiceError(
                "The online catalogue service did not say how many records "
                "match.");
    }
    return rows;
}

std::string whole_number_text(long long value) {
    std::string digits = std::to_string(value);
    // Commas go in every three digits from the right; "1234567" gets one at 4, then one at 1,
    // giving "1,234,567".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

}  // namespace

Rows SupabaseClient::select(const Query& query) const {
    return rows_of(query, run(select_request(config_, query)));
}

std::string PagedRead::shortfall() const {
    // A complete read gives ""; every other end gives "Read X of the Y records ..." followed by
    // its reason.
    const std::string read = "Read " + whole_number_text(rows_read) + " of the " +
                             whole_number_text(total) + " records the online catalogue counts";
    switch (end) {
        case PagedEnd::complete:
            return "";
        case PagedEnd::service_stopped:
            return read + ": the service stopped sending records before the end. Please try again.";
        case PagedEnd::row_cap:
            return read + ": one read takes at most " + whole_number_text(max_rows) + " records.";
        case PagedEnd::byte_budget:
            return read + ": the service's answers reached " +
                   std::to_string(kMaxPagedReadBytes >> 20) +
                   " MB, the most one read takes, so reading stopped there.";
        case PagedEnd::deadline:
            return read +
                   ": the service took too long, so reading stopped there. Please try again later.";
        case PagedEnd::cancelled:
            return read + ": the read was stopped.";
    }
    return "";
}

PagedRead SupabaseClient::read_pages(Query query, const std::function<void(json& rows)>& on_page,
                                     const PagedLimits& limits) const {
    using Clock = std::chrono::steady_clock;
    // An order ending on id keeps rows from moving between Range pages; "id.asc" is added unless
    // the last key already starts with "id.".
    if (query.order.empty() || !base::starts_with(query.order.back(), "id."))
        query.order.push_back("id.asc");
    // Range, not limit, decides how many rows each page gets, and every page asks for the total.
    query.count_exact = true;
    query.limit.reset();
    // page_rows is held to 1..kServicePageRows and max_rows to at least 1. The deadline comes from
    // the limits or the paged_read timeout, and it is never before now.
    const long long page_rows = std::clamp<long long>(limits.page_rows, 1, kServicePageRows);
    const long long max_rows = std::max<long long>(limits.max_rows, 1);
    const auto deadline =
        Clock::now() + std::max(limits.deadline.value_or(service_timeouts().paged_read),
                                std::chrono::milliseconds(0));
    PagedRead read;
    read.max_rows = max_rows;
    bool counted = false;
    while (true) {
        if (limits.cancel && limits.cancel->load()) {
            read.end = PagedEnd::cancelled;
            break;
        }
        // The stop checks run only once the first page has given the total.
        if (counted) {
            // With max_rows 1000, a total of 2500 stops at 1000 with row_cap, while a total of 800
            // stops at 800 as complete.
            if (read.rows_read >= std::min(read.total, max_rows)) {
                read.end = read.total > max_rows ? PagedEnd::row_cap : PagedEnd::complete;
                break;
            }
            if (read.bytes_read >= limits.max_bytes) {
                read.end = PagedEnd::byte_budget;
                break;
            }
            if (Clock::now() >= deadline) {
                read.end = PagedEnd::deadline;
                break;
            }
        }
        // A whole page is asked for even near the end, so a service that answers fewer rows than
        // asked is not asked for ever smaller pages.
        const long long want = std::min(page_rows, max_rows - read.rows_read);
        // With page_rows 1000, max_rows 2500 and 2000 rows read, want is 500 and the range is
        // 2000-2499.
        query.range = {read.rows_read, read.rows_read + want - 1};
        base::HttpRequest request = select_request(config_, query);
        // Neither a page nor the wait for it may run past what the whole read has left. The first
        // page, which says how many rows there are, always gets its ordinary time.
        const size_t bytes_left = limits.max_bytes - read.bytes_read;
        // The per-answer cap shrinks to what is left of max_bytes.
        request.max_body_bytes = std::min(request.max_body_bytes, bytes_left);
        if (counted) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // A later page's timeout is the time left before the deadline, but at least 1 ms.
            request.total_timeout =
                std::max(std::chrono::milliseconds(1), std::min(request.total_timeout, left));
        }
        request.cancel = limits.cancel;
        base::HttpResult result = base::http_request(request);
        if (!result.ok()) {
            if (result.failure == base::HttpFailure::cancelled) {
                read.end = PagedEnd::cancelled;
                break;
            }
            // A too_large failure while the cap was below the ordinary per-answer cap means the
            // byte budget ran out. bytes_read is set to max_bytes so the shortfall reports the
            // budget.
            if (result.failure == base::HttpFailure::too_large &&
                bytes_left < kMaxServiceAnswerBytes) {
                read.bytes_read = limits.max_bytes;
                read.end = PagedEnd::byte_budget;
                break;
            }
            // A timeout after the deadline ends the read as a deadline stop. Any other failure
            // reaches check, which throws.
            if (counted && result.failure == base::HttpFailure::timeout &&
                Clock::now() >= deadline) {
                read.end = PagedEnd::deadline;
                break;
            }
        }
        check(result, request);
        Rows page = rows_of(query, result);
        read.bytes_read += result.body.size();
        if (!counted) {
            // The total comes from the first page only, with a negative total read as 0.
            read.total = std::max<long long>(*page.total, 0);
            counted = true;
        }
        // An empty page ends the read: service_stopped when rows are still owed, otherwise end is
        // left as it was.
        if (page.rows.empty()) {
            if (read.rows_read < read.total) read.end = PagedEnd::service_stopped;
            break;
        }
        // A service that sends more rows than asked gets no more room than one that does not.
        const long long room = max_rows - read.rows_read;
        // Rows beyond max_rows are dropped before on_page sees them.
        if (static_cast<long long>(page.rows.size()) > room)
            page.rows.erase(page.rows.begin() + room, page.rows.end());
        read.rows_read += static_cast<long long>(page.rows.size());
        // on_page gets the rows by reference and may move them out, as select_all does.
        on_page(page.rows);
    }
    return read;
}

PagedRows SupabaseClient::select_all(Query query, const PagedLimits& limits) const {
    PagedRows out;
    out.read = read_pages(
        std::move(query),
        [&](json& rows) {
            // Each row is moved into out.rows, so pages are not kept twice.
            for (auto& row : rows) out.rows.push_back(std::move(row));
        },
        limits);
    // total and complete are copied from the read, so a caller can refuse a partial result.
    out.total = out.read.total;
    out.complete = out.read.complete();
    return out;
}

PagedRows SupabaseClient::select_all(Query query, long long page_rows) const {
    PagedLimits limits;
    limits.page_rows = page_rows;
    return select_all(std::move(query), limits);
}

json SupabaseClient::insert(const std::string& table, const json& rows) const {
    check_column(table);
    base::HttpRequest request = service_request(config_, "POST", config_.url + "/rest/v1/" + table);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Prefer", "return=representation");
    // Invalid UTF-8 in the rows is replaced instead of throwing. return=representation makes the
    // service answer with the inserted rows, which parse_rows checks.
    request.body = rows.dump(-1, ' ', false, json::error_handler_t::replace);
    return parse_rows(run(request).body);
}

json SupabaseClient::update_by_id(const std::string& table, const std::string& id,
                                  const json& changes) const {
    check_column(table);
    // A blank or malformed id would make the filter match no row, or in a hand-made filter every
    // row; either way the caller would be told of a change that did not happen.
    if (!base::is_hyphenated_uuid(id))
        throw ServiceError(
            "The online record's id is blank or not a record id, so nothing was "
            "changed.");
    // A uuid holds only hex digits and hyphens, so the id can follow "eq." without quoting.
    base::HttpRequest request =
        service_request(config_, "PATCH",
                        config_.url + "/rest/v1/" + table + "?id=" + base::url_encode("eq." + id));
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Prefer", "return=representation");
    request.body = changes.dump(-1, ' ', false, json::error_handler_t::replace);
    json changed = parse_rows(run(request).body);
    // The service answers an update it was not allowed to make (or of a row that is gone) with
    // an empty list, not an error.
    if (changed.size() != 1)
        throw ServiceError(
            changed.empty() ? "The online record was not changed: the service found no record "
                              "with that id that this key may change."
                            : "The online catalogue service changed " +
                                  std::to_string(changed.size()) + " records where one was meant.");
    return changed;
}

void SupabaseClient::upload(const std::string& path, std::string_view bytes,
                            const std::string& content_type, bool overwrite) const {
    if (!is_safe_storage_path(path))
        throw ServiceError("The picture's storage path is not a plain relative path.");
    base::HttpRequest request = service_request(
        config_, "POST",
        config_.url + "/storage/v1/object/" + kImageBucket + "/" + encode_path(path));
    request.headers.emplace_back("Content-Type", content_type);
    request.headers.emplace_back("Cache-Control", "max-age=3600");
    // With x-upsert "false", the service does not replace an object already at that path.
    request.headers.emplace_back("x-upsert", overwrite ? "true" : "false");
    request.body.assign(bytes);
    // Only the status is checked; the answer's body is not used.
    run(request);
}

std::string SupabaseClient::public_url(const std::string& path) const {
    // Only the address is built here: no request is made and the path is not checked.
    return config_.url + "/storage/v1/object/public/" + kImageBucket + "/" + encode_path(path);
}

std::string SupabaseClient::download(const std::string& path) const {
    if (!is_safe_storage_path(path))
        throw ServiceError("The picture's storage path is not a plain relative path.");
    base::HttpRequest request = service_request(
        config_, "GET",
        config_.url + "/storage/v1/object/" + kImageBucket + "/" + encode_path(path));
    // A download is capped at kMaxImageBytes and at the shorter of the ordinary total timeout and
    // the picture timeout.
    request.max_body_bytes = kMaxImageBytes;
    request.total_timeout = std::min(request.total_timeout, service_timeouts().picture);
    return run(request).body;
}

void SupabaseClient::download_to_file(const std::string& path, const fs::path& target,
                                      const std::atomic<bool>* cancel,
                                      std::optional<std::chrono::milliseconds> deadline) const {
    if (!is_safe_storage_path(path))
        throw ServiceError("The picture's storage path is not a plain relative path.");
    base::HttpRequest request = service_request(
        config_, "GET",
        config_.url + "/storage/v1/object/" + kImageBucket + "/" + encode_path(path));
    request.max_body_bytes = kMaxImageBytes;
    // The timeout is the shorter of the ordinary total and the given deadline, or the picture
    // timeout when no deadline is given.
    request.total_timeout =
        std::min(request.total_timeout, deadline.value_or(service_timeouts().picture));
    // The body is written to target rather than kept in memory.
    request.body_file = target;
    request.cancel = cancel;
    base::HttpResult result = base::http_request(request);
    if (!result.ok())
        throw ServiceError("The picture could not be downloaded: " + result.error + ".");
    // On a status outside 2xx, target is removed, ignoring any removal error, before the
    // ServiceError is thrown.
    if (!result.success()) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw ServiceError("Online catalogue service error " + std::to_string(result.status) +
                               ": the picture could not be downloaded.",
                           static_cast<int>(result.status));
    }
}

}  // namespace quorlin::online

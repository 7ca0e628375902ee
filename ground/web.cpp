/*
 * Wraps the HTTP server with a Router that records each route's method, pattern, access and body
 * cap. With that record, a pre-routing check can refuse a wrong Host, cross-site changes, HEAD on
 * changing routes, bad or missing lengths and oversized bodies before any body is read. Every
 * handler then runs through run(): the before hooks, then the handler with its exceptions turned
 * into error pages, then the after hooks. Multipart uploads are streamed into a temporary folder
 * by UploadReader, while other forms are read by helpers that keep repeated values. The rest
 * renders mustache templates with shared globals and partials, and streams files and downloads in
 * pieces.
 */
#include "ground/web.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files.h"
#include "base/mustache_view.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "ground/log.h"

namespace quorlin::web {

namespace fs = std::filesystem;

// ---- Router ----

namespace {

const char* const kServerFailureTitle = "Something went wrong";
const char* const kServerFailureMessage =
    "Quorlin could not finish this request. Nothing else was changed.";

// "POST /collections/import", for the log: the path only, never the query or the body.
std::string request_label(const Request& request) {
    return request.method + " " + request.path;
}

// As the HTTP library reads it: only exactly "chunked" means a chunked body.
bool is_chunked(const Request& request) {
    return base::iequals_ascii(request.get_header_value("Transfer-Encoding"), "chunked");
}

// The declared body length; nothing when the header is there but is not a plain number.
std::optional<uint64_t> content_length(const Request& request) {
    // No header means an empty body, counted as length 0. A header that is empty, signed or has
    // trailing text, such as "12abc", gives nothing, and refuse_early answers 400.
    if (!request.has_header("Content-Length")) return 0;
    const std::string text = request.get_header_value("Content-Length");
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

Router::Router(httplib::Server& server) : server_(server) {
    // Runs before routing, also for paths no route knows, and before the body is read.
    server_.set_pre_routing_handler([this](const Request& request, Response& response) {
        // Handled makes the library send the response refuse_early filled in as it is, and no
        // route runs.
        return refuse_early(request, response) ? httplib::Server::HandlerResponse::Handled
                                               : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that asks before sending its body ("Expect: 100-continue") hears the refusal
    // instead of the go-ahead, and never sends the body at all.
    server_.set_expect_100_continue_handler([this](const Request& request, Response& response) {
        Response refusal;
        // 100 tells the library to let the client go on and send its body.
        if (!refuse_early(request, refusal)) return 100;
        response = std::move(refusal);
        // Returning the refusal's status ends the exchange with the refusal in place of the
        // go-ahead.
        return response.status;
    });
    server_.set_exception_handler(
        [](const Request& request, Response& response, std::exception_ptr failure) {
            std::string cause = "unknown failure";
            try {
                // A null exception_ptr, or an exception not derived from std::exception, leaves
                // the cause as "unknown failure".
                if (failure) std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                cause = error.what();
            } catch (...) {
            }
            log_failure(request_label(request), cause);
            send_error_page(response, 500, kServerFailureTitle, kServerFailureMessage);
        });
}

void Router::add_route(const std::string& method, const std::string& pattern, Access access,
                       size_t max_body_bytes, bool streamed) {
    // Routes are kept in registration order, and find_route takes the first match, so an earlier
    // pattern wins over a later one that overlaps it.
    routes_.push_back({method, std::regex(pattern), access, max_body_bytes, streamed});
    // The library's own cap is only the backstop: each route's cap is applied from the head.
    size_t largest = kDefaultBodyBytes;
    for (const Route& route : routes_) largest = std::max(largest, route.max_body_bytes);
    // The library's limit becomes the largest cap of any route, and never less than the default.
    // For example, routes capped at the default and at 50 MB let every path pass the library at 50
    // MB, and refuse_early then holds each route to its own cap.
    server_.set_payload_max_length(largest);
}

void Router::get(const std::string& pattern, Access access, Handler handler) {
    add_route("GET", pattern, access, kDefaultBodyBytes, false);
    server_.Get(pattern, [this, handler = std::move(handler), access](const Request& request,
                                                                      Response& response) {
        // A GET route keeps the access it was given, so a GET that changes state can be declared
        // changing and is then held to the cross-site and HEAD checks.
        run(request, response, access, [&] { handler(request, response); });
    });
}

void Router::post(const std::string& pattern, Handler handler, RouteOptions options) {
    // Every POST counts as changing, whatever its handler does, so each one is subject to the
    // cross-site check.
    add_route("POST", pattern, Access::changing, options.max_body_bytes, false);
    server_.Post(pattern,
                 [this, handler = std::move(handler)](const Request& request, Response& response) {
                     run(request, response, Access::changing, [&] { handler(request, response); });
                 });
}

namespace {

void send_too_large(Response& response, size_t max_body_bytes) {
    // The cap is shown in whole megabytes, rounded down and never below 1; for example, a 2.5 MB
    // cap shows as 2 MB and a 512 KB cap as 1 MB.
    const size_t megabytes = std::max<size_t>(1, max_body_bytes / kMegabyte);
    send_error_page(response, 413, "Upload too large",
                    "This upload is larger than Quorlin takes here (at most " +
                        std::to_string(megabytes) +
                        " MB). Nothing was changed. Go back and choose a smaller file, or fewer "
                        "files at once.");
}

// Reads a multipart body part by part: fields into memory (1 MB in all), files into new files
// of `folder`, stopping as soon as the body passes `max_body_bytes`.
struct UploadReader {
    UploadReader(const base::TemporaryFolder& folder, size_t max_body_bytes)
        : folder(folder), max_body_bytes(max_body_bytes) {}

    const base::TemporaryFolder& folder;
    size_t max_body_bytes;
    UploadForm form;
    uint64_t received = 0;
    uint64_t field_bytes = 0;
    bool too_large = false;
    bool write_failed = false;
    std::ofstream file;
    bool in_file = false;

    bool start_part(const httplib::MultipartFormData& part) {
        if (!finish_file()) return false;
        // A part with a file name goes to disk; any other part is a field, started empty here and
        // filled by receive.
        in_file = !part.filename.empty();
        if (!in_file) {
            form.fields.push_back({part.name, ""});
            return true;
        }
        // The browser's file name is kept as a text only; the temporary file has our own name.
        const std::filesystem::path path =
            folder.path() / ("upload-" + std::to_string(form.files.size()));
        form.files.push_back({part.name, part.filename, path, 0});
        file.open(path, std::ios::binary | std::ios::trunc);
        // An open failure is recorded and returning false stops the read; the caller then raises
        // it as a server failure.
        if (!file) write_failed = true;
        return !write_failed;
    }

    bool receive(const char* data, size_t length) {
        // received counts every byte of every part, fields and files together, against the route's
        // cap.
        received += length;
        if (received > max_body_bytes) {
            too_large = true;
            return false;
        }
        if (!in_file) {
            field_bytes += length;
            // Data that arrives with no field to hold it also stops the read, reported as too
            // large, as does field text beyond the default cap.
            if (field_bytes > kDefaultBodyBytes || form.fields.empty()) {
                too_large = true;
                return false;
            }
            form.fields.back().second.append(data, length);
            return true;
        }
        // File data goes straight to disk, so memory holds only the piece currently being
        // received.
        file.write(data, static_cast<std::streamsize>(length));
        form.files.back().size += length;
        if (!file) write_failed = true;
        return !write_failed;
    }

    bool finish_file() {
        // Called before each new part and once after the read, so the last file is closed even
        // when the read stopped early.
        if (!in_file) return true;
        in_file = false;
        file.close();
        // close flushes buffered data, and a failure there counts as a failed write just like one
        // during the writes.
        if (file.fail()) write_failed = true;
        return !write_failed;
    }
};

}  // namespace

void Router::post_upload(const std::string& pattern, UploadHandler handler, RouteOptions options) {
    add_route("POST", pattern, Access::changing, options.max_body_bytes, true);
    const size_t max_body_bytes = options.max_body_bytes;
    server_.Post(pattern, [this, handler = std::move(handler), max_body_bytes](
                              const Request& request, Response& response,
                              const httplib::ContentReader& read) {
        run(request, response, Access::changing, [&] {
            // Any other content type is answered 400 without the body being read.
            if (!request.is_multipart_form_data()) {
                send_error_page(response, 400, "Upload not received",
                                "Please choose the file with the form on the page.");
                return;
            }
            // The uploaded files are written inside this folder, whose lifetime ends when this
            // lambda returns, so the handler must finish with them before it returns.
            base::TemporaryFolder folder("quorlin-upload");
            UploadReader reader(folder, max_body_bytes);
            bool whole = read(
                [&](const httplib::MultipartFormData& part) { return reader.start_part(part); },
                [&](const char* data, size_t length) { return reader.receive(data, length); });
            // finish_file runs even after a failed read, and its result is combined with the
            // read's, so a failed final close also marks the upload as incomplete.
            whole = reader.finish_file() && whole;
            // too_large is checked first: stopping at the cap also makes the read return false,
            // and it must be answered as 413, not as a broken upload.
            if (reader.too_large) return send_too_large(response, max_body_bytes);
            if (reader.write_failed)
                throw std::runtime_error(
                    "The upload could not be saved to a temporary file (is the disk full?)");
            if (!whole) {
                send_error_page(response, 400, "Upload not received",
                                "The upload did not arrive whole. Nothing was changed; please "
                                "try again.");
                return;
            }
            // The handler sees the form only when every part arrived whole and was written.
            handler(request, reader.form, response);
        });
    });
}

const Router::Route* Router::find_route(const Request& request) const {
    // A HEAD request is answered by the GET route of its path, as the HTTP library does.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    // First match in registration order; regex_match needs the whole path to match the pattern,
    // not just part of it.
    for (const Route& route : routes_)
        if (route.method == method && std::regex_match(request.path, route.pattern)) return &route;
    return nullptr;
}

bool Router::refuse_early(const Request& request, Response& response) const {
    // The headers are set before any check, so refusals carry them as well.
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy", "frame-ancestors 'self'");
    response.set_header("Referrer-Policy", "same-origin");
    // The Host check comes first, for every path. The Host must be one of the three loopback names
    // with this server's port; a Host without a port, or any other name, is refused with 403.
    if (!host_allowed(request)) {
        log_info("Refused " + request_label(request) + ": Host \"" +
                 request.get_header_value("Host") + "\" is not served here");
        send_text(response, 403, "Forbidden: this address is not served here.");
        return true;
    }
    const Route* route = find_route(request);
    const bool reading_method = request.method == "GET" || request.method == "HEAD";
    // A path no route knows counts as reading for GET and HEAD and as changing for any other
    // method, so an unknown POST still meets the cross-site check.
    const Access access = route            ? route->access
                          : reading_method ? Access::reading
                                           : Access::changing;
    // A HEAD request for a route declared changing is refused with 405 and an Allow header naming
    // GET.
    if (request.method == "HEAD" && access == Access::changing) {
        // A HEAD request asks about a page; it must never do what the page's GET does.
        response.set_header("Allow", "GET");
        send_text(response, 405, "A HEAD request is not answered here; use GET.");
        return true;
    }
    if (access == Access::changing && cross_site(request)) {
        log_info("Refused " + request_label(request) + " from another site");
        send_text(response, 403,
                  "Forbidden: requests from other sites may not change anything here.");
        return true;
    }
    const std::optional<uint64_t> length = content_length(request);
    // A Content-Length that is not a plain unsigned number is refused before the body is read.
    if (!length) {
        send_text(response, 400, "Bad Request: the Content-Length is not a number.");
        return true;
    }
    const size_t cap = route ? route->max_body_bytes : kDefaultBodyBytes;
    // Chunked bodies are accepted only on streamed routes, where UploadReader counts the bytes as
    // they arrive and stops at the cap.
    if (is_chunked(request) && !(route && route->streamed)) {
        // Without a length the cap could only be checked by reading; forms from a browser always
        // carry one.
        send_text(response, 411, "Length Required: send the request with a Content-Length.");
        return true;
    }
    // The declared length is compared with the route's own cap, or with the default cap for
    // unknown paths; for example, 3 MB declared on a route capped at 2 MB is refused with 413
    // before any byte is read.
    if (*length > cap) {
        send_too_large(response, cap);
        return true;
    }
    return false;
}

bool Router::serves_get(const std::string& path) const {
    return std::ranges::any_of(routes_, [&](const Route& route) {
        return route.method == "GET" && std::regex_match(path, route.pattern);
    });
}

bool Router::host_allowed(const Request& request) const {
    std::string host = request.get_header_value("Host");
    std::string port = std::to_string(port_.load());
    // The names must match exactly, port included, and the port is read through the atomic each
    // time.
    return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

bool Router::cross_site(const Request& request) const {
    // A page on another port of 127.0.0.1 is the same site to a browser, yet not ours.
    const std::string fetch_site = request.get_header_value("Sec-Fetch-Site");
    // A browser's Sec-Fetch-Site of cross-site or same-site is refused; same-origin or none
    // passes, and so does a request without the header.
    if (base::iequals_ascii(fetch_site, "cross-site") ||
        base::iequals_ascii(fetch_site, "same-site"))
        return true;
    // A request that carries no Origin and was not refused by Sec-Fetch-Site, such as one from a
    // client that sends neither header, is taken as coming from this site.
    if (!request.has_header("Origin")) return false;
    std::string origin = request.get_header_value("Origin");
    std::string port = std::to_string(port_.load());
    // The Origin must be http with one of the loopback names and this port, exactly; an https
    // origin, another port, or an Origin of "null" counts as cross-site.
    return !(origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port ||
             origin == "http://[::1]:" + port);
}

void Router::run(const Request& request, Response& response, Access access,
                 const std::function<void()>& handler) {
    // Before hooks run for every routed request, ahead of the handler, in the order they were
    // added.
    for (const auto& hook : before_hooks_) {
        try {
            hook(request);
        } catch (const std::exception& error) {
            // Before hooks only refresh process-wide values; a failure never refuses a request.
            log_failure("before " + request_label(request), error.what());
        }
    }
    try {
        handler();
    } catch (const base::UserError& error) {
        // A refusal the user can act on is an answer, not a failure of the program; only a
        // server-side cause goes to the log.
        if (error.status >= 500) log_failure(request_label(request), error.what());
        send_error_page(response, error.status, error.title, error.what(), error.links);
    } catch (const std::exception& error) {
        log_failure(request_label(request), error.what());
        send_error_page(response, 500, kServerFailureTitle, kServerFailureMessage);
    }
    // After hooks run on every answer, error pages included, and are told the route's access so
    // they can tell reading from changing.
    for (const auto& hook : after_hooks_) {
        try {
            hook(request, response, access);
        } catch (const std::exception& error) {
            // After hooks decorate or schedule; the answer stands without them.
            log_failure("after " + request_label(request), error.what());
        }
    }
}

// ---- Reading an upload form ----

std::optional<std::string> UploadForm::field(const std::string& name) const {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

const UploadedFile* UploadForm::file(const std::string& name) const {
    // A file input sent empty has no file name and is skipped, so it counts as no file.
    for (const UploadedFile& uploaded : files)
        if (uploaded.field == name && !uploaded.filename.empty()) return &uploaded;
    return nullptr;
}

// ---- Reading a request ----

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A URL-encoded name or value: '+' is a space, %XX a byte; a '%' without two hex digits stays.
std::string form_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Every value of `name` in URL-encoded `text`, in the order sent. The HTTP library's own reader
// keeps a repeated name=value pair only once, which would turn "this bag twice" into "once".
void append_encoded_values(std::string_view text, const std::string& name,
                           std::vector<std::string>& values) {
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // Splits at '&' and skips empty pairs, such as the one in "a=1&&b=2"; a pair with no '='
        // gives an empty value.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        if (form_decode(pair.substr(0, equals)) != name) continue;
        values.push_back(equals == std::string_view::npos ? std::string()
                                                          : form_decode(pair.substr(equals + 1)));
    }
}

bool is_url_encoded_form(const Request& request) {
    const std::string type = request.get_header_value("Content-Type");
    // The media type is the part before any ';' parameters, compared without regard to case or
    // surrounding spaces.
    const std::string_view media = std::string_view(type).substr(0, type.find(';'));
    return base::iequals_ascii(base::trim(media), "application/x-www-form-urlencoded");
}

}  // namespace

std::vector<std::string> field_values(const Request& request, const std::string& name) {
    std::vector<std::string> values;
    // Non-file multipart parts come first, then values from a URL-encoded body, then values from
    // the query; for example, body "bag=1&bag=1" with query "?bag=2" gives 1, 1, 2.
    auto [begin, end] = request.files.equal_range(name);
    for (auto it = begin; it != end; ++it)
        if (it->second.filename.empty()) values.push_back(it->second.content);
    if (is_url_encoded_form(request)) append_encoded_values(request.body, name, values);
    const size_t query = request.target.find('?');
    if (query != std::string::npos)
        append_encoded_values(std::string_view(request.target).substr(query + 1), name, values);
    return values;
}

std::optional<std::string> field(const Request& request, const std::string& name) {
    // A multipart part of that name, file or not, wins; otherwise the first of field_values is
    // used, so a body value takes precedence over the query.
    if (request.has_file(name)) return request.get_file_value(name).content;
    std::vector<std::string> values = field_values(request, name);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

std::string field_or(const Request& request, const std::string& name, const std::string& fallback) {
    return field(request, name).value_or(fallback);
}

std::vector<httplib::MultipartFormData> uploads(const Request& request, const std::string& name) {
    std::vector<httplib::MultipartFormData> files;
    auto [begin, end] = request.files.equal_range(name);
    for (auto it = begin; it != end; ++it)
        if (!it->second.filename.empty()) files.push_back(it->second);
    return files;
}

std::string path_part(const Request& request, size_t index) {
    // Index 0 is the whole matched path and 1 onward are the pattern's groups; an index past the
    // last group gives an empty string.
    return index < request.matches.size() ? std::string(request.matches[index]) : std::string();
}

// ---- Rendering ----

namespace {

nlohmann::json with_globals(nlohmann::json view) {
    // A view that is not an object is replaced by an empty object, so the globals can always be
    // added; they overwrite any keys of the same name in the view.
    if (!view.is_object()) view = nlohmann::json::object();
    view["app_version"] = APP_VERSION;
    view["app_display_name"] = APP_DISPLAY_NAME;
    return view;
}

// Files in templates/partials/ are available to every template as {{> name}}.
void add_partials(kainjow::mustache::data& data) {
    std::error_code error;
    const fs::path folder = templates_folder() / "partials";
    // A missing or unreadable partials folder ends the loop quietly, and a read error during
    // iteration also stops it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".html") continue;
        // A partial that cannot be read is registered as empty, not skipped.
        std::string text = base::read_file(it->path()).value_or("");
        data.set(it->path().stem().string(), kainjow::mustache::partial{[text] { return text; }});
    }
}

std::string render(const std::string& template_text, nlohmann::json view) {
    kainjow::mustache::mustache engine{template_text};
    // The engine's state is checked after parsing and again after rendering, since errors found
    // while rendering are reported through the same state.
    if (!engine.is_valid()) throw std::runtime_error("Template error: " + engine.error_message());
    kainjow::mustache::data data = base::to_mustache(with_globals(std::move(view)));
    add_partials(data);
    std::string html = engine.render(data);
    if (!engine.is_valid()) throw std::runtime_error("Template error: " + engine.error_message());
    return html;
}

}  // namespace

std::string render_to_string(const std::string& template_text, nlohmann::json view) {
    return render(template_text, std::move(view));
}

namespace {

std::string template_text(const std::string& template_name) {
    // resolve_under_root yields nothing for a name outside the templates folder; that case and an
    // unreadable file are both reported as a missing template.
    auto path = base::resolve_under_root(templates_folder(), template_name);
    auto text = path ? base::read_file(*path) : std::nullopt;
    if (!text) throw std::runtime_error("The page template " + template_name + " is missing.");
    return std::move(*text);
}

}  // namespace

void render_page(Response& response, const std::string& template_name, nlohmann::json view,
                 int status) {
    render_inline(response, template_text(template_name), std::move(view), status);
}

void render_page_with_data(Response& response, const std::string& template_name,
                           nlohmann::json view, const std::string& element_id,
                           std::string_view data, int status) {
    const std::string page = render(template_text(template_name), std::move(view));
    // The marker must match the rendered template byte for byte, with type before id and double
    // quotes. The data goes right after it unchanged, so callers pass text prepared for a script
    // element, as script_json produces.
    const std::string marker = "<script type=\"application/json\" id=\"" + element_id + "\">";
    const size_t at = page.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("The page " + template_name + " has no element " + element_id +
                                 " for its data.");
    std::string body;
    body.reserve(page.size() + data.size());
    // The page up to the end of the marker, then the data, then the rest of the page; the size is
    // reserved once so the pieces are not copied again.
    body.append(page, 0, at + marker.size());
    body.append(data);
    body.append(page, at + marker.size());
    send_html(response, std::move(body), status);
}

std::string script_json(const nlohmann::json& value) {
    // Compact JSON with invalid UTF-8 replaced, then passed through json_for_script for placing
    // inside a script element.
    return base::json_for_script(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void render_inline(Response& response, const std::string& template_text, nlohmann::json view,
                   int status) {
    response.status = status;
    response.set_content(render(template_text, std::move(view)), "text/html; charset=utf-8");
}

void send_html(Response& response, std::string html, int status) {
    response.status = status;
    // The body is moved in and the content type set as a header, so large pages are not copied
    // again.
    response.body = std::move(html);
    response.set_header("Content-Type", "text/html; charset=utf-8");
}

void redirect(Response& response, const std::string& location) {
    // Only the status and Location are set; the body is left as it is.
    response.status = 302;
    response.set_header("Location", location);
}

void send_text(Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void send_json(Response& response, const nlohmann::json& value, int status) {
    response.status = status;
    response.set_content(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
}

void send_error_page(Response& response, int status, const std::string& title,
                     const std::string& message, const std::vector<base::PageLink>& links) {
    nlohmann::json view = {{"page_title", title},
                           {"title", title},
                           {"message", message},
                           {"links", nlohmann::json::array()}};
    for (const auto& link : links)
        view["links"].push_back({{"label", link.label}, {"href", link.href}});
    // When no links are given, one back to the start is offered, so the page always offers a way
    // on.
    if (view["links"].empty())
        view["links"].push_back({{"label", "Back to the start"}, {"href", "/"}});
    try {
        // Errors while rendering the error page fall back to plain text with the same status.
        render_page(response, "error_page.html", view, status);
    } catch (const std::exception&) {
        // Even without templates the user gets a readable answer.
        send_text(response, status, title + "\n\n" + message);
    }
}

// ---- Files ----

std::string content_type_for(const fs::path& file) {
    // The extension is compared without case, so "PHOTO.JPG" gets image/jpeg; an unknown extension
    // gets application/octet-stream.
    std::string extension = base::to_lower_ascii(file.extension().string());
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".map", "application/json"}};
    for (const auto& [known, type] : types)
        if (extension == known) return type;
    return "application/octet-stream";
}

namespace {

// Sends the open file `stream` of `size` bytes as the answer, a piece at a time: memory stays at
// one piece however large the file is (photos come from other people's packages).
void stream_answer(Response& response, std::shared_ptr<std::ifstream> stream, uint64_t size,
                   const std::string& content_type) {
    response.set_content_provider(
        static_cast<size_t>(size), content_type,
        [stream](size_t offset, size_t length, httplib::DataSink& sink) {
            // Each call reads at most 256 KB from the offset the library asks for; for a range
            // request that offset can start partway into the file.
            std::string buffer(std::min<size_t>(length, 256 * 1024), '\0');
            // clear() resets the fail state a previous short read left, which would otherwise make
            // seekg and read do nothing.
            stream->clear();
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            std::streamsize got = stream->gcount();
            // When nothing could be read, because the file shrank or failed, the answer ends
            // early.
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<size_t>(got));
        });
}

}  // namespace

void send_file(Response& response, const fs::path& path) {
    // The shared_ptr lets the content provider keep the stream open after this function returns,
    // for as long as the library calls it.
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // A file that cannot be opened or measured answers 404 with no body streamed.
    if (!*stream || error) {
        send_text(response, 404, "Not found");
        return;
    }
    // The status stays open: the HTTP library answers 206 to a request for a range.
    stream_answer(response, std::move(stream), size, content_type_for(path));
}

void send_file_under(Response& response, const fs::path& root, const std::string& relative) {
    auto path = base::resolve_under_root(root, relative);
    std::error_code error;
    if (!path || !fs::is_regular_file(*path, error)) {
        send_text(response, 404, "Not found");
        return;
    }
    send_file(response, *path);
}

void send_download(Response& response, const fs::path& file, const std::string& download_name,
                   bool remove_when_sent) {
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // The file is removed right after it is opened; on POSIX systems the open stream keeps reading
    // the contents until it is closed.
    if (remove_when_sent) fs::remove(file, error);
    if (!*stream || error) {
        send_text(response, 404, "Not found");
        return;
    }
    // The name goes into a header: keep it to characters that need no quoting.
    std::string name;
    for (char c : download_name) {
        // Every character outside letters, digits, '.', '_' and '-' becomes '_'; for example "My
        // bags (2).csv" becomes "My_bags__2_.csv".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        name += plain ? c : '_';
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    stream_answer(response, std::move(stream), size, content_type_for(file));
}

}  // namespace quorlin::web

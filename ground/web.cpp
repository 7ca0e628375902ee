#include "ground/web.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files.h"
#include "base/mustache_view.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/identity.h"

namespace quorlin::web {

namespace fs = std::filesystem;

// ---- Router ----

Router::Router(httplib::Server& server) : server_(server) {
    // Runs before routing, also for paths no route knows.
    server_.set_pre_routing_handler([this](const Request& request, Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Content-Security-Policy", "frame-ancestors 'self'");
        response.set_header("Referrer-Policy", "same-origin");
        // Answers only travel over the loopback interface, where compressing them saves nothing
        // and costs a great deal: the HTTP library compresses with Brotli's slowest setting,
        // seconds for the page of a large collection. Every request is served uncompressed.
        const_cast<Request&>(request).headers.erase("Accept-Encoding");
        if (!host_allowed(request)) {
            send_text(response, 403, "Forbidden: this address is not served here.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
        send_error_page(response, 500, "Something went wrong",
                        "Quorlin could not finish this request. Nothing else was changed.");
    });
}

void Router::get(const std::string& pattern, Access access, Handler handler) {
    get_patterns_.emplace_back(pattern);
    server_.Get(pattern, wrap(std::move(handler), access));
}

bool Router::serves_get(const std::string& path) const {
    return std::ranges::any_of(
        get_patterns_, [&](const std::regex& pattern) { return std::regex_match(path, pattern); });
}

void Router::post(const std::string& pattern, Handler handler) {
    server_.Post(pattern, wrap(std::move(handler), Access::changing));
}

bool Router::host_allowed(const Request& request) const {
    std::string host = request.get_header_value("Host");
    std::string port = std::to_string(port_.load());
    return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

bool Router::cross_site(const Request& request) const {
    if (base::iequals_ascii(request.get_header_value("Sec-Fetch-Site"), "cross-site")) return true;
    if (!request.has_header("Origin")) return false;
    std::string origin = request.get_header_value("Origin");
    std::string port = std::to_string(port_.load());
    return !(origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port ||
             origin == "http://[::1]:" + port);
}

httplib::Server::Handler Router::wrap(Handler handler, Access access) {
    return
        [this, handler = std::move(handler), access](const Request& request, Response& response) {
            if (access == Access::changing && cross_site(request)) {
                send_text(response, 403,
                          "Forbidden: requests from other sites may not change anything here.");
                return;
            }
            for (const auto& hook : before_hooks_) {
                try {
                    hook(request);
                } catch (const std::exception&) {
                    // Before hooks only refresh process-wide values; a failure never refuses a
                    // request.
                }
            }
            try {
                handler(request, response);
            } catch (const base::UserError& error) {
                send_error_page(response, error.status, error.title, error.what(), error.links);
            } catch (const std::exception&) {
                send_error_page(response, 500, "Something went wrong",
                                "Quorlin could not finish this request. Nothing else was changed.");
            }
            for (const auto& hook : after_hooks_) {
                try {
                    hook(request, response, access);
                } catch (const std::exception&) {
                    // After hooks decorate or schedule; the answer stands without them.
                }
            }
        };
}

// ---- Reading a request ----

std::optional<std::string> field(const Request& request, const std::string& name) {
    if (request.has_file(name)) return request.get_file_value(name).content;
    if (request.has_param(name)) return request.get_param_value(name);
    return std::nullopt;
}

std::string field_or(const Request& request, const std::string& name, const std::string& fallback) {
    return field(request, name).value_or(fallback);
}

std::vector<std::string> field_values(const Request& request, const std::string& name) {
    std::vector<std::string> values;
    auto [begin, end] = request.files.equal_range(name);
    for (auto it = begin; it != end; ++it)
        if (it->second.filename.empty()) values.push_back(it->second.content);
    size_t count = request.get_param_value_count(name);
    for (size_t i = 0; i < count; ++i) values.push_back(request.get_param_value(name, i));
    return values;
}

std::vector<httplib::MultipartFormData> uploads(const Request& request, const std::string& name) {
    std::vector<httplib::MultipartFormData> files;
    auto [begin, end] = request.files.equal_range(name);
    for (auto it = begin; it != end; ++it)
        if (!it->second.filename.empty()) files.push_back(it->second);
    return files;
}

std::string path_part(const Request& request, size_t index) {
    return index < request.matches.size() ? std::string(request.matches[index]) : std::string();
}

// ---- Rendering ----

namespace {

nlohmann::json with_globals(nlohmann::json view) {
    if (!view.is_object()) view = nlohmann::json::object();
    view["app_version"] = APP_VERSION;
    view["app_display_name"] = APP_DISPLAY_NAME;
    return view;
}

// Files in templates/partials/ are available to every template as {{> name}}.
void add_partials(kainjow::mustache::data& data) {
    std::error_code error;
    const fs::path folder = templates_folder() / "partials";
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".html") continue;
        std::string text = base::read_file(it->path()).value_or("");
        data.set(it->path().stem().string(), kainjow::mustache::partial{[text] { return text; }});
    }
}

std::string render(const std::string& template_text, nlohmann::json view) {
    kainjow::mustache::mustache engine{template_text};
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

void render_page(Response& response, const std::string& template_name, nlohmann::json view,
                 int status) {
    auto path = base::resolve_under_root(templates_folder(), template_name);
    auto text = path ? base::read_file(*path) : std::nullopt;
    if (!text) throw std::runtime_error("The page template " + template_name + " is missing.");
    render_inline(response, *text, std::move(view), status);
}

void render_inline(Response& response, const std::string& template_text, nlohmann::json view,
                   int status) {
    response.status = status;
    response.set_content(render(template_text, std::move(view)), "text/html; charset=utf-8");
}

void send_html(Response& response, std::string html, int status) {
    response.status = status;
    response.body = std::move(html);
    response.set_header("Content-Type", "text/html; charset=utf-8");
}

void redirect(Response& response, const std::string& location) {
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
    if (view["links"].empty())
        view["links"].push_back({{"label", "Back to the start"}, {"href", "/"}});
    try {
        render_page(response, "error_page.html", view, status);
    } catch (const std::exception&) {
        // Even without templates the user gets a readable answer.
        send_text(response, status, title + "\n\n" + message);
    }
}

// ---- Files ----

std::string content_type_for(const fs::path& file) {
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

void send_file_under(Response& response, const fs::path& root, const std::string& relative) {
    auto path = base::resolve_under_root(root, relative);
    std::error_code error;
    if (!path || !fs::is_regular_file(*path, error)) {
        send_text(response, 404, "Not found");
        return;
    }
    auto content = base::read_file(*path);
    if (!content) {
        send_text(response, 404, "Not found");
        return;
    }
    response.set_content(std::move(*content), content_type_for(*path));
}

void send_download(Response& response, const fs::path& file, const std::string& download_name,
                   bool remove_when_sent) {
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (remove_when_sent) fs::remove(file, error);
    if (!*stream || error) {
        send_text(response, 404, "Not found");
        return;
    }
    // The name goes into a header: keep it to characters that need no quoting.
    std::string name;
    for (char c : download_name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        name += plain ? c : '_';
    }
    response.status = 200;
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content_provider(
        static_cast<size_t>(size), content_type_for(file),
        [stream](size_t offset, size_t length, httplib::DataSink& sink) {
            std::string buffer(std::min<size_t>(length, 256 * 1024), '\0');
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            std::streamsize got = stream->gcount();
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<size_t>(got));
        });
}

}  // namespace quorlin::web

#pragma once
// How a route is registered, how a request is read and how a page is answered.
//
// Every route is registered as reading or changing. Changing routes (every route that is not a
// GET, and a GET that writes a file, switches the collection, opens something on the desktop or
// calls an online service) refuse cross-site requests, because any web page the user opens can
// send requests to this loopback server. Every route also states how large a request body it
// takes. The Host allow-list, the cross-site refusal and the body cap are decided from the
// request head alone, before a byte of the body is read; the security headers, the request
// hooks and the error boundary live here too, in one place, around every handler.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/user_error.h"

namespace quorlin::web {

using Request = httplib::Request;
using Response = httplib::Response;
using Handler = std::function<void(const Request&, Response&)>;

enum class Access { reading, changing };

inline constexpr size_t kMegabyte = size_t{1024} * 1024;
// Every form without files fits in this many bytes.
inline constexpr size_t kDefaultBodyBytes = kMegabyte;
// A form that carries photos: each photo may have up to 25 MB (the photo code says so on the
// page); this is the whole save, several photos together.
inline constexpr size_t kPhotoFormBytes = 100 * kMegabyte;

struct RouteOptions {
    // A request whose body is larger is answered 413 before its body is read.
    size_t max_body_bytes = kDefaultBodyBytes;
};

// A file of a streamed upload form, written to a temporary file while it arrived. The file is
// removed once the handler returns.
struct UploadedFile {
    std::string field;     // the form field it came in
    std::string filename;  // the name the browser sent: never a path
    std::filesystem::path path;
    uint64_t size = 0;
};

// A form whose files went to disk as they arrived (packages, collection files): never held whole
// in memory.
struct UploadForm {
    std::vector<std::pair<std::string, std::string>> fields;  // parts without a file name
    std::vector<UploadedFile> files;

    std::optional<std::string> field(const std::string& name) const;
    // The first file sent in `name`, if any.
    const UploadedFile* file(const std::string& name) const;
};
using UploadHandler = std::function<void(const Request&, const UploadForm&, Response&)>;

// Runs before every routed request; may not refuse it.
using BeforeHook = std::function<void(const Request&)>;
// Runs after every routed request, in registration order; may add to an HTML answer.
using AfterHook = std::function<void(const Request&, Response&, Access)>;

class Router {
  public:
    explicit Router(httplib::Server& server);

    void get(const std::string& pattern, Access access, Handler handler);
    // A changing route whose body (at most options.max_body_bytes) is read into the request.
    void post(const std::string& pattern, Handler handler, RouteOptions options = {});
    // A changing route whose uploaded files are streamed to temporary files, up to
    // options.max_body_bytes in all.
    void post_upload(const std::string& pattern, UploadHandler handler, RouteOptions options);

    void before_each(BeforeHook hook) { before_hooks_.push_back(std::move(hook)); }
    void after_each(AfterHook hook) { after_hooks_.push_back(std::move(hook)); }

    // The port the server listens on; the Host allow-list names it.
    void set_port(int port) { port_ = port; }
    int port() const { return port_; }

    // True when a GET route answers `path` (no query). Navigation asks this so that it never
    // links to a page this build does not serve. Read only after every route is registered.
    bool serves_get(const std::string& path) const;

  private:
    struct Route {
        std::string method;  // "GET" or "POST"
        std::regex pattern;
        Access access = Access::reading;
        size_t max_body_bytes = kDefaultBodyBytes;
        bool streamed = false;
    };

    void add_route(const std::string& method, const std::string& pattern, Access access,
                   size_t max_body_bytes, bool streamed);
    const Route* find_route(const Request& request) const;
    // Answers `response` and returns true when the request must not go on; decided from the
    // head alone, so the body is never read for a refused request.
    bool refuse_early(const Request& request, Response& response) const;
    bool host_allowed(const Request& request) const;
    bool cross_site(const Request& request) const;
    // The hooks and the error boundary around one handler.
    void run(const Request& request, Response& response, Access access,
             const std::function<void()>& handler);

    httplib::Server& server_;
    std::vector<Route> routes_;
    std::vector<BeforeHook> before_hooks_;
    std::vector<AfterHook> after_hooks_;
    std::atomic<int> port_{0};
};

// ---- Reading a request ----

// A form field (multipart part or URL-encoded) or query parameter, as sent.
std::optional<std::string> field(const Request& request, const std::string& name);
std::string field_or(const Request& request, const std::string& name,
                     const std::string& fallback = "");
// Every value of a field that may repeat, in the order sent: the form's (multipart or
// URL-encoded body) first, then the query's. A value sent twice arrives twice.
std::vector<std::string> field_values(const Request& request, const std::string& name);
// Uploaded files of a multipart field that carry a file name.
std::vector<httplib::MultipartFormData> uploads(const Request& request, const std::string& name);
// The capture group `index` of the route pattern.
std::string path_part(const Request& request, size_t index = 1);

// ---- Answering ----

// Renders templates/<name> with `view` plus the values every page receives.
void render_page(Response& response, const std::string& template_name, nlohmann::json view,
                 int status = 200);
// Renders templates/<name> and puts `data` into its element
// <script type="application/json" id="`element_id`">. `data` is JSON our own code wrote for a
// script element (base::json_for_script, base::append_script_json_string); it goes in as it is,
// because a large list passed through the template engine would be copied over and over.
void render_page_with_data(Response& response, const std::string& template_name,
                           nlohmann::json view, const std::string& element_id,
                           std::string_view data, int status = 200);
// `value` as JSON text for a <script type="application/json"> element of a page (bytes that are
// no UTF-8 replaced by U+FFFD, markup characters escaped by base::json_for_script).
std::string script_json(const nlohmann::json& value);
// Renders a template given as text, with the same values.
void render_inline(Response& response, const std::string& template_text, nlohmann::json view,
                   int status = 200);
std::string render_to_string(const std::string& template_text, nlohmann::json view);

// An HTML page our own code built, moved into the answer without a copy.
void send_html(Response& response, std::string html, int status = 200);
void redirect(Response& response, const std::string& location);
void send_text(Response& response, int status, const std::string& text);
void send_json(Response& response, const nlohmann::json& value, int status = 200);
// A finished error page for the user, with links onward.
void send_error_page(Response& response, int status, const std::string& title,
                     const std::string& message, const std::vector<base::PageLink>& links = {});

// Serves the file `relative` under `root` through the safe-path rule; 404 when it is missing or
// the path tries to leave `root`.
void send_file_under(Response& response, const std::filesystem::path& root,
                     const std::string& relative);
// Answers the file at `path` streamed from disk, never read whole into memory; 404 when it
// cannot be opened.
void send_file(Response& response, const std::filesystem::path& path);
std::string content_type_for(const std::filesystem::path& file);
// Answers `file` as a download named `download_name`, streamed from disk. With
// `remove_when_sent` the file is a temporary copy and goes once it is opened (the open file is
// still read to the end).
void send_download(Response& response, const std::filesystem::path& file,
                   const std::string& download_name, bool remove_when_sent = false);

}  // namespace quorlin::web

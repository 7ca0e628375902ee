#pragma once
// How a route is registered, how a request is read and how a page is answered.
//
// Every route is registered as reading or changing. Changing routes (every POST, and a GET that
// writes a file, switches the collection, opens something on the desktop or calls an online
// service) refuse cross-site requests, because any web page the user opens can send requests to
// this loopback server. The Host allow-list, the security headers, the request hooks and the
// error boundary all live here, in one place, around every handler.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/user_error.h"

namespace quorlin::web {

using Request = httplib::Request;
using Response = httplib::Response;
using Handler = std::function<void(const Request&, Response&)>;

enum class Access { reading, changing };

// Runs before every routed request; may not refuse it.
using BeforeHook = std::function<void(const Request&)>;
// Runs after every routed request, in registration order; may add to an HTML answer.
using AfterHook = std::function<void(const Request&, Response&, Access)>;

class Router {
  public:
    explicit Router(httplib::Server& server);

    void get(const std::string& pattern, Access access, Handler handler);
    void post(const std::string& pattern, Handler handler);

    void before_each(BeforeHook hook) { before_hooks_.push_back(std::move(hook)); }
    void after_each(AfterHook hook) { after_hooks_.push_back(std::move(hook)); }

    // The port the server listens on; the Host allow-list names it.
    void set_port(int port) { port_ = port; }
    int port() const { return port_; }

    // True when a GET route answers `path` (no query). Navigation asks this so that it never
    // links to a page this build does not serve. Read only after every route is registered.
    bool serves_get(const std::string& path) const;

  private:
    httplib::Server::Handler wrap(Handler handler, Access access);
    bool host_allowed(const Request& request) const;
    bool cross_site(const Request& request) const;

    httplib::Server& server_;
    std::vector<BeforeHook> before_hooks_;
    std::vector<AfterHook> after_hooks_;
    std::vector<std::regex> get_patterns_;
    std::atomic<int> port_{0};
};

// ---- Reading a request ----

// A form field (multipart part or URL-encoded) or query parameter, as sent.
std::optional<std::string> field(const Request& request, const std::string& name);
std::string field_or(const Request& request, const std::string& name,
                     const std::string& fallback = "");
// Every value of a field that may repeat (multipart parts first, then query/URL-encoded ones).
std::vector<std::string> field_values(const Request& request, const std::string& name);
// Uploaded files of a multipart field that carry a file name.
std::vector<httplib::MultipartFormData> uploads(const Request& request, const std::string& name);
// The capture group `index` of the route pattern.
std::string path_part(const Request& request, size_t index = 1);

// ---- Answering ----

// Renders templates/<name> with `view` plus the values every page receives.
void render_page(Response& response, const std::string& template_name, nlohmann::json view,
                 int status = 200);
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
std::string content_type_for(const std::filesystem::path& file);
// Answers `file` as a download named `download_name`, streamed from disk. With
// `remove_when_sent` the file is a temporary copy and goes once it is opened (the open file is
// still read to the end).
void send_download(Response& response, const std::filesystem::path& file,
                   const std::string& download_name, bool remove_when_sent = false);

}  // namespace quorlin::web

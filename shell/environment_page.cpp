// The service environment page: switches every web link and service endpoint of the program
// between the live website and a local development server.

#include "base/text.h"
#include "shell/app.h"
#include "ground/service_urls.h"
#include "ground/settings.h"

namespace quorlin {

namespace {

// Inline template of the environment page: a form that posts the chosen key back to this same
// address, one card per environment, and two outbound links built from the current base URL. The
// current flag of each entry does two jobs: it marks that entry's option as selected and adds the
// current class and badge to its card.
constexpr const char* kEnvironmentPage = R"HTML({{> page_start}}
<main class="page narrow">
  <h1>Orvane Web Environment</h1>
  <p class="lead">This page switches the desktop program's web links and service endpoints between
    Production and Local Dev.</p>
  <p>Current: <strong>{{current_label}}</strong> <code>{{current_base_url}}</code></p>
  {{#message}}<div class="message {{message_class}}" role="status">{{message}}</div>{{/message}}
  <form method="post" action="/orvane-web-environment" enctype="multipart/form-data" class="card form">
    <label for="orvane_web_environment">Selected Orvane Web Environment</label>
    <select id="orvane_web_environment" name="orvane_web_environment">
      {{#environments}}<option value="{{key}}"{{#current}} selected{{/current}}>{{label}} - {{base_url}}</option>{{/environments}}
    </select>
    <div class="actions">
      <button type="submit" class="button primary">Save Environment</button>
      <a class="button" href="/tools-hub">Back to Settings &amp; Maintenance</a>
    </div>
  </form>
  <div class="cards">
    {{#environments}}
    <section class="card environment{{#current}} current{{/current}}">
      <h2>{{label}}{{#current}} <span class="badge">Current</span>{{/current}}</h2>
      <p><code>{{base_url}}</code></p>
      <p>{{description}}</p>
    </section>
    {{/environments}}
  </div>
  <div class="message warning">Local Dev needs the local Orvane web application running on this
    computer. Select Production again before normal tester use or before packaging a release.</div>
  <p class="links">
    <a href="{{current_base_url}}/owner/taxonomy" target="_blank" rel="noopener">Open Owner Taxonomy</a>
    <a href="{{current_base_url}}/owner/dashboard" target="_blank" rel="noopener">Open Owner Dashboard</a>
    <a href="/">Dashboard</a>
  </p>
</main>
{{> page_end}})HTML";

// Renders the page for both routes. message and message_class are the status line and its style
// class; the GET passes both empty.
void render_environment_page(web::Response& response, const std::string& message,
                             const std::string& message_class) {
    const std::string current = get_orvane_web_environment();
    // The base URL shown and used for the links comes from service_urls(), not from the matching
    // option's base_url, so it follows the active service configuration.
    const std::string base_url = service_urls().base_url;
    nlohmann::json environments = nlohmann::json::array();
    std::string current_label;
    // Builds one JSON entry per option. current_label stays empty when the stored key matches none
    // of the options.
    for (const auto& environment : orvane_web_environment_options()) {
        bool is_current = environment.key == current;
        if (is_current) current_label = environment.label;
        environments.push_back({{"key", environment.key},
                                {"label", environment.label},
                                {"base_url", environment.base_url},
                                {"description", environment.description},
                                {"current", is_current}});
    }
    web::render_inline(response, kEnvironmentPage,
                       {{"page_title", "Orvane Web Environment"},
                        {"current_label", current_label},
                        {"current_base_url", base_url},
                        {"environments", environments},
                        {"message", message},
                        {"message_class", message_class}});
}

}  // namespace

// Registers the environment page. GET shows it; POST stores the choice and renders the page again
// with a result message rather than redirecting.
void register_shell_routes(web::Router& router) {
    router.get("/orvane-web-environment", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   // The runtime configuration is refreshed first, so the current key and base URL
                   // read while rendering come after that refresh.
                   refresh_orvane_web_runtime_config();
                   render_environment_page(response, "", "");
               });
    router.post("/orvane-web-environment", [](const web::Request& request,
                                              web::Response& response) {
        // A request without the field falls back to the production key.
        std::string wanted = web::field_or(request, "orvane_web_environment", "production");
        EnvironmentChange change = set_orvane_web_environment(wanted);
        // When the settings file cannot be written, the page is rendered again with a
        // danger-styled message and the handler stops there.
        if (!change.ok) {
            render_environment_page(response,
                                    "Could not update Orvane Web environment: the settings file "
                                    "could not be written.",
                                    "danger");
            return;
        }
        // The label is looked up from the requested key, while the base URL in the success message
        // comes from the change result.
        ServiceEnvironment chosen = orvane_web_environment_info(wanted);
        render_environment_page(
            response,
            "Orvane Web environment updated to " + chosen.label + " (" + change.base_url + ").",
            "success");
    });
}

}  // namespace quorlin

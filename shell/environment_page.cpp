// The service environment page: switches every web link and service endpoint of the program
// between the live website and a local development server.

#include "base/text.h"
#include "ground/log.h"
#include "ground/service_urls.h"
#include "ground/settings.h"
#include "shell/app.h"

namespace quorlin {

namespace {

void render_environment_page(web::Response& response, const std::string& message,
                             const std::string& message_class) {
    const std::string current = get_orvane_web_environment();
    const std::string base_url = service_urls().base_url;
    nlohmann::json environments = nlohmann::json::array();
    std::string current_label;
    for (const auto& environment : orvane_web_environment_options()) {
        bool is_current = environment.key == current;
        if (is_current) current_label = environment.label;
        environments.push_back({{"key", environment.key},
                                {"label", environment.label},
                                {"base_url", environment.base_url},
                                {"description", environment.description},
                                {"current", is_current}});
    }
    web::render_page(response, "orvane_web_environment.html",
                     {{"page_title", "Orvane Web Environment"},
                      {"current_label", current_label},
                      {"current_base_url", base_url},
                      {"environments", environments},
                      {"message", message},
                      {"message_class", message_class}});
}

}  // namespace

void register_shell_routes(web::Router& router) {
    router.get("/orvane-web-environment", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   refresh_orvane_web_runtime_config();
                   render_environment_page(response, "", "");
               });
    router.post("/orvane-web-environment", [](const web::Request& request,
                                              web::Response& response) {
        std::string wanted = web::field_or(request, "orvane_web_environment", "production");
        EnvironmentChange change = set_orvane_web_environment(wanted);
        if (!change.ok) {
            log_failure("POST /orvane-web-environment", change.error);
            render_environment_page(
                response, "Could not update Orvane Web environment: " + change.error, "danger");
            return;
        }
        ServiceEnvironment chosen = orvane_web_environment_info(wanted);
        render_environment_page(
            response,
            "Orvane Web environment updated to " + chosen.label + " (" + change.base_url + ").",
            "success");
    });
}

}  // namespace quorlin

#include "shell/app.h"

#include "catalogue/catalogue_routes.h"
#include "collections/backup_routes.h"
#include "collections/collections_routes.h"
#include "demo/demo_collection.h"
#include "facebook_sales/facebook_sales_routes.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "ground/log.h"
#include "ground/service_urls.h"
#include "ground/settings.h"
#include "inventory/inventory_routes.h"
#include "linking/linking_routes.h"
#include "online_catalogue/online_catalogue_routes.h"
#include "sales_images/sales_image_routes.h"
#include "seller/seller_routes.h"
#include "shell/hub_pages.h"
#include "shell/navigation.h"
#include "store/backups.h"
#include "store/legacy_store.h"
#include "store/schema.h"

namespace quorlin {

namespace {

void register_hooks(web::Router& router, std::shared_ptr<const RouteIndex> routes) {
    router.before_each([](const web::Request&) {
        try {
            refresh_orvane_web_runtime_config();
        } catch (const std::exception& error) {
            log_failure("reading the service environment from the settings", error.what());
            apply_orvane_web_base_url(production_base_url());
        }
    });
    // After each request, in this order: the navigation drawer (and an action's flash message)
    // is added to HTML answers, then a successful change on a collection path queues a
    // background publication (which plugs in here when it is built).
    router.after_each([routes](const web::Request& request, web::Response& response, web::Access) {
        add_navigation(request, response, *routes);
    });
}

// What an error status means to the user, for answers that have no text of their own.
std::pair<const char*, const char*> error_wording(int status) {
    switch (status) {
        case 404:
            return {"Page not found",
                    "There is no page at this address. It may have moved, or the link was "
                    "mistyped."};
        case 400:
            return {"Request not understood",
                    "Quorlin could not read this request. Nothing was changed."};
        case 413:
            return {"Too large",
                    "This upload is larger than Quorlin accepts. Nothing was changed."};
        default:
            return {"Something went wrong",
                    "Quorlin could not finish this request. Nothing else was changed."};
    }
}

// Addresses no route knows, and errors the HTTP library answers by itself, get a finished page
// in the program's style with the drawer, never an empty answer.
void register_error_pages(httplib::Server& server, std::shared_ptr<const RouteIndex> routes) {
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [routes](const web::Request& request, web::Response& response) {
            if (!response.body.empty() || response.content_provider_)
                return httplib::Server::HandlerResponse::Unhandled;
            auto [title, message] = error_wording(response.status);
            web::send_error_page(
                response, response.status, title, message,
                {{"Back to the inventory", "/collection"}, {"Help Center", "/help-hub"}});
            add_navigation(request, response, *routes);
            return httplib::Server::HandlerResponse::Handled;
        }));
}

void register_static_routes(web::Router& router) {
    // Registered first: routes match in registration order.
    router.get(R"(/static/vendor/(.+))", web::Access::reading,
               [](const web::Request& request, web::Response& response) {
                   web::send_file_under(response, vendor_folder(), web::path_part(request));
               });
    router.get(R"(/static/(.+))", web::Access::reading,
               [](const web::Request& request, web::Response& response) {
                   web::send_file_under(response, static_folder(), web::path_part(request));
               });
    router.get("/favicon.ico", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   web::send_file_under(response, static_folder(), "favicon.svg");
               });
}

}  // namespace

void load_program() {
    legacy_store::load();
    ensure_pro_data_folder();
    create_data_folders();
    open_log_file(logs_folder());
    apply_orvane_web_base_url(production_base_url());
}

void prepare_active_collection() {
    Collection collection = active_collection();
    try {
        init_database(collection);
    } catch (const std::exception& error) {
        // The pages that need the collection show what is wrong and lead to the manager.
        log_failure("opening the active collection at start-up", error.what());
    }
    auto_backup_database_on_startup(collection);
}

QuorlinServer::QuorlinServer() : router_(server_), routes_(std::make_shared<RouteIndex>(router_)) {
    register_hooks(router_, routes_);
    register_error_pages(server_, routes_);
    register_static_routes(router_);
    register_shell_routes(router_);
    register_hub_routes(router_, routes_);
    register_backup_routes(router_);
    register_inventory_routes(router_);
    register_collections_routes(router_);
    register_catalogue_routes(router_);
    register_online_catalogue_routes(router_);
    register_linking_routes(router_);
    register_seller_routes(router_);
    register_facebook_sales_routes(router_);
    register_sales_images_routes(router_);
    register_demo_routes(router_);
}

int QuorlinServer::bind(int port) {
    int bound = server_.bind_port(QUORLIN_LOCAL_HOST, port);
    if (bound > 0) router_.set_port(bound);
    return bound;
}

bool QuorlinServer::listen() {
    return server_.serve();
}

void QuorlinServer::stop() {
    server_.stop();
}

}  // namespace quorlin

#include "shell/app.h"

#include "catalogue/catalogue_routes.h"
#include "collections/collections_routes.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "ground/log.h"
#include "ground/service_urls.h"
#include "ground/settings.h"
#include "inventory/inventory_routes.h"
#include "seller/seller_routes.h"
#include "store/backups.h"
#include "store/legacy_store.h"
#include "store/schema.h"
#include "store/store_routes.h"

namespace quorlin {

namespace {

void register_hooks(web::Router& router) {
    router.before_each([](const web::Request&) {
        try {
            refresh_orvane_web_runtime_config();
        } catch (const std::exception& error) {
            log_failure("reading the service environment from the settings", error.what());
            apply_orvane_web_base_url(production_base_url());
        }
    });
    // After each request, in this order: the navigation drawer is injected into HTML answers,
    // then a successful change on a collection path queues a background publication. Both plug
    // in here when they are built.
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

QuorlinServer::QuorlinServer() : router_(server_) {
    register_hooks(router_);
    register_static_routes(router_);
    register_shell_routes(router_);
    register_store_routes(router_);
    register_inventory_routes(router_);
    register_collections_routes(router_);
    register_catalogue_routes(router_);
    register_seller_routes(router_);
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

#include "shell/app.h"

#include "collections/collections_routes.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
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

constexpr size_t kRequestThreads = 16;
// Uploads of collection files and packages are the largest requests.
constexpr size_t kMaxRequestBytes = size_t{1} << 30;

void register_hooks(web::Router& router) {
    router.before_each([](const web::Request&) {
        try {
            refresh_orvane_web_runtime_config();
        } catch (const std::exception&) {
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
    apply_orvane_web_base_url(production_base_url());
}

void prepare_active_collection() {
    try {
        init_database();
    } catch (const std::exception&) {
        // The pages that need the collection show what is wrong and lead to the manager.
    }
    auto_backup_database_on_startup();
}

QuorlinServer::QuorlinServer() : router_(server_) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
    server_.set_payload_max_length(kMaxRequestBytes);
    server_.set_keep_alive_timeout(2);
    register_hooks(router_);
    register_static_routes(router_);
    register_shell_routes(router_);
    register_store_routes(router_);
    register_inventory_routes(router_);
    register_collections_routes(router_);
    register_seller_routes(router_);
}

int QuorlinServer::bind(int port) {
    int bound = port == 0 ? server_.bind_to_any_port(QUORLIN_LOCAL_HOST)
                          : (server_.bind_to_port(QUORLIN_LOCAL_HOST, port) ? port : -1);
    if (bound > 0) router_.set_port(bound);
    return bound;
}

bool QuorlinServer::listen() {
    return server_.listen_after_bind();
}

void QuorlinServer::stop() {
    server_.stop();
}

}  // namespace quorlin

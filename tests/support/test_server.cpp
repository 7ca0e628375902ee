/*
 * Starts the real server on a port the system picks and serves it on its own thread. The
 * constructor returns only once a static file answers. Every request goes through a new client
 * with fixed timeouts.
 */
#include "tests/support/test_server.h"

#include <chrono>

namespace quorlin::testing {

TestServer::TestServer() {
    load_program();
    prepare_active_collection();
    server_ = std::make_unique<QuorlinServer>();
    // Binding port 0 lets the system choose a free port; zero or less means no port was bound.
    port_ = server_->bind(0);
    if (port_ <= 0) throw std::runtime_error("could not bind a test port");
    thread_ = std::thread([this] { server_->listen(); });
    // Wait until the server answers.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (client().Get("/static/favicon.svg")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("test server did not start");
}

TestServer::~TestServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

httplib::Client TestServer::client() const {
    // A new client per call, so no connection or state carries over between requests.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(60);
    return client;
}

httplib::Result TestServer::get(const std::string& path) const {
    return client().Get(path);
}

httplib::Result TestServer::post(const std::string& path,
                                 const httplib::MultipartFormDataItems& fields,
                                 const httplib::Headers& headers) const {
    return client().Post(path, headers, fields);
}

}  // namespace quorlin::testing

#pragma once
// The program: loading, start-up, and the server with every route registered.

#include <httplib.h>

#include <memory>

#include "ground/web.h"
#include "ground/web_server.h"
#include "shell/navigation.h"

namespace quorlin {

// Everything that happens before anything is served, in order: the legacy store's folders, the
// one-time seeding of the data folder, every folder of the data folder, the service addresses.
void load_program();

// Start-up work on the active collection: the ensure step and the startup backup. A damaged
// collection never stops the program; its pages explain the problem instead.
void prepare_active_collection();

// The HTTP server with the hooks and every subsystem's routes registered.
class QuorlinServer {
  public:
    QuorlinServer();
    // Binds to 127.0.0.1 on `port` (0 picks a free one); the bound port, or -1.
    int bind(int port);
    // Serves until stop(); false when serving failed.
    bool listen();
    void stop();

  private:
    web::Server server_;
    web::Router router_;
    std::shared_ptr<RouteIndex> routes_;
};

// Registers the shell's own pages.
void register_shell_routes(web::Router& router);

}  // namespace quorlin

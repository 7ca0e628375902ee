#pragma once
// The HTTP server's connections: how a connection gets to the request threads and how long it
// may take to say what it wants.
//
// The HTTP library gives every accepted connection a request thread at once, and the thread then
// waits for the request to arrive. A handful of connections that send their head slowly, or a
// few hundred that send nothing, would hold every thread and starve the user's own browser. Here
// an accepted connection first waits in one gate thread, without a request thread, until its
// whole request head (request line and headers) has arrived; only then does a request thread
// take it. A connection whose head does not arrive whole within a deadline is closed. Each
// connection carries one request: an idle connection kept open for a next request would wait
// nowhere but in a request thread.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorlin::web {

struct ConnectionLimits {
    size_t request_threads = 16;
    // The whole request head must arrive within this time of the connection being accepted.
    std::chrono::milliseconds head_deadline{10'000};
    // A longer head is refused (431) without being read.
    size_t max_head_bytes = 64 * 1024;
    // Connections waiting for their head; past this the one that has waited longest is closed.
    size_t max_waiting_connections = 4096;
    // Reading the body and writing the answer: this long without progress ends the request.
    std::chrono::milliseconds io_timeout{10'000};
    // After an answer given before the body was read (a refusal), the rest of the body is read
    // and dropped while it keeps coming, for at most this long, so the client can read the
    // answer instead of a reset.
    std::chrono::milliseconds discard_window{5'000};
    // The clock head deadlines are kept by; empty for the steady clock. Tests give a clock they
    // move by hand. The gate reads it at least once a second.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class Server : public httplib::Server {
  public:
    explicit Server(ConnectionLimits limits = {});
    // Stop serving (stop(), and the thread in serve() joined) before this runs.
    ~Server() override;

    // Serves until stop(); returns once every request under way has been answered, so the
    // routes' handlers (and what they use) may go away after it.
    bool serve();

    // Binds to `host` on `port` (0 picks a free one) with a listen queue long enough for a burst
    // of connections; the bound port, or -1.
    int bind_port(const std::string& host, int port);

  private:
    class HeadGate;

    // Called by the HTTP library's accept loop for each new connection: hands it to the gate.
    bool process_and_close_socket(socket_t sock) override;
    // On a request thread: reads, answers and closes one connection whose head has arrived.
    void serve(socket_t sock);
    // Closes the waiting connections and waits for the request threads; once.
    void finish();

    ConnectionLimits limits_;
    std::once_flag finished_;
    std::unique_ptr<httplib::ThreadPool> request_threads_;
    std::unique_ptr<HeadGate> gate_;
};

}  // namespace quorlin::web

/*
 * Decides what a packaged macOS launch does, and probes a local TCP port. handle_packaged_launch
 * only calls through the injected LaunchActions: it probes, maybe starts the server, then polls
 * the probe, the sleep and the clock until the server answers or the time runs out. probe_tcp_port
 * is the kind of readiness check those actions wrap.
 */
#include "shell/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ground/identity.h"

namespace quorlin {

bool is_packaged_server(const LaunchFacts& facts) {
    return facts.is_macos && facts.is_packaged &&
           std::ranges::find(facts.arguments, MACOS_SERVER_ARGUMENT) != facts.arguments.end();
}

bool handle_packaged_launch(const LaunchFacts& facts, const LaunchActions& actions) {
    using namespace std::chrono_literals;
    if (!facts.is_macos || !facts.is_packaged) return false;
    // The server child is started with the server argument, so it takes the normal start-up path
    // instead of launching yet another copy.
    if (is_packaged_server(facts)) return false;

    if (!actions.server_running()) {
        // The start result is ignored; readiness is then polled every 150 ms for at most 15 s.
        actions.start_server();
        // A server that never becomes ready is not reported: the browser shows the failure.
        const auto deadline = actions.now() + 15s;
        while (!actions.server_running() && actions.now() < deadline) actions.sleep(150ms);
    }
    actions.open_browser();
    return true;
}

bool probe_tcp_port(const std::string& host, int port, std::chrono::milliseconds timeout) {
    // Non-blocking, so connect returns EINPROGRESS and the wait is bounded by poll's timeout
    // rather than the system's connect timeout.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = false;
    // A host that is not a dotted IPv4 literal fails inet_pton, and the probe reports false
    // without connecting.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) {
        int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                // POLLOUT only says the attempt finished; SO_ERROR says whether it was accepted. A
                // poll result of 0 (timed out) or -1 leaves connected false.
                connected =
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
    }
    ::close(fd);
    return connected;
}

}  // namespace quorlin

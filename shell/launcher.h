#pragma once
// The packaged macOS launcher: a second launch of the application must not start a second
// server, only open the browser on the one already running. The decision is a plain function of
// the platform facts, the arguments and a port probe, so it is tested on any platform.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorlin {

struct LaunchFacts {
    bool is_macos = false;
    bool is_packaged = false;  // running from inside an application bundle
    std::vector<std::string> arguments;
};

struct LaunchActions {
    std::function<bool()> server_running;  // the readiness probe
    std::function<bool()> start_server;  // this executable again with the server argument, detached
    std::function<void()> open_browser;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// True when the launch was handled here and the process should exit with status 0.
bool handle_packaged_launch(const LaunchFacts& facts, const LaunchActions& actions);

// True when this process is the packaged macOS server, which never opens a browser itself.
bool is_packaged_server(const LaunchFacts& facts);

// Opens a TCP connection to host:port within `timeout`; true when something accepted it.
bool probe_tcp_port(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace quorlin

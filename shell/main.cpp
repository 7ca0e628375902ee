// quorlin [--port N] [--no-browser]
//
// Starts the local server on 127.0.0.1 and opens the user's browser on it.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/images.h"
#include "base/process.h"
#include "ground/desktop.h"
#include "ground/identity.h"
#include "ground/log.h"
#include "shell/app.h"
#include "shell/launcher.h"

namespace {

// The port defaults to the fixed local port; arguments keeps every word given, including a port's
// value.
struct CommandLine {
    int port = quorlin::QUORLIN_LOCAL_PORT;
    bool open_browser = true;
    std::vector<std::string> arguments;
};

// Accepts only --no-browser, --port with a value in 1..65535, and the server argument. Anything
// else fails, and so does a trailing --port with no value, because it falls through to the last
// test.
bool parse_command_line(int argc, char** argv, CommandLine& command_line) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Every word is recorded before it is checked, so launch_facts can later find the server
        // argument among them.
        command_line.arguments.push_back(argument);
        if (argument == "--no-browser") {
            command_line.open_browser = false;
        } else if (argument == "--port" && i + 1 < argc) {
            command_line.arguments.push_back(argv[++i]);
            try {
                command_line.port = std::stoi(argv[i]);
            } catch (const std::exception&) {
                return false;
            }
            if (command_line.port < 1 || command_line.port > 65535) return false;
        } else if (argument != quorlin::MACOS_SERVER_ARGUMENT) {
            return false;
        }
    }
    return true;
}

std::string executable_path() {
    char buffer[4096];
    // readlink writes no terminator, so the returned length bounds the string; a failure gives an
    // empty path.
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

quorlin::LaunchFacts launch_facts(const CommandLine& command_line) {
    quorlin::LaunchFacts facts;
#if defined(__APPLE__)
    facts.is_macos = true;
    // Packaged means the executable's path lies inside an application bundle's Contents/MacOS
    // folder.
    facts.is_packaged = executable_path().find(".app/Contents/MacOS/") != std::string::npos;
#endif
    facts.arguments = command_line.arguments;
    return facts;
}

quorlin::LaunchActions launch_actions() {
    using namespace std::chrono_literals;
    // The lambdas are positional and must follow the field order of LaunchActions: server_running,
    // start_server, open_browser, sleep, now.
    return {
        [] { return quorlin::probe_tcp_port("127.0.0.1", quorlin::QUORLIN_LOCAL_PORT, 350ms); },
        [] {
            return base::start_detached({executable_path(), quorlin::MACOS_SERVER_ARGUMENT});
        },
        [] { quorlin::open_on_desktop(quorlin::QUORLIN_LOCAL_URL); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        [] { return std::chrono::steady_clock::now(); },
    };
}

// Every connection waiting for its request holds an open file. With the usual soft limit of
// 1,024, a few hundred idle connections would keep new ones from being accepted at all.
void raise_open_file_limit() {
    // The soft limit is only raised, never lowered, and the hard limit caps it. For example, a
    // soft limit of 1,024 with a hard limit of 4,096 becomes 4,096. Failures are ignored.
    constexpr rlim_t kWanted = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
    limit.rlim_cur = std::min(kWanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command_line;
    if (!parse_command_line(argc, argv, command_line)) {
        std::fprintf(stderr, "usage: quorlin [--port N] [--no-browser]\n");
        return 2;
    }

    quorlin::load_program();
    // Once, on the main thread, before any request can bring a picture.
    base::prepare_image_library();
    quorlin::LaunchFacts facts = launch_facts(command_line);
    // Status 0 here means this process only woke or started the packaged server and opened the
    // browser.
    if (quorlin::handle_packaged_launch(facts, launch_actions())) return 0;

    quorlin::prepare_active_collection();
    raise_open_file_limit();

    quorlin::QuorlinServer server;
    // A negative result is failure. Otherwise the returned port is the one printed and opened
    // below.
    int port = server.bind(command_line.port);
    if (port < 0) {
        quorlin::log_failure("start-up", "Quorlin could not listen on 127.0.0.1:" +
                                             std::to_string(command_line.port) +
                                             " (is it already running?)");
        return 1;
    }
    // The packaged server never opens a browser, because the launcher that started it already
    // does.
    if (command_line.open_browser && !quorlin::is_packaged_server(facts)) {
        std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
        // The thread is detached and outlives this block, so the address is captured by value. The
        // 1.5 s pause gives listen below time to start.
        std::thread([address] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            quorlin::open_on_desktop(address);
        }).detach();
    }
    std::printf("Quorlin %s is running at http://127.0.0.1:%d/\n", quorlin::APP_VERSION, port);
    std::fflush(stdout);
    quorlin::log_info(std::string("Quorlin ") + quorlin::APP_VERSION +
                      " serving 127.0.0.1:" + std::to_string(port));
    // listen blocks for the life of the server; its result becomes the exit status.
    return server.listen() ? 0 : 1;
}

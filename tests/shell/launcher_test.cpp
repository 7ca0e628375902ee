/*
 * Tests the packaged launcher's choice of whether to take over a launch, using FakeMachine, whose
 * callbacks count probes, server starts and browser openings, and whose clock moves only by the
 * pauses the launcher asks for, so no real time passes. The decision test runs a table of platform
 * facts and server readiness and checks what each case did. The second test probes a real loopback
 * listener while it is open and again after it is closed.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/launcher.h"

using namespace quorlin;
using namespace std::chrono_literals;

namespace {

// A scripted machine: a clock that moves only when the launcher sleeps, and a server that
// becomes ready after a number of probes (or never).
struct FakeMachine {
    // With 3, probes 1 to 3 fail and the fourth succeeds.
    int probes_until_ready = 0;  // -1: never
    int probes = 0;
    int servers_started = 0;
    int browsers_opened = 0;
    // Starts at the epoch, so time_since_epoch is the total time the launcher slept.
    std::chrono::steady_clock::time_point clock{};

    // Callbacks in order: probe, start the server (always reported as started), open the browser,
    // sleep by advancing the clock, and read the clock.
    LaunchActions actions() {
        return {[this] {
                    ++probes;
                    return probes_until_ready >= 0 && probes > probes_until_ready;
                },
                [this] { return ++servers_started, true; }, [this] { ++browsers_opened; },
                [this](std::chrono::milliseconds pause) { clock += pause; },
                [this] { return clock; }};
    }
};

}  // namespace

TEST(PackagedLauncher, DecidesFromThePlatformAndTheRunningServer) {
    struct Case {
        const char* name;
        LaunchFacts facts;
        int probes_until_ready;
        bool handled;
        int servers_started;
        int browsers_opened;
    };
    // Facts per case: macOS, packaged, then the process arguments, as the case names show.
    const Case cases[] = {
        {"not macOS", {false, true, {}}, 0, false, 0, 0},
        {"macOS, not packaged", {true, false, {}}, 0, false, 0, 0},
        {"the server process itself", {true, true, {"--quorlin-server"}}, 0, false, 0, 0},
        {"second launch while serving", {true, true, {}}, 0, true, 0, 1},
        {"first launch", {true, true, {}}, 3, true, 1, 1},
        {"server never ready", {true, true, {}}, -1, true, 1, 1},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.probes_until_ready = c.probes_until_ready;
        EXPECT_EQ(handle_packaged_launch(c.facts, machine.actions()), c.handled) << c.name;
        EXPECT_EQ(machine.servers_started, c.servers_started) << c.name;
        EXPECT_EQ(machine.browsers_opened, c.browsers_opened) << c.name;
        if (c.probes_until_ready < 0) {
            // Probed every 0.15 s for 15 s, then once more; never longer.
            EXPECT_GE(machine.clock.time_since_epoch(), 15s);
            EXPECT_LT(machine.clock.time_since_epoch(), 15s + 150ms + 1ms);
            // At 150 ms per pause, 15 s gives 100 probes between the first and the final one.
            EXPECT_EQ(machine.probes, 1 + 100 + 1);
        }
    }
    // The server flag counts only when both the macOS and packaged facts hold.
    EXPECT_TRUE(is_packaged_server({true, true, {"--quorlin-server"}}));
    EXPECT_FALSE(is_packaged_server({false, false, {"--quorlin-server"}}));
}

TEST(PackagedLauncher, ProbesARealPort) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the system picks a free port; getsockname reads it
    // back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    EXPECT_TRUE(probe_tcp_port("127.0.0.1", port, 350ms));
    ::close(listener);
    // The same port after the listener closes: the probe must report it not ready.
    EXPECT_FALSE(probe_tcp_port("127.0.0.1", port, 350ms));
}

#pragma once
// A client that speaks HTTP byte for byte over a plain socket: for requests no client library
// would send (a body declared but held back, a head that trickles in, a connection that says
// nothing), and the process's memory as the kernel counts it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quorlin::testing {

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// False when the server stopped taking data (it closed or reset the connection).
inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

struct RawAnswer {
    int status = 0;  // 0 when no answer came
    std::string head;
    std::string body;
};

// Reads what the server answers until it closes the connection or `timeout` passes.
inline RawAnswer read_answer(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[16 * 1024];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    RawAnswer result;
    size_t head_end = answer.find("\r\n\r\n");
    result.head = answer.substr(0, head_end);
    result.body = head_end == std::string::npos ? "" : answer.substr(head_end + 4);
    if (answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0)
        result.status = std::atoi(answer.substr(9, 3).c_str());
    return result;
}

// True when the server has closed the connection (reading finds its end).
inline bool closed_by_server(int fd, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
}

// The largest resident memory this process has had since the last reset_peak_memory(), in KiB.
inline long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Starts counting the peak afresh from the memory resident now.
inline void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace quorlin::testing

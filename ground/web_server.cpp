#include "ground/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ground/log.h"

namespace quorlin::web {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline, Clock::time_point now = Clock::now()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits until `sock` is ready for `events`; false on time-out or error.
bool wait_for(socket_t sock, short events, std::chrono::milliseconds timeout) {
    pollfd entry{sock, events, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

std::string numeric_address(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return text;
}

// One connection as the HTTP library reads and writes it, with a small read buffer so the
// request head, read a byte at a time by the library, costs a few system calls.
class SocketStream : public httplib::Stream {
  public:
    SocketStream(socket_t sock, std::chrono::milliseconds timeout)
        : sock_(sock), timeout_(timeout) {}

    bool is_readable() const override { return begin_ < end_ || wait_for(sock_, POLLIN, timeout_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, timeout_); }

    ssize_t read(char* destination, size_t size) override {
        if (begin_ == end_) {
            if (!wait_for(sock_, POLLIN, timeout_)) return -1;
            if (size >= sizeof buffer_) return receive(destination, size);
            ssize_t got = receive(buffer_, sizeof buffer_);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<size_t>(got);
        }
        size_t taken = std::min(size, end_ - begin_);
        std::memcpy(destination, buffer_ + begin_, taken);
        begin_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* source, size_t size) override {
        if (!wait_for(sock_, POLLOUT, timeout_)) return -1;
        for (;;) {
            ssize_t sent = ::send(sock_, source, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = numeric_address(address, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = numeric_address(address, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    ssize_t receive(char* destination, size_t size) {
        for (;;) {
            ssize_t got = ::recv(sock_, destination, size, 0);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }

    socket_t sock_;
    std::chrono::milliseconds timeout_;
    char buffer_[16 * 1024];
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Closes a connection whose answer has been written. When the client is still sending (a body
// refused before it was read), closing at once would reset the connection and could destroy the
// answer before the client reads it. So the write side is closed first and what still arrives is
// read and dropped, for as long as it keeps coming, within the discard window. A client that has
// sent everything closes its side as soon as it has read the answer; one that is merely slow
// between two pieces of its body is given half a second to go on.
void close_after_answer(socket_t sock, std::chrono::milliseconds discard_window) {
    ::shutdown(sock, SHUT_WR);
    const auto deadline = Clock::now() + discard_window;
    char sink[64 * 1024];
    int quiet_limit = 500;
    for (;;) {
        int left = std::min(milliseconds_until(deadline), quiet_limit);
        if (left == 0 || !wait_for(sock, POLLIN, std::chrono::milliseconds(left))) break;
        ssize_t got = ::recv(sock, sink, sizeof sink, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
        quiet_limit = 2000;
    }
    ::close(sock);
}

// The HTTP library runs each accepted connection through its task queue; here that only hands
// the connection to the gate, at once, on the accepting thread.
class HandOverQueue : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

bool head_complete(std::string_view received) {
    return received.find("\r\n\r\n") != std::string_view::npos ||
           received.find("\n\n") != std::string_view::npos;
}

}  // namespace

// Connections waiting for their request head. One thread watches them all with epoll; a
// connection's head is looked at without taking it off the socket (MSG_PEEK), so the request
// thread that gets the connection reads it from the start.
class Server::HeadGate {
  public:
    HeadGate(const ConnectionLimits& limits, std::function<void(socket_t)> ready)
        : limits_(limits), ready_(std::move(ready)) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0)
            throw std::runtime_error("The server could not set up its connection gate.");
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        thread_ = std::thread([this] { run(); });
    }

    ~HeadGate() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        for (socket_t sock : admitted_) ::close(sock);
        for (const auto& [sock, id] : waiting_) ::close(sock);
        ::close(wake_);
        ::close(epoll_);
    }

    // Any thread: a newly accepted connection.
    void admit(socket_t sock) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(sock);
                return;
            }
            admitted_.push_back(sock);
        }
        wake();
    }

  private:
    struct Entry {
        Clock::time_point deadline;
        socket_t sock;
        uint64_t id;
    };

    Clock::time_point now() const { return limits_.clock ? limits_.clock() : Clock::now(); }

    void wake() {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void run() {
        std::vector<epoll_event> events(256);
        std::string head(limits_.max_head_bytes, '\0');
        for (;;) {
            int timeout =
                order_.empty() ? 1000 : milliseconds_until(order_.front().deadline, now());
            int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                     std::min(timeout, 1000));
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            for (int i = 0; i < count; ++i) {
                socket_t sock = events[static_cast<size_t>(i)].data.fd;
                if (sock == wake_) {
                    uint64_t ignored;
                    (void)!::read(wake_, &ignored, sizeof ignored);
                    continue;
                }
                look_at(sock, events[static_cast<size_t>(i)].events, head);
            }
            register_admitted();
            close_overdue();
        }
    }

    void register_admitted() {
        std::vector<socket_t> admitted;
        {
            std::lock_guard lock(mutex_);
            admitted.swap(admitted_);
        }
        const auto deadline = now() + limits_.head_deadline;
        for (socket_t sock : admitted) {
            epoll_event event{};
            // Edge-triggered: the head waits unread in the socket, so a level-triggered watch
            // would wake for it again and again; each new piece of it wakes the gate once.
            event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
            event.data.fd = sock;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &event) != 0) {
                ::close(sock);
                continue;
            }
            uint64_t id = next_id_++;
            waiting_[sock] = id;
            order_.push_back({deadline, sock, id});
            while (waiting_.size() > limits_.max_waiting_connections) close_oldest();
        }
    }

    void look_at(socket_t sock, uint32_t flags, std::string& head) {
        if (!waiting_.count(sock)) return;
        ssize_t got = ::recv(sock, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got > 0 && head_complete(std::string_view(head.data(), static_cast<size_t>(got)))) {
            release(sock);
            ready_(sock);
            return;
        }
        if (got > 0 && static_cast<size_t>(got) >= head.size()) {
            static const char kTooLarge[] =
                "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                "Content-Length: 0\r\n\r\n";
            (void)!::send(sock, kTooLarge, sizeof kTooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            drop(sock);
            return;
        }
        const bool gone =
            got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        // The client stopped sending before its head was whole: it never will be.
        if (gone || (flags & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) drop(sock);
    }

    // Each entry is judged by its own deadline: an overdue entry of a connection that has since
    // gone on must not take a newer connection, still within its time, with it.
    void close_overdue() {
        const auto time = now();
        while (!order_.empty() && order_.front().deadline <= time) {
            Entry entry = order_.front();
            order_.pop_front();
            if (still_waiting(entry)) drop(entry.sock);
        }
    }

    void close_oldest() {
        while (!order_.empty()) {
            Entry entry = order_.front();
            order_.pop_front();
            if (still_waiting(entry)) {
                drop(entry.sock);
                return;
            }
        }
    }

    bool still_waiting(const Entry& entry) const {
        auto found = waiting_.find(entry.sock);
        return found != waiting_.end() && found->second == entry.id;
    }

    // Off the watch list; the connection goes on elsewhere.
    void release(socket_t sock) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
        waiting_.erase(sock);
    }

    void drop(socket_t sock) {
        release(sock);
        ::close(sock);
    }

    ConnectionLimits limits_;
    std::function<void(socket_t)> ready_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;

    std::mutex mutex_;  // guards admitted_ and stopping_
    std::vector<socket_t> admitted_;
    bool stopping_ = false;

    // Only the gate thread uses these. A socket number is reused once closed, so each waiting
    // connection also has an id of its own; the deadline order may hold stale entries.
    std::unordered_map<socket_t, uint64_t> waiting_;
    std::deque<Entry> order_;
    uint64_t next_id_ = 1;
};

Server::Server(ConnectionLimits limits) : limits_(limits) {
    new_task_queue = [] { return new HandOverQueue(); };
    request_threads_ = std::make_unique<httplib::ThreadPool>(limits_.request_threads);
    gate_ = std::make_unique<HeadGate>(limits_, [this](socket_t sock) {
        request_threads_->enqueue([this, sock] { serve(sock); });
    });
}

Server::~Server() {
    finish();
}

bool Server::serve() {
    bool served = listen_after_bind();
    finish();
    return served;
}

void Server::finish() {
    std::call_once(finished_, [this] {
        gate_.reset();
        request_threads_->shutdown();
    });
}

int Server::bind_port(const std::string& host, int port) {
    int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    // The library listens with a queue of five; a burst of connections (a page and its pictures,
    // or many idle ones) would have the rest wait for the client's retry a second later.
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool Server::process_and_close_socket(socket_t sock) {
    gate_->admit(sock);
    return true;
}

void Server::serve(socket_t sock) {
    try {
        SocketStream stream(sock, limits_.io_timeout);
        bool connection_closed = false;
        process_request(stream, true, connection_closed, [](httplib::Request& request) {
            // Answers only travel over the loopback interface, where compressing them saves
            // nothing and costs a great deal: the HTTP library compresses with Brotli's slowest
            // setting, seconds for the page of a large collection.
            request.headers.erase("Accept-Encoding");
        });
    } catch (const std::exception& error) {
        log_failure("serving a connection", error.what());
    } catch (...) {
        log_failure("serving a connection", "unknown failure");
    }
    close_after_answer(sock, limits_.discard_window);
}

}  // namespace quorlin::web

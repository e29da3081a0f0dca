// A client for the web server's hostile-client tests: a plain TCP connection from a loopback
// address of the test's choosing (127.0.0.2, say, so that an attacker and a page are two
// addresses), that sends whatever bytes a test wants, as slowly as it wants, and reads what
// comes back.
// Thread: one thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace kg_web_test {

using namespace std::chrono_literals;

// A response as it came: status, head and body (by its Content-Length, or up to the close).
struct raw_response_t {
    int status = 0;
    std::string head;
    std::string body;
};

class raw_client_t {
public:
    // Effects: connects to 127.0.0.1:port from address from (port chosen by the system);
    // receive_buffer: the socket's receive buffer, when not 0.
    explicit raw_client_t(unsigned port, const char* from = "127.0.0.1", int receive_buffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (receive_buffer)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(std::uint16_t(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~raw_client_t()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    raw_client_t(const raw_client_t&) = delete;
    raw_client_t& operator=(const raw_client_t&) = delete;

    bool connected() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

    // Effects: sends bytes, waiting at most timeout for room. Returns: whether all went.
    bool send(std::string_view bytes, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(std::size_t(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            pollfd p{fd_, POLLOUT, 0};
            if (std::chrono::steady_clock::now() >= end || ::poll(&p, 1, 10) < 0)
                return false;
        }
        return true;
    }

    // Effects: reads what has come, waiting at most wait for the first byte. Returns: false
    // once the server has closed (or reset) the connection.
    bool read_some(std::chrono::milliseconds wait = 0ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(wait.count())) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, std::size_t(n));
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }

    // Returns: the first whole response received so far (read_some), if there is one; with
    // closed, the server has closed, so a response without a length ends there.
    std::optional<raw_response_t> response(bool closed = false) const
    {
        const std::size_t end = received_.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::nullopt;
        raw_response_t r;
        r.head = received_.substr(0, end + 2);
        r.status = std::atoi(r.head.c_str() + std::min<std::size_t>(9, r.head.size()));
        const std::size_t at = lower(r.head).find("content-length: ");
        const std::string rest = received_.substr(end + 4);
        if (at != std::string::npos) {
            const std::size_t length = std::strtoul(r.head.c_str() + at + 16, nullptr, 10);
            if (rest.size() < length)
                return std::nullopt;
            r.body = rest.substr(0, length);
        } else if (closed) {
            r.body = rest;
        } else {
            return std::nullopt;
        }
        return r;
    }

    // Returns: the first response, waiting at most timeout for it whole.
    std::optional<raw_response_t> wait_response(std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (auto r = response())
                return r;
            if (!read_some(10ms))
                return response(true);
        }
        return response();
    }

    // Returns: whether the server closed the connection within timeout (reading what came).
    bool wait_closed(std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end)
            if (!read_some(10ms))
                return true;
        return false;
    }

    const std::string& received() const noexcept { return received_; }

private:
    static std::string lower(std::string text)
    {
        for (char& c : text)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text;
    }

    int fd_ = -1;
    std::string received_;
};

} // namespace kg_web_test

// A UDP socket on a free port of 127.0.0.1 for the benchmarks that send LED packets over the
// network: what an LED output sends to, read or not.
//
// Thread: made and destroyed on one thread; fd may be read on another while the socket lives.
#pragma once

#include <cstdint>
#include <string>

namespace kgbench {

// Contract: bound from construction (throws std::runtime_error when it cannot be) to
// destruction. Not copyable.
class loopback_socket_t {
public:
    loopback_socket_t();
    ~loopback_socket_t();
    loopback_socket_t(const loopback_socket_t&) = delete;
    loopback_socket_t& operator=(const loopback_socket_t&) = delete;

    int fd() const noexcept { return fd_; }
    std::uint16_t port() const noexcept { return port_; }
    // Returns: the --out value that sends DDP here: "ddp://127.0.0.1:PORT".
    std::string ddp_target() const { return "ddp://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace kgbench

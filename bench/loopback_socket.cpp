/*
 * Holds a UDP socket on a kernel-chosen port from constructor to destructor.
 */
#include "bench/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kgbench {

loopback_socket_t::loopback_socket_t()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in address asks for a free one; getsockname then reads back which was given.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        // The destructor does not run after a throwing constructor.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("no UDP socket on 127.0.0.1: " + why);
    }
    port_ = ntohs(address.sin_port);
}

loopback_socket_t::~loopback_socket_t() { ::close(fd_); }

} // namespace kgbench

/*
 * Resolves a host and port to one socket address and sends datagrams to it from an unconnected
 * socket. Set-up failures are thrown as output_setup_error with the output's name in front, while
 * a failed send is returned as text. The socket is to be made with the family of the address it
 * will send to, which udp_address_t::family gives.
 */
#include "host/leds/udp_socket.h"

#include <netdb.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace kg_leds {
namespace {

// Returns: whether host is "invalid" or a name under it (any case, with or without the root's
// dot), which never names a host: RFC 6761 reserves the domain, and resolvers are to answer no
// at once rather than ask a name server.
bool is_under_invalid(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    constexpr std::string_view invalid = "invalid";
    // The whole name or a part after a dot counts: "strip.INVALID." matches once its last dot is
    // off, "notinvalid" does not.
    if (host.size() < invalid.size() || (host.size() > invalid.size() && host[host.size() - invalid.size() - 1] != '.'))
        return false;
    const std::string_view last = host.substr(host.size() - invalid.size());
    return std::equal(last.begin(), last.end(), invalid.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a | 0x20) : a) == b; });
}

} // namespace

udp_address_t resolve_udp(const std::string& name, const std::string& host, std::uint16_t port)
{
    if (is_under_invalid(host))
        throw output_setup_error(name + ": cannot resolve " + host + ": a name under .invalid names no host");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing an address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0 || !found)
        throw output_setup_error(name + ": cannot resolve " + host + ": " +
                                 (error == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(error)));
    udp_address_t address;
    // Only the first result is kept. sockaddr_storage has room for any family's address, and the
    // copy must come before the list is freed.
    std::memcpy(&address.address, found->ai_addr, found->ai_addrlen);
    address.length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return address;
}

udp_socket_t::udp_socket_t(const std::string& name, int family) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (fd_ < 0)
        throw output_setup_error(name + ": cannot open a UDP socket: " + std::strerror(errno));
    // A send that waits longer than this fails with EAGAIN, which send_to returns as text.
    const timeval timeout{0, 200'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

udp_socket_t::~udp_socket_t() { ::close(fd_); }

std::string udp_socket_t::send_to(const udp_address_t& to, const void* data, std::size_t size)
{
    const ssize_t sent = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.address),
                                  to.length);
    if (sent == ssize_t(size))
        return {};
    return sent < 0 ? std::strerror(errno) : "a datagram went out cut short";
}

} // namespace kg_leds

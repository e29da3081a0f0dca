// UDP for the network LED outputs: resolving a host and sending datagrams to it.
//
// resolve_udp resolves a host name or a numeric IPv4 or IPv6 address with a port, for set-up
// before anything plays. kg_leds::udp_socket_t is a socket for one address family that sends
// whole datagrams to an address; it never connects, so a receiver that is not there (yet) does
// not turn into errors of later sends.
//
// Thread: resolve_udp and construction are set-up code ([consumer thread]); send_to is for one
// thread at a time (a [sink thread]). send_to blocks for at most the socket's send timeout.
#pragma once

#include "host/leds/led_output.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kg_leds {

struct udp_address_t {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family() const noexcept { return address.ss_family; }
};

// Returns: the first UDP address of host (a name, or a numeric IPv4 or IPv6 address) at port.
// Throws output_setup_error "NAME: cannot resolve HOST: REASON", name being the output's; for
// "invalid" and the names under it without asking the system's resolver.
udp_address_t resolve_udp(const std::string& name, const std::string& host, std::uint16_t port);

// Contract: an open socket from construction to destruction; not copyable.
class udp_socket_t {
public:
    // Effects: opens a UDP socket of family, with a send timeout of 200 ms. Throws
    // output_setup_error naming name.
    udp_socket_t(const std::string& name, int family);
    ~udp_socket_t();
    udp_socket_t(const udp_socket_t&) = delete;
    udp_socket_t& operator=(const udp_socket_t&) = delete;

    // Effects: sends size bytes of data as one datagram to to. Returns: empty when sent,
    // otherwise the reason.
    std::string send_to(const udp_address_t& to, const void* data, std::size_t size);

private:
    int fd_ = -1;
};

} // namespace kg_leds

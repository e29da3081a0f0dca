/*
 * Binds a UDP socket to loopback and reads it on a background thread, which stamps each datagram
 * and appends it to a list that the other methods copy out or wait on. One mutex guards the list
 * and the stop flag, and a condition variable announces each append. The descriptor is set before
 * the thread starts and closed only after it is joined, so the thread reads it without the lock.
 */
#include "tests/support/udp_receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kg_test {

udp_receiver_t::udp_receiver_t()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks the port, and getsockname writes it back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no UDP socket on 127.0.0.1";
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { receive(); });
}

udp_receiver_t::~udp_receiver_t()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // No thread was started if the constructor gave up early, and joining it then would throw.
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<datagram_t> udp_receiver_t::datagrams() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_;
}

std::vector<datagram_t> udp_receiver_t::quiet_datagrams(std::chrono::milliseconds quiet) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Each arrival restarts the wait: with quiet at 100 ms and datagrams at 0 and 80 ms, the list
    // is returned at about 180 ms.
    for (std::size_t seen = datagrams_.size();; seen = datagrams_.size())
        if (!arrived_.wait_for(lock, quiet, [&] { return datagrams_.size() != seen; }))
            return datagrams_;
}

bool udp_receiver_t::wait_until(const std::function<bool(const std::vector<datagram_t>&)>& done,
                                std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return done(datagrams_); });
}

// [the receiver's thread]: polls in turns of 20 ms so that it sees the stop.
void udp_receiver_t::receive()
{
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cuts no datagram short.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        if (n < 0)
            continue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            datagrams_.push_back({now, {buffer.begin(), buffer.begin() + n}});
        }
        arrived_.notify_all();
    }
}

} // namespace kg_test

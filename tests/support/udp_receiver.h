// A UDP receiver on 127.0.0.1 for the tests of the network LED outputs: it keeps every datagram
// with the time it arrived, and lets a test wait until what arrived shows what it expects.
//
// Thread: a receiving thread of its own, from construction to destruction; every member on the
// test's thread (the datagrams are handed over under a mutex).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kg_test {

struct datagram_t {
    std::int64_t time_us = 0; // arrival, std::chrono::steady_clock's microseconds since its epoch
    std::vector<std::uint8_t> bytes;
};

// Contract: bound to a free port of 127.0.0.1 from construction (a socket that cannot be made
// fails the test) to destruction, receiving all the while.
class udp_receiver_t {
public:
    udp_receiver_t();
    ~udp_receiver_t();

    udp_receiver_t(const udp_receiver_t&) = delete;
    udp_receiver_t& operator=(const udp_receiver_t&) = delete;

    std::uint16_t port() const { return port_; }

    // Returns: every datagram received so far, in order of arrival.
    std::vector<datagram_t> datagrams() const;

    // Returns: every datagram received, once none has arrived for quiet (the sender done, what it
    // sent is all taken off the socket).
    std::vector<datagram_t> quiet_datagrams(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) const;

    // Returns: whether done(every datagram so far) held before timeout; asked now and after each
    // datagram that arrives.
    bool wait_until(const std::function<bool(const std::vector<datagram_t>&)>& done,
                    std::chrono::milliseconds timeout) const;

private:
    void receive();

    int fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<datagram_t> datagrams_; // under mutex_
    bool stopping_ = false;             // under mutex_
    std::thread thread_;
};

} // namespace kg_test

// What the web servers' event streams (Server-Sent Events, on GET /events) share: how often
// they send, the text of an event, and their places, so many streams at most at once.
//
// Thread: event_places_t's members are named with them; the rest is constants and a pure
// function, [any thread].
#pragma once

#include "host/web/http_message.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kg_web {

// At most 30 events a second to each client.
inline constexpr auto event_interval = std::chrono::microseconds(1000000 / 30);
// An idle stream gets a comment this often, so that a client that went away frees its place.
inline constexpr auto heartbeat_interval = std::chrono::seconds(2);

// Effects: appends the event name, carrying data (one line of text, JSON say), to out.
void append_event(std::string& out, const char* name, const std::string& data);

// The places of a server's event streams: at most max at once. A place is taken by the request
// that opens a stream and freed when the stream is done with, whether it ran or not (its
// connection closed first, or the server stopped).
// Contract: outlives every place it hands out (a server declares it before its http_server_t,
// which joins the streams that hold them). Not copyable.
class event_places_t {
public:
    explicit event_places_t(std::size_t max) noexcept : max_(max) {}
    event_places_t(const event_places_t&) = delete;
    event_places_t& operator=(const event_places_t&) = delete;

    // Effects: takes a place when one is free. Returns: the place, held until the last copy of
    // it is destroyed; none when max are taken, with refusal set to the 503 that says so.
    // [request thread]; lock-free; allocates.
    std::shared_ptr<const void> take(http_response_t& refusal);

    // Returns: the places taken now. [any thread]; wait-free.
    std::size_t taken() const noexcept { return taken_.load(); }

private:
    const std::size_t max_;
    std::atomic<std::size_t> taken_{0};
};

} // namespace kg_web

// The web page's view of a run: the newest LED frame, the play position and the set-up's
// version, handed from the consumer thread to the web server's event streams.
//
// kg_web::web_feed_t is a latest-value slot with a sequence number per part. The consumer
// thread publishes into it (publish_frame, publish_position); each event-stream client, on a
// server thread of its own, waits for something newer than it has sent and copies the newest
// out (wait_newer), so a client that is slow or stalled skips the frames in between and holds
// back no one: the consumer thread never waits for a client, only for another thread's copy of
// at most one matrix under the slot's mutex. The server bumps the set-up's version after a
// change, so every page shows it.
//
// Thread: publish_frame, publish_position and end are [consumer thread]; the rest [any thread].
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kg_web {

// What a client has seen, and the newest values when it copies them out.
struct feed_snapshot_t {
    std::uint64_t frame_seq = 0;    // publish_frame calls so far
    std::uint64_t position_seq = 0; // position changes so far (0.1 s steps, or a new length)
    std::uint64_t setup_seq = 0;    // set-up changes so far
    bool ended = false;             // the run has ended
    std::uint64_t time_us = 0;      // the frame's host time
    std::uint64_t elapsed_us = 0;   // the play position
    std::uint64_t total_us = 0;     // the piece's length; 0 for live input
    std::vector<std::uint8_t> matrix; // the newest matrix, one colour code a key
};

// Contract: see the file's comment. Not copyable.
class web_feed_t {
public:
    using clock_t = std::chrono::steady_clock;

    // Effects: a feed of keys keys, all unlit, at position 0.
    explicit web_feed_t(std::size_t keys);
    web_feed_t(const web_feed_t&) = delete;
    web_feed_t& operator=(const web_feed_t&) = delete;

    // Effects: makes matrix (size keys, the rest ignored or left unlit) the newest frame and
    // wakes the clients. Allocation-free. [consumer thread]
    void publish_frame(std::uint64_t time_us, const std::uint8_t* matrix, std::size_t size);

    // Effects: records the play position; wakes the clients when it moved to another tenth of a
    // second or the length changed. Allocation-free. [consumer thread]
    void publish_position(std::uint64_t elapsed_us, std::uint64_t total_us);

    // Effects: the run has ended: its last frame is published; wakes the clients.
    void end();

    // Effects: a change of the set-up; wakes the clients. [any thread]
    void setup_changed();

    // Effects: wakes every waiting client for good: wait_newer returns false from now on.
    // [any thread]
    void stop();

    // Effects: waits until the feed has something newer than seen (any of its sequence numbers
    // or the end differs), until deadline or until stop; then copies the newest into seen.
    // Returns: true when it copied; false at the deadline or after stop. [any thread]
    bool wait_newer(feed_snapshot_t& seen, clock_t::time_point deadline);

    // Returns: whether end() was called. [any thread]
    bool ended() const;

    // Returns: whether stop() was called. [any thread]
    bool stopped() const;

    // Effects: copies the newest into out. [any thread]
    void snapshot(feed_snapshot_t& out) const;

    // Effects: waits until deadline or stop. Returns: false after stop. [any thread]
    bool sleep_until(clock_t::time_point deadline);

    std::size_t keys() const noexcept { return keys_; }

private:
    bool newer_than(const feed_snapshot_t& seen) const; // under mutex_
    void copy_locked(feed_snapshot_t& out) const;       // under mutex_

    const std::size_t keys_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // news for wait_newer, or stop
    std::condition_variable stopping_; // stop, for sleep_until
    feed_snapshot_t now_; // guarded by mutex_
    bool stopped_ = false; // guarded by mutex_
};

} // namespace kg_web

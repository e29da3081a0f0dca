// The web page's view of a run: the newest LED frame, the play position and the set-up's
// version, handed from the consumer thread to the web server's event streams.
//
// kg_web::web_feed_t holds the newest of each part: the frame in a latest-value slot
// (kg_handover::latest_slot_t), the position, the set-up's version and the end in atomics, each
// with a sequence number. The [consumer thread] publishes into it (publish_frame,
// publish_position) without a lock, a wait or an allocation, and wakes the clients
// (kg_handover::wake_signal_t); each event-stream client, on a [server thread] of its own, waits
// for something newer than it has sent and copies the newest out (wait_newer), so a client that
// is slow or stalled skips the frames in between and holds back no one. The clients share the
// slot's taking side under a mutex of their own, which the consumer thread never takes. The
// server bumps the set-up's version after a change, so every page shows it.
#pragma once

#include "host/handover/latest_slot.h"
#include "host/handover/wake_signal.h"

#include <atomic>
#include <chrono>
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
    // wakes the clients. Wait-free apart from a wake-up call; allocation-free. [consumer thread]
    void publish_frame(std::uint64_t time_us, const std::uint8_t* matrix, std::size_t size);

    // Effects: records the play position; wakes the clients when it moved to another tenth of a
    // second or the length changed. Wait-free apart from a wake-up call; allocation-free.
    // [consumer thread]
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
    // Returns: true when it copied; false at the deadline or after stop. [any thread]; blocks.
    bool wait_newer(feed_snapshot_t& seen, clock_t::time_point deadline);

    // Returns: whether end() was called. [any thread]; wait-free.
    bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }

    // Returns: whether stop() was called. [any thread]; wait-free.
    bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

    // Effects: copies the newest into out. [any thread]
    void snapshot(feed_snapshot_t& out) const;

    // Effects: waits until deadline or stop. Returns: false after stop. [any thread]; blocks.
    bool sleep_until(clock_t::time_point deadline);

    std::size_t keys() const noexcept { return keys_; }

private:
    struct frame_t {
        std::uint64_t seq = 0; // publish_frame calls up to this one
        std::uint64_t time_us = 0;
        std::vector<std::uint8_t> matrix;
    };

    // Effects: takes the newest frame from the slot, when there is one. Under readers_.
    void refresh() const;
    bool newer_than(const feed_snapshot_t& seen) const; // under readers_
    void copy(feed_snapshot_t& out) const;              // under readers_

    const std::size_t keys_;
    // The frame: filled by the consumer thread, taken by whichever client holds readers_.
    mutable kg_handover::latest_slot_t<frame_t> frames_;
    mutable std::mutex readers_;
    std::uint64_t frames_published_ = 0; // the consumer thread's
    // The position as the consumer thread last published it, and the rest.
    std::atomic<std::uint64_t> elapsed_us_{0};
    std::atomic<std::uint64_t> total_us_{0};
    std::atomic<std::uint64_t> position_seq_{0};
    std::atomic<std::uint64_t> setup_seq_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopped_{false};
    kg_handover::wake_signal_t changed_;  // news for wait_newer, or stop
    kg_handover::wake_signal_t stopping_; // stop, for sleep_until
};

} // namespace kg_web

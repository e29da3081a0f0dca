// The hand-over of MIDI messages from the [MIDI input thread] to the fast thread.
//
// kg_session::midi_inbox_t is a single-producer, single-consumer ring (kg_handover::spsc_ring_t)
// of short MIDI messages (1 to 3 bytes: every channel voice message and the short system
// messages) whose slots are allocated once, at construction. The producer, the [MIDI input
// thread] on which a port delivers its messages, copies each message into the next free slot
// without locking or allocating; the player's feeder takes them out in order on the fast
// thread. A message that finds the ring full, or that is empty or longer than 3 bytes (system
// exclusive), is counted and left out, never lost silently.
#pragma once

#include "host/handover/spsc_ring.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kg_session {

// One short MIDI message: bytes[0] is the status byte; unused bytes are 0.
struct midi_message_t {
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t size = 0;
};

class midi_inbox_t {
public:
    // Effects: a ring of at least capacity messages (rounded up to a power of two, at least 2).
    // Allocates.
    explicit midi_inbox_t(std::size_t capacity);

    midi_inbox_t(const midi_inbox_t&) = delete;
    midi_inbox_t& operator=(const midi_inbox_t&) = delete;

    // Effects: queues the message, or counts it as dropped (ring full) or skipped (empty or
    // longer than 3 bytes). Returns: whether it was queued. Thread: the producer (the [MIDI
    // input thread]). Wait-free, no allocation.
    bool push(const std::uint8_t* bytes, std::size_t size) noexcept;

    // Effects: takes the oldest queued message into out. Returns: false when none is queued.
    // Thread: the consumer ([fast thread]). Wait-free, no allocation.
    bool pop(midi_message_t& out) noexcept;

    // Counters, [any thread]: messages queued, dropped because the ring was full, skipped
    // because they were not short messages.
    std::uint64_t received() const noexcept { return ring_.pushed(); }
    std::uint64_t dropped() const noexcept { return ring_.dropped(); }
    std::uint64_t skipped() const noexcept { return skipped_.load(std::memory_order_relaxed); }
    std::size_t capacity() const noexcept { return ring_.capacity(); }

private:
    kg_handover::spsc_ring_t<midi_message_t> ring_;
    std::atomic<std::uint64_t> skipped_{0};
};

} // namespace kg_session

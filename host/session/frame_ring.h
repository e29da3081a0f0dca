// The hand-over of LED frames from the fast thread to the thread that shows or records them.
//
// kg_session::frame_ring_t is a single-producer, single-consumer ring (kg_handover::spsc_ring_t)
// of LED frames whose memory is allocated once, at construction, for a fixed key count: the
// fast thread copies a blob into the next free frame without allocating or blocking, the
// consumer takes the frames in order. A frame that finds the ring full is counted as dropped,
// never lost silently. frame_ring_capacity gives the slots for a key count within a bound on
// the ring's memory.
#pragma once

#include "host/frames/led_frame.h"
#include "host/handover/spsc_ring.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kg_session {

// The most frames a ring holds, and the most bytes its matrices take: up to 1024 keys a ring
// holds frame_ring_max_frames, above that as many as fit in frame_ring_max_bytes (128 at the
// agent's largest matrix, 65536 keys).
inline constexpr std::size_t frame_ring_max_frames = 8192;
inline constexpr std::size_t frame_ring_max_bytes = std::size_t(8) << 20;

// Returns: the slots of a ring of key_count keys within both bounds, at least one.
// [any thread]
constexpr std::size_t frame_ring_capacity(std::size_t key_count) noexcept
{
    return std::clamp<std::size_t>(frame_ring_max_bytes / std::max<std::size_t>(key_count, 1), 1,
                                   frame_ring_max_frames);
}

class frame_ring_t {
public:
    // Effects: capacity slots (at least one) of key_count bytes each. Allocates.
    frame_ring_t(std::size_t capacity, std::size_t key_count);

    // Effects: queues a frame of the bytes (cut or zero-padded to the key count), or counts it
    // as dropped when the ring is full. Thread: the producer ([fast thread]). Wait-free, no
    // allocation.
    void push(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept;

    // Effects: appends every queued frame to out, oldest first. Thread: the consumer; allocates
    // for out.
    void take(std::vector<kg_frames::led_frame_t>& out);

    std::size_t capacity() const noexcept { return ring_.capacity(); }
    std::uint64_t pushed() const noexcept { return ring_.pushed(); }
    std::uint64_t dropped() const noexcept { return ring_.dropped(); }

private:
    std::size_t key_count_;
    kg_handover::spsc_ring_t<kg_frames::led_frame_t> ring_;
};

} // namespace kg_session

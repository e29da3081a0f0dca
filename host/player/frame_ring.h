// The hand-over of LED frames from the fast thread to the thread that shows them.
//
// khost_play::frame_ring_t is a bounded single-producer, single-consumer ring of LED frames
// whose slots are allocated once, at construction, for a fixed key count: the fast thread copies
// a blob into the next free slot without allocating or blocking, the viewing thread takes the
// frames in order. A frame that finds the ring full is counted as dropped, never lost silently.
#pragma once

#include "host/play/led_frame.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace khost_play {

class frame_ring_t {
public:
    // Effects: capacity slots of key_count bytes each. [host callback thread]; allocates.
    frame_ring_t(std::size_t capacity, std::size_t key_count);

    // Effects: queues a frame of the bytes (cut or zero-padded to the key count), or counts it
    // as dropped when the ring is full. Thread: the producer ([fast thread]). Wait-free, no
    // allocation.
    void push(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept;

    // Effects: appends every queued frame to out, oldest first. Thread: the consumer; allocates
    // for out.
    void take(std::vector<kg_play::led_frame_t>& out);

    std::uint64_t pushed() const noexcept { return pushed_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    struct slot_t {
        std::uint64_t time_us = 0;
        std::vector<std::uint8_t> matrix;
    };

    std::vector<slot_t> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // next slot to write; the producer's
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // next slot to read; the consumer's
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace khost_play

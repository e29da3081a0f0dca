// The hand-over of only the newest LED frame from the fast thread to the thread that shows it.
//
// kg_session::latest_frame_t is a single-producer, single-consumer slot for the newest LED
// frame, made of three buffers allocated once, at construction, for a fixed key count: the
// producer fills its own buffer and swaps it with the shared one, the consumer swaps the shared
// one with its own when it holds a frame it has not taken yet. Neither side ever waits for the
// other, the producer never allocates, and however far the consumer falls behind, what it
// takes is the newest frame published: the frames in between are overwritten, as a view that
// shows only the current state wants.
#pragma once

#include "host/frames/led_frame.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kg_session {

class latest_frame_t {
public:
    // Effects: three buffers of key_count bytes each. [host callback thread]; allocates.
    explicit latest_frame_t(std::size_t key_count);

    // Effects: makes the bytes (cut or zero-padded to the key count), at time_us, the newest
    // frame. Thread: the producer (the [fast thread]); wait-free, no allocation.
    void publish(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept;

    // Effects: copies the newest frame into out when one was published since the last take.
    // Returns: whether one was. Thread: the consumer; allocates only while out's matrix has
    // less room than the key count.
    bool take(kg_frames::led_frame_t& out);

    std::uint64_t published() const noexcept { return published_.load(std::memory_order_relaxed); }

private:
    struct buffer_t {
        std::uint64_t time_us = 0;
        std::vector<std::uint8_t> cells;
    };
    // shared_ holds the index of the shared buffer, with fresh_bit set while it holds a frame
    // the consumer has not taken.
    static constexpr unsigned fresh_bit = 4;

    std::array<buffer_t, 3> buffers_;
    unsigned producing_ = 0; // the producer's buffer
    unsigned showing_ = 2;   // the consumer's buffer
    alignas(64) std::atomic<unsigned> shared_{1};
    std::atomic<std::uint64_t> published_{0};
};

} // namespace kg_session

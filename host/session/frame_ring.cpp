/*
 * Fills preallocated ring slots in place on the producer's side and copies them out on the
 * consumer's.
 */
#include "host/session/frame_ring.h"

#include <algorithm>

namespace kg_session {

frame_ring_t::frame_ring_t(std::size_t capacity, std::size_t key_count)
    : key_count_(key_count),
      ring_(capacity, [key_count] { return kg_frames::led_frame_t{0, std::vector<std::uint8_t>(key_count, 0)}; })
{
}

void frame_ring_t::push(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept
{
    ring_.try_push([&](kg_frames::led_frame_t& frame) {
        frame.time_us = time_us;
        // With 88 keys, 100 bytes are cut to 88, while 60 bytes are followed by 28 zeros that wipe
        // the slot's previous frame.
        const std::size_t n = std::min(size, key_count_);
        std::copy(bytes, bytes + n, frame.matrix.begin());
        std::fill(frame.matrix.begin() + static_cast<std::ptrdiff_t>(n), frame.matrix.end(), 0);
    });
}

void frame_ring_t::take(std::vector<kg_frames::led_frame_t>& out)
{
    while (const kg_frames::led_frame_t* frame = ring_.front()) {
        // Copied before pop, which frees the slot for the producer to overwrite.
        out.push_back(*frame);
        ring_.pop();
    }
}

} // namespace kg_session

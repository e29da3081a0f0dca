/*
 * Writes each frame into the slot's back buffer and hands it over whole, so the consumer copies
 * only finished frames.
 */
#include "host/session/latest_frame.h"

#include <algorithm>

namespace kg_session {

latest_frame_t::latest_frame_t(std::size_t key_count)
    : slot_([key_count] { return kg_frames::led_frame_t{0, std::vector<std::uint8_t>(key_count, 0)}; })
{
}

void latest_frame_t::publish(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept
{
    kg_frames::led_frame_t& frame = slot_.back();
    frame.time_us = time_us;
    const std::size_t n = std::min(size, frame.matrix.size());
    std::copy(bytes, bytes + n, frame.matrix.begin());
    std::fill(frame.matrix.begin() + static_cast<std::ptrdiff_t>(n), frame.matrix.end(), 0);
    // Comes last, as the buffer must be complete before the consumer can get it.
    slot_.publish();
}

bool latest_frame_t::take(kg_frames::led_frame_t& out)
{
    if (!slot_.take())
        return false;
    const kg_frames::led_frame_t& frame = slot_.front();
    out.time_us = frame.time_us;
    // assign reuses the room out already has, so repeated takes into the same frame needn't
    // allocate.
    out.matrix.assign(frame.matrix.begin(), frame.matrix.end());
    return true;
}

} // namespace kg_session

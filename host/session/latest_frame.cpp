#include "host/session/latest_frame.h"

#include <algorithm>

namespace kg_session {

latest_frame_t::latest_frame_t(std::size_t key_count)
{
    for (buffer_t& buffer : buffers_)
        buffer.cells.assign(key_count, 0);
}

void latest_frame_t::publish(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept
{
    buffer_t& buffer = buffers_[producing_];
    buffer.time_us = time_us;
    const std::size_t n = std::min(size, buffer.cells.size());
    std::copy(bytes, bytes + n, buffer.cells.begin());
    std::fill(buffer.cells.begin() + static_cast<std::ptrdiff_t>(n), buffer.cells.end(), 0);
    // Release: the consumer that takes this buffer sees it filled. Acquire: the buffer handed
    // back may be one the consumer has just finished reading.
    producing_ = shared_.exchange(producing_ | fresh_bit, std::memory_order_acq_rel) & ~fresh_bit;
    published_.fetch_add(1, std::memory_order_relaxed);
}

bool latest_frame_t::take(kg_frames::led_frame_t& out)
{
    if (!(shared_.load(std::memory_order_relaxed) & fresh_bit))
        return false;
    showing_ = shared_.exchange(showing_, std::memory_order_acq_rel) & ~fresh_bit;
    const buffer_t& buffer = buffers_[showing_];
    out.time_us = buffer.time_us;
    out.matrix.assign(buffer.cells.begin(), buffer.cells.end());
    return true;
}

} // namespace kg_session

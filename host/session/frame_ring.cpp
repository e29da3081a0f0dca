#include "host/session/frame_ring.h"

#include <algorithm>

namespace kg_session {

frame_ring_t::frame_ring_t(std::size_t capacity, std::size_t key_count)
    : key_count_(key_count), times_(std::max<std::size_t>(capacity, 1), 0), cells_(times_.size() * key_count, 0)
{
}

void frame_ring_t::push(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept
{
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == capacity()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    times_[slot(head)] = time_us;
    std::uint8_t* cells = cells_.data() + slot(head) * key_count_;
    const std::size_t n = std::min(size, key_count_);
    std::copy(bytes, bytes + n, cells);
    std::fill(cells + n, cells + key_count_, 0);
    head_.store(head + 1, std::memory_order_release);
    pushed_.fetch_add(1, std::memory_order_relaxed);
}

void frame_ring_t::take(std::vector<kg_frames::led_frame_t>& out)
{
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        const std::uint8_t* cells = cells_.data() + slot(tail) * key_count_;
        out.push_back({times_[slot(tail)], std::vector<std::uint8_t>(cells, cells + key_count_)});
    }
    tail_.store(tail, std::memory_order_release);
}

} // namespace kg_session

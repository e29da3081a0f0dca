/*
 * Hands frames from one producer to one consumer through positions that only grow; a modulo picks
 * the slot, so head minus tail is the number queued.
 */
#include "host/player/frame_ring.h"

#include <algorithm>

namespace khost_play {

// A capacity of zero becomes one, which keeps the modulo defined.
frame_ring_t::frame_ring_t(std::size_t capacity, std::size_t key_count) : slots_(capacity ? capacity : 1)
{
    for (slot_t& slot : slots_)
        slot.matrix.assign(key_count, 0);
}

void frame_ring_t::push(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept
{
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    // With 4 slots, head 6 and tail 2 mean full.
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot_t& slot = slots_[head % slots_.size()];
    slot.time_us = time_us;
    const std::size_t n = std::min(size, slot.matrix.size());
    std::copy(bytes, bytes + n, slot.matrix.begin());
    std::fill(slot.matrix.begin() + static_cast<std::ptrdiff_t>(n), slot.matrix.end(), 0);
    head_.store(head + 1, std::memory_order_release);
    pushed_.fetch_add(1, std::memory_order_relaxed);
}

void frame_ring_t::take(std::vector<kg_play::led_frame_t>& out)
{
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        const slot_t& slot = slots_[tail % slots_.size()];
        out.push_back({slot.time_us, slot.matrix});
    }
    // Slots are released only after copying, so push cannot overwrite one still being read.
    tail_.store(tail, std::memory_order_release);
}

} // namespace khost_play

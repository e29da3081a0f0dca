#include "host/session/midi_inbox.h"

#include <algorithm>
#include <bit>

namespace kg_session {

midi_inbox_t::midi_inbox_t(std::size_t capacity)
    : slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(slots_.size() - 1)
{
}

bool midi_inbox_t::push(const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (size == 0 || size > 3) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    midi_message_t& slot = slots_[head & mask_];
    slot = midi_message_t{};
    std::copy(bytes, bytes + size, slot.bytes);
    slot.size = static_cast<std::uint8_t>(size);
    head_.store(head + 1, std::memory_order_release);
    received_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool midi_inbox_t::pop(midi_message_t& out) noexcept
{
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire))
        return false;
    out = slots_[tail & mask_];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

} // namespace kg_session

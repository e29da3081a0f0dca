/*
 * Queues short MIDI messages by value, so the producer's bytes are needed only during push.
 */
#include "host/session/midi_inbox.h"

#include <algorithm>
#include <bit>

namespace kg_session {

// A capacity of 1000 becomes 1024, and 0 becomes 2.
midi_inbox_t::midi_inbox_t(std::size_t capacity) : ring_(std::bit_ceil(std::max<std::size_t>(capacity, 2))) {}

bool midi_inbox_t::push(const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (size == 0 || size > 3) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return ring_.try_push([&](midi_message_t& slot) {
        // Clears what an earlier message left: a 2-byte message then has 0 as its third byte.
        slot = midi_message_t{};
        std::copy(bytes, bytes + size, slot.bytes);
        slot.size = static_cast<std::uint8_t>(size);
    });
}

bool midi_inbox_t::pop(midi_message_t& out) noexcept
{
    const midi_message_t* message = ring_.front();
    if (!message)
        return false;
    out = *message;
    ring_.pop();
    return true;
}

} // namespace kg_session

/*
 * Keeps one queue slot per signal, filled from a mask. Reading accepts a signal number out of
 * range and yields an empty handle, while replacing a queue asserts on it.
 */
#include "kuw/kuw_buffer.h"

namespace kuw {

event_data_t::event_data_t(std::uint64_t mask, std::size_t queue_size)
{
    // Signal s uses bit and slot s-1: mask 0x5 makes queues for signals 1 and 3.
    for (unsigned s = 1; s <= signal_count; ++s)
        if (mask & (std::uint64_t(1) << (s - 1)))
            queues_[s - 1] = dataqueue_t(queue_size);
}

const dataqueue_t& event_data_t::queue(unsigned signal) const noexcept
{
    static const dataqueue_t none;
    return signal >= 1 && signal <= signal_count ? queues_[signal - 1] : none;
}

void event_data_t::set_queue(unsigned signal, const dataqueue_t& queue)
{
    KUC_ASSERT(signal >= 1 && signal <= signal_count);
    queues_[signal - 1] = queue;
}

xevent_data_buffer_t::xevent_data_buffer_t() : xevent_data_buffer_t(~std::uint64_t(0), default_queue_size) {}

xevent_data_buffer_t::xevent_data_buffer_t(std::uint64_t mask, std::size_t queue_size)
    : data_(new event_data_t(mask, queue_size))
{
}

} // namespace kuw

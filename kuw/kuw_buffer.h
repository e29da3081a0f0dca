// Event data buffers.
//
// kuw::event_data_t holds the data of one event: one data queue per signal 1 to 64, or none
// for a signal the event does not carry. kuw::xevent_data_buffer_t is the counted handle that
// sources, sinks and iterators pass around. A signal mask has bit s-1 for signal s.
#pragma once

#include "kucross/kuc_lck.h"
#include "kucross/kuc_ref.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_export.h"

#include <cstddef>
#include <cstdint>

namespace kuw {

inline constexpr unsigned signal_count = 64;

// The queue capacity of the signals of a default-constructed buffer.
inline constexpr std::size_t default_queue_size = 16;

// Thread: queues are replaced and read on the fast thread; the buffer itself is made on any
// thread, in non-blocking memory.
class KUW_EXPORT event_data_t final : public kuc::counted_t, public virtual kuc::lckobject_t {
public:
    // Effects: a queue of queue_size data for every signal in mask.
    event_data_t(std::uint64_t mask, std::size_t queue_size);

    // Returns: the queue of signal (1 to 64; an empty handle for a signal without one or out of
    // range).
    const dataqueue_t& queue(unsigned signal) const noexcept;

    // Effects: makes queue the queue of signal (1 to 64). [fast thread]
    void set_queue(unsigned signal, const dataqueue_t& queue);

private:
    dataqueue_t queues_[signal_count];
};

class KUW_EXPORT xevent_data_buffer_t {
public:
    // A buffer with a queue of default_queue_size for every one of the 64 signals.
    xevent_data_buffer_t();
    // A buffer with a queue of queue_size for every signal in mask.
    xevent_data_buffer_t(std::uint64_t mask, std::size_t queue_size);
    // A handle on an existing buffer (which must not be null).
    explicit xevent_data_buffer_t(kuc::ref_t<event_data_t> data) noexcept : data_(static_cast<kuc::ref_t<event_data_t>&&>(data)) {}

    event_data_t* operator->() const { return data_.operator->(); }
    event_data_t* get() const noexcept { return data_.ptr(); }
    const kuc::ref_t<event_data_t>& data() const noexcept { return data_; }
    const dataqueue_t& queue(unsigned signal) const { return data_->queue(signal); }

    friend bool operator==(const xevent_data_buffer_t& a, const xevent_data_buffer_t& b) noexcept { return a.data_ == b.data_; }

private:
    kuc::ref_t<event_data_t> data_;
};

} // namespace kuw

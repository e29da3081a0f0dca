// Event iterators: the order in which an event's data are delivered.
//
// A kuw::evtiterator_t reads the queues of one event buffer. next(mask, signal, datum, time)
// yields, among the signals in mask, the pending datum with the smallest timestamp that is at
// most time; ties go to the lower signal number. Within one signal data come in the order they
// were written, so a datum later than time holds back the data written after it. The iterator
// keeps its position between calls.
//
// reset(signal, time) makes the iterator read signal's queue (the buffer's current one, which a
// buffer reset has replaced) again from the start, skipping every datum before the first one
// whose timestamp is at least time.
//
// A reader that fell behind a ring (the writer overwrote data it had not read) continues at the
// oldest datum still held and counts the lost ones.
//
// Thread: [fast thread]; next and reset allocate nothing and are wait-free, except that moving
// a signal on to a new queue may release the replaced one (nb_free, lock-free). The iterator
// itself is made in non-blocking memory (allocation class 2).
#pragma once

#include "kucross/kuc_lck.h"
#include "kucross/kuc_ref.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_export.h"

#include <cstdint>

namespace kuw {

class KUW_EXPORT evtiterator_t final : public kuc::counted_t, public virtual kuc::lckobject_t {
public:
    explicit evtiterator_t(const xevent_data_buffer_t& buffer);

    // Effects: fills signal and datum with the next datum of a signal in mask up to time.
    // Returns: true when there was one, false otherwise (signal and datum are then unchanged).
    bool next(std::uint64_t mask, unsigned& signal, data_nb_t& datum, std::uint64_t time);

    // Effects: signal is read again from the start of its current queue, from the first datum
    // whose timestamp is at least time on.
    void reset(unsigned signal, std::uint64_t time);

    // Returns: the number of data that the writer overwrote before this iterator read them.
    std::uint64_t lost() const noexcept { return lost_; }

    const xevent_data_buffer_t& buffer() const noexcept { return buffer_; }

private:
    struct cursor_t {
        // The queue this cursor's index refers to. Held, so that its ring cannot be freed and
        // its address reused by a later queue of the signal while the cursor still names it.
        dataqueue_t queue;
        std::uint64_t index = 0;
        std::uint64_t skip_before = 0;
        bool skipping = false;
    };

    xevent_data_buffer_t buffer_;
    cursor_t cursors_[signal_count];
    std::uint64_t lost_ = 0;
};

} // namespace kuw

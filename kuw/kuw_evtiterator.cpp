/*
 * Merges the queues of an event's signals into one stream by comparing the next unread datum of
 * each signal asked for. A call first brings those signals' cursors up to date with their queues,
 * then consumes one datum from the signal chosen. A reset only rewinds a cursor and arms its
 * skipping; the skipping itself happens in the next call that includes the signal.
 */
#include "kuw/kuw_evtiterator.h"

#include <bit>

namespace kuw {

evtiterator_t::evtiterator_t(const xevent_data_buffer_t& buffer) : buffer_(buffer) {}

bool evtiterator_t::next(std::uint64_t mask, unsigned& signal, data_nb_t& datum, std::uint64_t time)
{
    unsigned best = 0;
    std::uint64_t best_time = 0;
    // Clears the lowest set bit each round, so mask 0b101 visits signals 1 and 3. This rising
    // order, with the strict comparison below, gives ties to the lower signal.
    for (std::uint64_t bits = mask; bits; bits &= bits - 1) {
        const unsigned s = static_cast<unsigned>(std::countr_zero(bits)) + 1;
        const dataqueue_t& queue = buffer_->queue(s);
        if (!queue)
            continue;
        cursor_t& cursor = cursors_[s - 1];
        if (!(cursor.queue == queue)) { // a new queue without a reset: read it from its start
            cursor.queue = queue;
            cursor.index = 0;
            cursor.skipping = false;
        }
        // With capacity 4, 10 written and the cursor at 3, the oldest is 6, so 3 data are lost.
        if (cursor.index < queue.oldest()) {
            lost_ += queue.oldest() - cursor.index;
            cursor.index = queue.oldest();
        }
        const std::uint64_t written = queue.written();
        if (cursor.skipping) {
            while (cursor.index < written && queue.at(cursor.index).time() < cursor.skip_before)
                queue.note_consumed(++cursor.index);
            // Skipping ends at the first datum that is late enough; earlier timestamps written
            // after it are delivered. If none was found, it stays on for data still to come.
            if (cursor.index < written)
                cursor.skipping = false;
        }
        if (cursor.index == written)
            continue;
        const std::uint64_t t = queue.at(cursor.index).time();
        if (t <= time && (best == 0 || t < best_time)) {
            best = s;
            best_time = t;
        }
    }
    if (best == 0)
        return false;
    cursor_t& cursor = cursors_[best - 1];
    const dataqueue_t& queue = buffer_->queue(best);
    datum = queue.at(cursor.index);
    queue.note_consumed(++cursor.index);
    signal = best;
    return true;
}

void evtiterator_t::reset(unsigned signal, std::uint64_t time)
{
    if (signal < 1 || signal > signal_count)
        return;
    cursor_t& cursor = cursors_[signal - 1];
    cursor.queue = buffer_->queue(signal);
    cursor.index = 0;
    cursor.skip_before = time;
    cursor.skipping = true;
}

} // namespace kuw

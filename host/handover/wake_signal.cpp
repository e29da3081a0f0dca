#include "host/handover/wake_signal.h"

#include "host/runtime/khost_futex.h"

#include <climits>

namespace kg_handover {

void wake_signal_t::notify() noexcept
{
    // Sequentially consistent with the waiter's count of sleepers and its load of count_: either
    // the waiter sees the new count, or this sees that it sleeps (or is about to). Only a waiter
    // takes itself off the count: a notifier that cleared a flag could clear it for a waiter's
    // later sleep, whose count it came before, and the notifications after it would wake no one.
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0)
        khost::futex_wake(count_, INT_MAX);
}

bool wake_signal_t::wait_until(std::uint32_t ticket, clock_t::time_point deadline) noexcept
{
    // The steady clock is CLOCK_MONOTONIC, the futex's clock.
    const std::int64_t deadline_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    for (;;) {
        sleeping_.fetch_add(1, std::memory_order_seq_cst);
        const bool notified = count_.load(std::memory_order_seq_cst) != ticket;
        const bool late = !notified && khost::monotonic_ns() >= deadline_ns;
        // The futex sleeps only while count_ is still ticket: a notification between the load
        // and the sleep is not missed.
        if (!notified && !late)
            khost::futex_wait_until(count_, ticket, khost::timespec_of(deadline_ns));
        sleeping_.fetch_sub(1, std::memory_order_seq_cst);
        if (notified)
            return true;
        if (late)
            return false;
    }
}

} // namespace kg_handover

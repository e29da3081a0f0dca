#include "host/handover/wake_signal.h"

#include "host/runtime/khost_futex.h"

#include <climits>

namespace kg_handover {

void wake_signal_t::notify() noexcept
{
    // Sequentially consistent with the waiter's store of sleeping_ and load of count_: either
    // the waiter sees the new count, or this sees that it sleeps (or is about to).
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0 && sleeping_.exchange(0, std::memory_order_seq_cst) != 0)
        khost::futex_wake(count_, INT_MAX);
}

bool wake_signal_t::wait_until(std::uint32_t ticket, clock_t::time_point deadline) noexcept
{
    // The steady clock is CLOCK_MONOTONIC, the futex's clock.
    const std::int64_t deadline_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    for (;;) {
        sleeping_.store(1, std::memory_order_seq_cst);
        if (count_.load(std::memory_order_seq_cst) != ticket)
            return true;
        if (khost::monotonic_ns() >= deadline_ns)
            return false;
        khost::futex_wait_until(count_, ticket, khost::timespec_of(deadline_ns));
    }
}

} // namespace kg_handover

// The wake-up that goes with a hand-over: the side that hands something over notifies, the
// side that takes it sleeps until then, with a deadline, instead of polling.
//
// kg_handover::wake_signal_t is a counter of notifications on a futex word (khost_futex.h). A
// waiter reads a ticket (the count so far), takes what was handed over, and waits until the
// count moves past its ticket or the deadline comes; nothing notified after it read its ticket
// is missed. notify is wait-free, and costs one futex wake-up call while some waiter sleeps (the
// waiters count themselves in and out), so the fast thread may notify: what it hands over at a
// thousand frames a second costs it one system call a frame at most.
//
// Contract: any number of notifiers and waiters. Thread: notify is [any thread], the fast
// thread included; wait_until is [any thread] but the fast thread, and blocks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kg_handover {

class wake_signal_t {
public:
    using clock_t = std::chrono::steady_clock;

    wake_signal_t() = default;
    wake_signal_t(const wake_signal_t&) = delete;
    wake_signal_t& operator=(const wake_signal_t&) = delete;

    // Returns: the count of notifications so far, to wait past. Wait-free.
    std::uint32_t ticket() const noexcept { return count_.load(std::memory_order_acquire); }

    // Effects: counts a notification and wakes every waiter. Non-blocking guarantees:
    // wait-free; one non-blocking system call when some waiter sleeps.
    void notify() noexcept;

    // Effects: sleeps until the count differs from ticket, or deadline (the steady clock's).
    // Returns: whether the count differs from ticket. Blocks.
    bool wait_until(std::uint32_t ticket, clock_t::time_point deadline) noexcept;

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> sleeping_{0}; // the waiters that may sleep on count_
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

} // namespace kg_handover

// The threaded host: a real fast thread that ticks the clock domain and runs fast calls.
//
// khost::threaded_host_t runs its own fast thread. Every period it ticks host.domain() from the
// previous tick's time to the current host time (microseconds since start, from the monotonic
// clock); when it fell behind by more than a period it skips the missed ticks rather than
// bursting them. Between ticks it sleeps, and a fast call wakes it at once, so a call's round
// trip costs microseconds, not a period. The fast thread logs through a khost::nb_logger_t and
// never waits on a lock another thread holds, nor allocates from the system once running.
#pragma once

#include "host/runtime/khost_host.h"
#include "host/runtime/khost_logger.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace khost {

struct threaded_options_t {
    // The tick period in microseconds; more than 0.
    std::uint64_t period_us = 1000;
    // Where the fast thread's log lines go: nullptr discards them (after counting).
    std::FILE* log_file = stderr;
    // The size in bytes of the ring of the fast thread's log lines (see nb_logger_t): when it
    // is full, the fast thread drops lines.
    std::size_t log_capacity = 128 * 1024;
};

// Contract: start once, stop once (stop is idempotent; starting a stopped host is an invariant
// failure). Before start and after stop there is no fast thread, and fast calls run on their
// callers (see host_t). Thread: start, stop and the destructor are [host callback thread],
// never called from a fast call (an invariant failure: "on_fast_thread()"); time, logger and
// the host_t operations are [any thread].
class threaded_host_t final : public host_t {
public:
    explicit threaded_host_t(threaded_options_t options = {});
    // Effects: stop(), then closes the domain.
    ~threaded_host_t() override;

    // Effects: host time starts at 0; starts the logger's drain thread and the fast thread,
    // both bound to this host. Nothing when running. [host callback thread]
    void start();
    // Effects: stops ticking, runs the fast calls still pending, joins the fast thread, then
    // stops the logger (which writes out what is left). Idempotent. [host callback thread]
    void stop();

    // Returns: microseconds since start (0 before). [any thread]; wait-free.
    std::uint64_t time() const override;

    // The fast thread's logger. [any thread]
    nb_logger_t& logger() noexcept { return logger_; }

private:
    enum class state_t { idle, running, stopped };

    // Effects: wakes the fast thread when it sleeps. [any thread]; one futex wake at most.
    void wake() noexcept override;
    void fast_main() noexcept;

    const std::uint64_t period_us_;
    nb_logger_t logger_;
    std::atomic<std::int64_t> start_ns_{0}; // monotonic nanoseconds at start; 0 before

    // The fast thread's sleep: callers bump wake_seq_ and wake it when it sleeps.
    alignas(64) std::atomic<std::uint32_t> wake_seq_{0};
    std::atomic<std::uint32_t> sleeping_{0};
    std::atomic<bool> stopping_{false};

    std::mutex control_mutex_; // start and stop
    state_t state_ = state_t::idle;
    std::thread fast_thread_;
};

} // namespace khost

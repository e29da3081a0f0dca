// The embedded host runtime: the host that runs agents in this process.
//
// A khost::host_t owns a clock domain and is the kuw::host_context_t of the threads bound to
// it: it runs fast-thread calls (kuw::tsd_fastcall) and tells the host time. It comes in two
// modes:
//
//  - khost::manual_host_t: the thread that constructs it (the driver) is the fast thread. Fast
//    calls from the driver run inline; fast calls from other threads wait until the driver
//    polls (poll or tick). Time moves only by tick(to). Deterministic tests and the scenario
//    runner use it.
//  - khost::threaded_host_t: a real fast thread ticks the domain every period (default 1 ms,
//    from the monotonic clock; host time is microseconds since start) and runs fast calls as
//    soon as they arrive: a caller wakes it, it does not wait for the next tick. The fast thread
//    never waits on a lock that another thread holds; it logs through a khost::nb_logger_t.
//
// The most recently constructed host becomes the process's default host (kuw::tsd_set_default)
// while it lives, so threads that no host bound reach it.
//
// Stopping a threaded host stops ticking, runs the fast calls still pending and joins its
// threads. Fast calls made after that run on the calling thread, one at a time under the host's
// shutdown lock (there is no fast thread left to race with), so no caller is left waiting.
#pragma once

#include "kuw/kuw_clock.h"
#include "kuw/kuw_tsd.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace khost {

// A fast call waiting to run. Lives in the caller's frame until done.
struct fastcall_request_t {
    kuw::fastcall_fn_t fn;
    void* a;
    void* b;
    int result = 0;
    std::atomic<std::uint32_t> done{0};
    fastcall_request_t* next = nullptr;
};

class host_t : public kuw::host_context_t {
public:
    host_t(const host_t&) = delete;
    host_t& operator=(const host_t&) = delete;
    virtual ~host_t();

    // The host's clock domain. Its sinks are ticked on the fast thread.
    kuw::clockdomain_ctl_t& domain() noexcept { return domain_; }

    // Effects: binds the calling thread to this host (kuw::tsd_bind). [any thread]
    void bind_this_thread() noexcept;

    int fastcall(kuw::fastcall_fn_t fn, void* a, void* b) override;
    bool on_fast_thread() const override;

protected:
    host_t();

    // Effects: runs every fast call queued so far, oldest first. [fast thread]
    void run_pending() noexcept;
    // Returns: whether a fast call is queued.
    bool has_pending() const noexcept { return pending_.load(std::memory_order_acquire) != nullptr; }
    // Called after a request was queued, to make the fast thread see it. [any thread]
    virtual void wake() noexcept = 0;

    kuw::clockdomain_ctl_t domain_;
    std::atomic<fastcall_request_t*> pending_{nullptr};
    // ... the implementer adds what the modes need (fast thread identity, stop state, lock)
};

class manual_host_t final : public host_t {
public:
    // Effects: binds the constructing thread, which is the fast thread from now on.
    manual_host_t();
    ~manual_host_t() override;

    // Effects: runs pending fast calls, makes to the host time and ticks the domain to to.
    // [fast thread]
    void tick(std::uint64_t to);
    // Effects: runs the fast calls that other threads are waiting on. [fast thread]
    void poll();

    std::uint64_t time() const override;
};

class nb_logger_t;

struct threaded_options_t {
    std::uint64_t period_us = 1000;
    // Where the fast thread's log lines go: nullptr discards them (after counting).
    std::FILE* log_file = stderr;
};

class threaded_host_t final : public host_t {
public:
    explicit threaded_host_t(threaded_options_t options = {});
    // Effects: stop().
    ~threaded_host_t() override;

    // Effects: starts the fast thread and the logger's drain thread. [host callback thread]
    void start();
    // Effects: stops ticking, runs pending calls, joins the threads. Idempotent.
    void stop();

    std::uint64_t time() const override;
    nb_logger_t& logger() noexcept;
};

} // namespace khost

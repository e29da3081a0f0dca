// The embedded host runtime: the host that runs agents in this process.
//
// A khost::host_t owns a clock domain and is the kuw::host_context_t of the threads bound to
// it: it runs fast-thread calls (kuw::tsd_fastcall) and tells the host time. It comes in two
// modes, each in its own header:
//
//  - khost::manual_host_t (khost_manual.h): the thread that constructs it (the driver) is the
//    fast thread; time moves only by tick(to). Deterministic tests and the scenario runner.
//  - khost::threaded_host_t (khost_threaded.h): a real fast thread ticks the domain every
//    period and runs fast calls as soon as they arrive.
//
// The most recently constructed host that is still alive is the process's default host
// (kuw::tsd_set_default), so threads that no host bound reach it; when it goes, the one
// constructed before it (still alive) takes over, or the default from before the first host.
// A host becomes the default only once it is whole (the last step of its constructor) and gives
// it up first when it is destroyed, so no thread reaches a host that is half built or half
// gone through the default. A thread that reached it as the default must be done with it
// before its destruction starts, as a bound thread must.
//
// Fast calls. On the fast thread a fast call runs inline. From another thread it is queued as a
// request in the caller's frame (a lock-free stack: callers push, the fast thread takes the
// whole stack at once and runs it oldest first) and the caller waits: it spins briefly, then
// sleeps on the request's done word until the fast thread has run it. While the host has no
// fast thread (a threaded host before start or after stop, any host being destroyed) fast calls
// run on the calling thread, one at a time under the host's shutdown lock, and that thread
// counts as the fast thread while it runs them (so nested fast calls run inline). A request
// queued while the fast thread goes away is run by whoever switches the host to that mode, or
// by its own caller: no caller is left waiting.
#pragma once

#include "kuw/kuw_clock.h"
#include "kuw/kuw_tsd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace khost {

// A fast call waiting to run. Lives in the caller's frame until done; the fast thread reads it
// only until it marks it done.
struct fastcall_request_t {
    kuw::fastcall_fn_t fn;
    void* a;
    void* b;
    int result = 0;
    // 0 while pending, 2 while pending and the caller sleeps on it, 1 once done.
    std::atomic<std::uint32_t> done{0};
    fastcall_request_t* next = nullptr;
};

// Contract: see the header comment. A host outlives the threads bound to it. A fast call may be
// in progress while the host is destroyed (the destructor runs it or waits for it to return),
// but none may start once destruction has begun. Thread: fastcall, on_fast_thread, time and
// has_pending are [any thread]; construction and destruction are [host callback thread].
class host_t : public kuw::host_context_t {
public:
    host_t(const host_t&) = delete;
    host_t& operator=(const host_t&) = delete;
    // Effects: give_up_default() (when the derived destructor has not), then close().
    virtual ~host_t();

    // The host's clock domain, until the host closes. Its sinks are ticked on the fast thread.
    kuw::clockdomain_ctl_t& domain() noexcept { return *domain_; }

    // Effects: binds the calling thread to this host (kuw::tsd_bind). [any thread]
    void bind_this_thread() noexcept;

    // Effects: runs fn(a, b) on the fast thread (see the header comment) and returns its
    // result. fn must not throw unless it runs inline or on the caller (a throw on the fast
    // thread terminates the process). [any thread]; inline on the fast thread; otherwise blocks
    // until fn has run.
    int fastcall(kuw::fastcall_fn_t fn, void* a, void* b) override;
    // Returns: whether the calling thread is the fast thread, or runs fast calls in its stead.
    bool on_fast_thread() const override;

    // Returns: whether a fast call is queued and not taken yet. [any thread]; wait-free.
    bool has_pending() const noexcept { return pending_.load(std::memory_order_acquire) != nullptr; }

protected:
    host_t();

    // Effects: runs every fast call queued so far, oldest first. [fast thread]; lock-free apart
    // from the functions it runs.
    void run_pending() noexcept;

    // Effects: makes id the fast thread (an empty id: none). [host callback thread], or the
    // new fast thread itself before it takes any call.
    void set_fast_thread(std::thread::id id) noexcept { fast_id_.store(id, std::memory_order_relaxed); }

    // Effects: switches queued mode on (a fast thread takes requests; true) or off (the callers
    // run them under the shutdown lock; false), and in the second case runs the requests that
    // were still queued. Switching on happens before the fast thread exists; switching off after
    // it is gone. [host callback thread]
    void set_queued(bool queued);

    // Effects: makes this host the process's default (see the header comment). The last step
    // of every derived constructor. [host callback thread]
    void become_default();
    // Effects: hands the default back to the host before it, or the one before all hosts; the
    // first step of every derived destructor. Idempotent. [host callback thread]
    void give_up_default() noexcept;

    // Effects: leaves queued mode, waits for the fast calls in progress on other threads to
    // return, and destroys the clock domain (its sinks are told clocksink_closed) with the
    // calling thread acting as the fast thread. Every derived destructor calls it first, while
    // the derived object is whole. Idempotent. [host callback thread]
    void close() noexcept;

    // Called after a request was queued in queued mode, to make the fast thread see it.
    // [any thread]; must not block.
    virtual void wake() noexcept = 0;

private:
    // Effects: the part of fastcall off the fast thread, counted in callers_.
    int call_from_outside(kuw::fastcall_fn_t fn, void* a, void* b);
    // Effects: runs fn(a, b) and the queued requests on the calling thread, under the shutdown
    // lock, with the thread acting as the fast thread. Returns: fn's result, or nothing when
    // the host went to queued mode meanwhile.
    std::optional<int> run_unqueued(kuw::fastcall_fn_t fn, void* a, void* b);
    // Effects: waits until request is done. [any thread] but the fast thread.
    static void wait_done(fastcall_request_t& request) noexcept;

    std::optional<kuw::clockdomain_ctl_t> domain_;
    std::atomic<fastcall_request_t*> pending_{nullptr};
    std::atomic<bool> queued_{false};
    std::atomic<std::thread::id> fast_id_{};
    std::atomic<std::thread::id> acting_id_{}; // the thread running calls under shutdown_mutex_
    std::mutex shutdown_mutex_;
    // Fast calls in progress off the fast thread (they touch the host until they return), plus
    // closing_bit once close() waits for them.
    std::atomic<std::uint32_t> callers_{0};
    bool is_default_ = false; // registered as a live host, the default or behind a later one
};

} // namespace khost

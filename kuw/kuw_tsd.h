// The calling thread's host: fast-thread calls and host time.
//
// Thread tags used on every framework operation:
//   [fast thread]           the host's single real-time thread: clock ticks, event delivery and
//                           every function handed to tsd_fastcall. Never blocks, never locks.
//   [host callback thread]  a host thread that runs root and wire callbacks (root_wire,
//                           root_closed, wire_closed) and constructs and destroys agents. The host
//                           runs the callbacks of one root one at a time.
//   [any thread]            any thread, the fast thread included.
//
// A host implements kuw::host_context_t and binds it to its threads (tsd_bind); threads that it
// did not bind use the process's default host (tsd_set_default). kuw::tsd_fastcall runs a
// function on that host's fast thread and returns its result after it has run; called on the
// fast thread itself it runs the function inline.
#pragma once

#include "kuw/kuw_export.h"

#include <cstdint>
#include <type_traits>

namespace kuw {

using fastcall_fn_t = int (*)(void* a, void* b);

// What a host provides to the threads bound to it.
class host_context_t {
public:
    // Effects: runs fn(a, b) on the fast thread and waits for it. Returns: its result.
    // Thread: [any thread]; inline on the fast thread.
    virtual int fastcall(fastcall_fn_t fn, void* a, void* b) = 0;
    // Returns: the host's current time in microseconds. Thread: [any thread].
    virtual std::uint64_t time() const = 0;
    // Returns: whether the calling thread is (or currently acts as) the fast thread.
    virtual bool on_fast_thread() const = 0;

protected:
    ~host_context_t() = default;
};

// Effects: binds the calling thread to host (nullptr: unbinds). Returns: the previous binding.
KUW_EXPORT host_context_t* tsd_bind(host_context_t* host) noexcept;

// Effects: makes host the default of threads that are not bound (nullptr: none).
// Returns: the previous default. Thread: [any thread].
KUW_EXPORT host_context_t* tsd_set_default(host_context_t* host) noexcept;

// Returns: the calling thread's host: its binding, else the default, else nullptr.
KUW_EXPORT host_context_t* tsd_context() noexcept;

// Effects: runs fn(a, b) on the fast thread of the calling thread's host; returns its result
// after it has run. Having no host is an invariant failure ("assertion failure: host").
// Thread: [any thread]. On the fast thread: inline, wait-free apart from fn. Elsewhere: blocks
// until the fast thread has run fn.
KUW_EXPORT int tsd_fastcall(fastcall_fn_t fn, void* a, void* b);

// Returns: the calling thread's host's current time in microseconds (0 without a host).
KUW_EXPORT std::uint64_t tsd_time() noexcept;

// Returns: whether the calling thread is its host's fast thread.
KUW_EXPORT bool tsd_on_fast_thread() noexcept;

// Effects: runs f() on the fast thread through tsd_fastcall. For host-side and framework code
// that needs a closure; f must not throw. Returns: f's result, or 0 when f returns void.
template <class F>
int fastcall(F&& f)
{
    using fn_t = std::remove_reference_t<F>;
    return tsd_fastcall(
        [](void* a, void*) -> int {
            fn_t& fn = *static_cast<fn_t*>(a);
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                return 0;
            } else {
                return static_cast<int>(fn());
            }
        },
        const_cast<void*>(static_cast<const void*>(&f)), nullptr);
}

} // namespace kuw

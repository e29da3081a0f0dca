/*
 * Finds the calling thread's host, its own binding before the process-wide default, and forwards
 * fast calls and time queries to it.
 */
#include "kuw/kuw_tsd.h"

#include "kucross/kuc_abort.h"

#include <atomic>

namespace kuw {

namespace {
thread_local host_context_t* t_bound = nullptr;
std::atomic<host_context_t*> g_default{nullptr};
} // namespace

host_context_t* tsd_bind(host_context_t* host) noexcept
{
    host_context_t* previous = t_bound;
    t_bound = host;
    return previous;
}

host_context_t* tsd_set_default(host_context_t* host) noexcept
{
    // The release half publishes writes made to the host beforehand to threads that load the
    // pointer in tsd_context.
    return g_default.exchange(host, std::memory_order_acq_rel);
}

host_context_t* tsd_context() noexcept
{
    return t_bound ? t_bound : g_default.load(std::memory_order_acquire);
}

int tsd_fastcall(fastcall_fn_t fn, void* a, void* b)
{
    host_context_t* host = tsd_context();
    KUC_ASSERT(host);
    return host->fastcall(fn, a, b);
}

std::uint64_t tsd_time() noexcept
{
    host_context_t* host = tsd_context();
    // Unlike tsd_fastcall, a missing host is tolerated here.
    return host ? host->time() : 0;
}

bool tsd_on_fast_thread() noexcept
{
    host_context_t* host = tsd_context();
    return host && host->on_fast_thread();
}

} // namespace kuw

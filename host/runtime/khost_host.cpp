#include "host/runtime/khost_host.h"

#include "host/runtime/khost_futex.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace khost {

static_assert(std::atomic<std::thread::id>::is_always_lock_free);
static_assert(std::atomic<fastcall_request_t*>::is_always_lock_free);

namespace {

constexpr std::uint32_t request_pending = 0;
constexpr std::uint32_t request_done = 1;
constexpr std::uint32_t request_waiting = 2;

// A round trip to a running fast thread takes a few microseconds: spin about that long before
// sleeping.
constexpr int spin_limit = 2000;

// The live hosts in construction order; the last one is the default.
struct registry_t {
    std::mutex mutex;
    std::vector<host_t*> hosts;
    kuw::host_context_t* before = nullptr; // the default before the first live host
};

registry_t& registry()
{
    static registry_t r;
    return r;
}

// Effects: marks request done and wakes its caller if it sleeps. The request may be gone as
// soon as it is marked.
void complete(fastcall_request_t& request) noexcept
{
    std::atomic<std::uint32_t>* word = &request.done;
    if (word->exchange(request_done, std::memory_order_acq_rel) == request_waiting)
        futex_wake(*word, 1);
}

// Set in host_t::callers_ while close() waits for the calls in progress.
constexpr std::uint32_t closing_bit = std::uint32_t(1) << 31;

// Counts one fast call in progress for its lifetime. Leaving is the call's last access to the
// host: the wake-up that follows touches no memory.
class caller_t {
public:
    explicit caller_t(std::atomic<std::uint32_t>& callers) noexcept : callers_(callers)
    {
        callers_.fetch_add(1, std::memory_order_relaxed);
    }
    ~caller_t()
    {
        std::atomic<std::uint32_t>& callers = callers_;
        if (callers.fetch_sub(1, std::memory_order_acq_rel) == closing_bit + 1)
            futex_wake(callers, INT_MAX);
    }
    caller_t(const caller_t&) = delete;
    caller_t& operator=(const caller_t&) = delete;

private:
    std::atomic<std::uint32_t>& callers_;
};

// Makes the calling thread act as the fast thread for its lifetime.
class acting_t {
public:
    explicit acting_t(std::atomic<std::thread::id>& id) noexcept : id_(id)
    {
        id_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~acting_t() { id_.store({}, std::memory_order_relaxed); }
    acting_t(const acting_t&) = delete;
    acting_t& operator=(const acting_t&) = delete;

private:
    std::atomic<std::thread::id>& id_;
};

} // namespace

host_t::host_t() { domain_.emplace(); }

host_t::~host_t()
{
    give_up_default();
    close();
}

void host_t::become_default()
{
    registry_t& r = registry();
    std::lock_guard lock(r.mutex);
    kuw::host_context_t* previous = kuw::tsd_set_default(this);
    if (r.hosts.empty())
        r.before = previous;
    r.hosts.push_back(this);
    is_default_ = true;
}

void host_t::give_up_default() noexcept
{
    if (!is_default_)
        return;
    registry_t& r = registry();
    std::lock_guard lock(r.mutex);
    r.hosts.erase(std::find(r.hosts.begin(), r.hosts.end(), this));
    kuw::tsd_set_default(r.hosts.empty() ? r.before : r.hosts.back());
    is_default_ = false;
}

void host_t::bind_this_thread() noexcept { kuw::tsd_bind(this); }

bool host_t::on_fast_thread() const
{
    const std::thread::id me = std::this_thread::get_id();
    return me == fast_id_.load(std::memory_order_relaxed) || me == acting_id_.load(std::memory_order_relaxed);
}

int host_t::fastcall(kuw::fastcall_fn_t fn, void* a, void* b)
{
    if (on_fast_thread())
        return fn(a, b);
    caller_t caller(callers_);
    return call_from_outside(fn, a, b);
}

int host_t::call_from_outside(kuw::fastcall_fn_t fn, void* a, void* b)
{
    while (!queued_.load(std::memory_order_seq_cst)) {
        if (std::optional<int> result = run_unqueued(fn, a, b))
            return *result;
    }
    fastcall_request_t request{fn, a, b};
    fastcall_request_t* head = pending_.load(std::memory_order_relaxed);
    do {
        request.next = head;
    } while (!pending_.compare_exchange_weak(head, &request, std::memory_order_seq_cst,
                                             std::memory_order_relaxed));
    // Queued mode only ends after the fast thread has gone, and set_queued(false) then takes the
    // stack: either it sees this request, or this caller sees queued mode off and takes it.
    if (queued_.load(std::memory_order_seq_cst))
        wake();
    else
        run_unqueued(nullptr, nullptr, nullptr);
    wait_done(request);
    return request.result;
}

void host_t::run_pending() noexcept
{
    fastcall_request_t* stack = pending_.exchange(nullptr, std::memory_order_seq_cst);
    fastcall_request_t* oldest = nullptr;
    while (stack) {
        fastcall_request_t* next = stack->next;
        stack->next = oldest;
        oldest = stack;
        stack = next;
    }
    while (oldest) {
        fastcall_request_t* next = oldest->next;
        oldest->result = oldest->fn(oldest->a, oldest->b);
        complete(*oldest);
        oldest = next;
    }
}

void host_t::set_queued(bool queued)
{
    std::lock_guard lock(shutdown_mutex_);
    queued_.store(queued, std::memory_order_seq_cst);
    if (!queued) {
        acting_t acting(acting_id_);
        run_pending();
    }
}

void host_t::close() noexcept
{
    if (!domain_)
        return;
    set_queued(false);
    // The calls in progress may still touch this host (to wake it, or to take the shutdown lock).
    std::uint32_t callers = callers_.fetch_or(closing_bit, std::memory_order_acq_rel) | closing_bit;
    while (callers != closing_bit) {
        futex_wait(callers_, callers);
        callers = callers_.load(std::memory_order_acquire);
    }
    std::lock_guard lock(shutdown_mutex_);
    acting_t acting(acting_id_);
    domain_.reset();
}

std::optional<int> host_t::run_unqueued(kuw::fastcall_fn_t fn, void* a, void* b)
{
    std::lock_guard lock(shutdown_mutex_);
    if (fn && queued_.load(std::memory_order_seq_cst))
        return std::nullopt;
    acting_t acting(acting_id_);
    run_pending();
    return fn ? fn(a, b) : 0;
}

void host_t::wait_done(fastcall_request_t& request) noexcept
{
    for (int i = 0; i < spin_limit; ++i) {
        if (request.done.load(std::memory_order_acquire) == request_done)
            return;
        cpu_relax();
    }
    std::uint32_t expected = request_pending;
    if (!request.done.compare_exchange_strong(expected, request_waiting, std::memory_order_acquire))
        return; // done meanwhile
    while (request.done.load(std::memory_order_acquire) != request_done)
        futex_wait(request.done, request_waiting);
}

} // namespace khost

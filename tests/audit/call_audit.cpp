#include "tests/audit/call_audit.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KGAUDIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KGAUDIT_SANITIZED 1
#endif
#endif

// The interposed functions must be seen by the shared libraries, whatever the default
// visibility of the build.
#define KGAUDIT_EXPORT __attribute__((visibility("default")))

namespace kgaudit {

namespace {

// The thread's section flag. Initialised as a constant and trivially destructible, so reading it
// inside malloc needs no allocation.
thread_local bool t_measured = false;

std::atomic<std::uint64_t> g_calls[call_count];
// Request size + 1 in each used slot (so that a request of 0 bytes has a slot too), 0 in free
// ones; slots are claimed once and never given back.
std::atomic<std::size_t> g_size_keys[size_slots];
std::atomic<std::uint64_t> g_size_counts[size_slots];
std::atomic<std::uint64_t> g_other_sizes{0};

void note(call_t call) noexcept
{
    if (t_measured)
        g_calls[static_cast<unsigned>(call)].fetch_add(1, std::memory_order_relaxed);
}

void note_allocation(call_t call, std::size_t size) noexcept
{
    if (!t_measured)
        return;
    g_calls[static_cast<unsigned>(call)].fetch_add(1, std::memory_order_relaxed);
    const std::size_t key = size + 1;
    for (std::size_t i = 0; i < size_slots; ++i) {
        std::size_t seen = g_size_keys[i].load(std::memory_order_relaxed);
        if (seen == 0 && g_size_keys[i].compare_exchange_strong(seen, key, std::memory_order_relaxed))
            seen = key;
        if (seen == key) {
            g_size_counts[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    g_other_sizes.fetch_add(1, std::memory_order_relaxed);
}

// The next definitions of the blocking functions (the sanitizer's interceptors, or the C
// library's), looked up before main and on first use before that.
enum next_t : unsigned {
    next_mutex_lock,
    next_sem_wait,
    next_nanosleep,
    next_clock_nanosleep,
    next_posix_memalign,
    next_aligned_alloc,
    next_count
};
constexpr const char* next_names[next_count] = {"pthread_mutex_lock", "sem_wait",       "nanosleep",
                                                "clock_nanosleep",    "posix_memalign", "aligned_alloc"};
std::atomic<void*> g_next[next_count];

template <class F>
F next_of(next_t which) noexcept
{
    void* f = g_next[which].load(std::memory_order_acquire);
    if (!f) {
        f = dlsym(RTLD_NEXT, next_names[which]);
        g_next[which].store(f, std::memory_order_release);
    }
    return reinterpret_cast<F>(f);
}

#if defined(KGAUDIT_SANITIZED)
// Set while an interposed aligned allocation runs, so that the hook (which some runtimes call
// for it and others do not) leaves it to the interposer.
thread_local bool t_in_aligned = false;

void on_allocation(const volatile void*, std::size_t size)
{
    if (!t_in_aligned)
        note_allocation(call_t::malloc_, size);
}
void on_release(const volatile void*) { note(call_t::free_); }

// The sanitizer's aligned allocation, counted here.
template <class F, class... A>
auto aligned(call_t call, next_t which, std::size_t size, A... args)
{
    note_allocation(call, size);
    t_in_aligned = true;
    auto result = next_of<F>(which)(args...);
    t_in_aligned = false;
    return result;
}
#endif

} // namespace

} // namespace kgaudit

#if defined(KGAUDIT_SANITIZED)
// Declared here: GCC ships no <sanitizer/allocator_interface.h>. Both sanitizer runtimes export it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

// The aligned allocations are interposed in sanitizer builds too: not every runtime calls the
// hooks for them (ThreadSanitizer does not), and the framework's slab refills use them. They
// forward to the sanitizer's own, whose lookup allocates nothing.
extern "C" KGAUDIT_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    return kgaudit::aligned<int (*)(void**, std::size_t, std::size_t)>(
        kgaudit::call_t::posix_memalign_, kgaudit::next_posix_memalign, size, out, alignment, size);
}

extern "C" KGAUDIT_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return kgaudit::aligned<void* (*)(std::size_t, std::size_t)>(kgaudit::call_t::aligned_alloc_,
                                                                 kgaudit::next_aligned_alloc, size, alignment, size);
}
#else
// The C library's allocator under its own names, which the replacements below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

extern "C" KGAUDIT_EXPORT void* malloc(std::size_t size) noexcept
{
    kgaudit::note_allocation(kgaudit::call_t::malloc_, size);
    return __libc_malloc(size);
}

extern "C" KGAUDIT_EXPORT void* calloc(std::size_t count, std::size_t size) noexcept
{
    kgaudit::note_allocation(kgaudit::call_t::calloc_, count * size);
    return __libc_calloc(count, size);
}

extern "C" KGAUDIT_EXPORT void* realloc(void* p, std::size_t size) noexcept
{
    kgaudit::note_allocation(kgaudit::call_t::realloc_, size);
    return __libc_realloc(p, size);
}

extern "C" KGAUDIT_EXPORT void free(void* p) noexcept
{
    if (p)
        kgaudit::note(kgaudit::call_t::free_);
    __libc_free(p);
}

extern "C" KGAUDIT_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    kgaudit::note_allocation(kgaudit::call_t::posix_memalign_, size);
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

extern "C" KGAUDIT_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    kgaudit::note_allocation(kgaudit::call_t::aligned_alloc_, size);
    return __libc_memalign(alignment, size);
}
#endif

extern "C" KGAUDIT_EXPORT int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    kgaudit::note(kgaudit::call_t::pthread_mutex_lock_);
    return kgaudit::next_of<int (*)(pthread_mutex_t*)>(kgaudit::next_mutex_lock)(mutex);
}

extern "C" KGAUDIT_EXPORT int sem_wait(sem_t* semaphore)
{
    kgaudit::note(kgaudit::call_t::sem_wait_);
    return kgaudit::next_of<int (*)(sem_t*)>(kgaudit::next_sem_wait)(semaphore);
}

extern "C" KGAUDIT_EXPORT int nanosleep(const timespec* duration, timespec* remaining)
{
    kgaudit::note(kgaudit::call_t::nanosleep_);
    return kgaudit::next_of<int (*)(const timespec*, timespec*)>(kgaudit::next_nanosleep)(duration, remaining);
}

extern "C" KGAUDIT_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining)
{
    kgaudit::note(kgaudit::call_t::clock_nanosleep_);
    return kgaudit::next_of<int (*)(clockid_t, int, const timespec*, timespec*)>(kgaudit::next_clock_nanosleep)(
        clock, flags, request, remaining);
}

namespace kgaudit {

namespace {

// Before main: the hooks go in (sanitizer builds) and the next definitions are looked up, so
// that no measured section ever runs the lookup.
struct setup_t {
    setup_t()
    {
#if defined(KGAUDIT_SANITIZED)
        __sanitizer_install_malloc_and_free_hooks(&on_allocation, &on_release);
#endif
        for (unsigned i = 0; i < next_count; ++i)
            (void)next_of<void*>(static_cast<next_t>(i));
    }
} g_setup;

} // namespace

const char* name_of(call_t call) noexcept
{
    static constexpr const char* names[call_count] = {"malloc",  "calloc",    "realloc",
                                                      "free",    "posix_memalign", "aligned_alloc",
                                                      "pthread_mutex_lock", "sem_wait", "nanosleep",
                                                      "clock_nanosleep"};
    return names[static_cast<unsigned>(call)];
}

bool counted_by_sanitizer_hooks() noexcept
{
#if defined(KGAUDIT_SANITIZED)
    return true;
#else
    return false;
#endif
}

void begin_measured() noexcept { t_measured = true; }
void end_measured() noexcept { t_measured = false; }
bool measured() noexcept { return t_measured; }

std::uint64_t snapshot_t::total() const noexcept
{
    std::uint64_t sum = 0;
    for (std::uint64_t n : calls)
        sum += n;
    return sum;
}

std::string snapshot_t::describe() const
{
    std::string text;
    for (unsigned i = 0; i < call_count; ++i)
        if (calls[i])
            text += std::string("  ") + name_of(static_cast<call_t>(i)) + ": " + std::to_string(calls[i]) + "\n";
    for (const size_count_t& s : allocation_sizes)
        if (s.count)
            text += "  allocations of " + std::to_string(s.size) + " bytes: " + std::to_string(s.count) + "\n";
    if (other_sizes)
        text += "  allocations of other sizes: " + std::to_string(other_sizes) + "\n";
    return text.empty() ? "  none\n" : text;
}

snapshot_t snapshot() noexcept
{
    snapshot_t s;
    for (unsigned i = 0; i < call_count; ++i)
        s.calls[i] = g_calls[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < size_slots; ++i) {
        const std::size_t key = g_size_keys[i].load(std::memory_order_relaxed);
        if (key)
            s.allocation_sizes[i] = {key - 1, g_size_counts[i].load(std::memory_order_relaxed)};
    }
    s.other_sizes = g_other_sizes.load(std::memory_order_relaxed);
    return s;
}

void reset() noexcept
{
    for (auto& n : g_calls)
        n.store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < size_slots; ++i) {
        g_size_keys[i].store(0, std::memory_order_relaxed);
        g_size_counts[i].store(0, std::memory_order_relaxed);
    }
    g_other_sizes.store(0, std::memory_order_relaxed);
}

} // namespace kgaudit

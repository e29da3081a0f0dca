#include "kucross/kuc_nbmalloc.h"
#include "kucross/kuc_nbmalloc_test_hook.h"

#include "kucross/kuc_abort.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KUC_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KUC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KUC_POISON(p, n) ((void)(p), (void)(n))
#define KUC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kuc {

namespace {

// The header in front of every block. It stays outside the payload, so the free lists never
// touch memory that a caller owns.
struct alignas(16) block_t {
    std::atomic<block_t*> next; // free-list link, read by concurrent pops
    std::uint16_t size_class;   // index into the size classes, or large_block
    std::uint16_t alloc_class;  // the caller's allocation class
    std::uint32_t magic;
};
static_assert(sizeof(block_t) == 16);

constexpr std::uint32_t block_magic = 0x6b756362; // "kucb"
constexpr std::uint16_t large_block = 0xffff;
constexpr std::size_t min_payload = 16;
constexpr std::size_t class_count = 13; // 16 B << 0 .. 16 B << 12 = 64 KiB
constexpr std::size_t slab_bytes = 256 * 1024;
constexpr std::size_t min_blocks_per_slab = 4;

constexpr std::size_t payload_of(std::size_t size_class) { return min_payload << size_class; }

// A free list head: a block's address divided by 16 in the low 44 bits (blocks are 16-byte
// aligned and lie below 2^48, see refill) and a change count in the high 20 bits, so that a pop
// which read an old head fails its compare-exchange (ABA) unless a whole multiple of 2^20
// changes came in between.
constexpr unsigned address_bits = 44;
constexpr std::uint64_t address_mask = (std::uint64_t(1) << address_bits) - 1;
constexpr std::uintptr_t address_limit = std::uintptr_t(1) << 48;

block_t* pointer_of(std::uint64_t head) { return reinterpret_cast<block_t*>((head & address_mask) << 4); }
std::uint64_t make_head(block_t* b, std::uint64_t previous)
{
    const std::uint64_t tag = (previous >> address_bits) + 1;
    return (tag << address_bits) | (reinterpret_cast<std::uint64_t>(b) >> 4);
}

struct alignas(64) free_list_t {
    std::atomic<std::uint64_t> head{0};
};

// Every slab ever allocated, so the memory stays reachable (leak checkers see it as in use).
struct slab_t {
    slab_t* next;
};

struct counters_t {
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<std::uint64_t> frees{0};
    std::atomic<std::uint64_t> system_allocations{0};
};

std::array<free_list_t, class_count> g_lists;
std::atomic<slab_t*> g_slabs{nullptr};
counters_t g_counters;

void push_chain(free_list_t& list, block_t* first, block_t* last)
{
    std::uint64_t old = list.head.load(std::memory_order_relaxed);
    std::uint64_t desired;
    do {
        last->next.store(pointer_of(old), std::memory_order_relaxed);
        desired = make_head(first, old);
    } while (!list.head.compare_exchange_weak(old, desired, std::memory_order_release,
                                              std::memory_order_relaxed));
}

block_t* pop(free_list_t& list)
{
    std::uint64_t old = list.head.load(std::memory_order_acquire);
    while (block_t* b = pointer_of(old)) {
        // b may be popped and reused by another thread meanwhile; its header stays readable
        // (slabs are never returned) and the tag makes the exchange below fail in that case.
        block_t* next = b->next.load(std::memory_order_relaxed);
        if (list.head.compare_exchange_weak(old, make_head(next, old), std::memory_order_acquire,
                                            std::memory_order_acquire))
            return b;
    }
    return nullptr;
}

// The system allocations still to fail on this thread (nb_test_fail_system_allocations).
thread_local unsigned t_failing_system_allocations = 0;

// Returns: bytes from the system allocator, 16-byte aligned (bytes is a multiple of 16), or
// nullptr when it has none or when this thread armed a failure.
void* system_allocation(std::size_t bytes) noexcept
{
    if (t_failing_system_allocations != 0) {
        --t_failing_system_allocations;
        return nullptr;
    }
    return std::aligned_alloc(16, bytes);
}

// Refills the list of size_class with a new slab and returns one block of it.
block_t* refill(std::size_t size_class)
{
    const std::size_t stride = sizeof(block_t) + payload_of(size_class);
    std::size_t count = (slab_bytes - sizeof(block_t)) / stride;
    if (count < min_blocks_per_slab)
        count = min_blocks_per_slab;
    // The slab record takes the first 16 bytes, so blocks stay 16-byte aligned.
    const std::size_t bytes = sizeof(block_t) + count * stride;
    auto* raw = static_cast<unsigned char*>(system_allocation(bytes));
    if (!raw)
        return nullptr;
    // The free lists' heads hold a block's address in 44 bits (see make_head).
    KUC_ASSERT(reinterpret_cast<std::uintptr_t>(raw) + bytes <= address_limit);
    g_counters.system_allocations.fetch_add(1, std::memory_order_relaxed);

    auto* slab = reinterpret_cast<slab_t*>(raw);
    slab->next = g_slabs.load(std::memory_order_relaxed);
    while (!g_slabs.compare_exchange_weak(slab->next, slab, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }

    unsigned char* base = raw + sizeof(block_t);
    auto block_at = [&](std::size_t i) { return reinterpret_cast<block_t*>(base + i * stride); };
    for (std::size_t i = 0; i < count; ++i) {
        block_t* b = new (block_at(i)) block_t{};
        b->size_class = static_cast<std::uint16_t>(size_class);
        b->magic = block_magic;
        b->next.store(i + 1 < count ? block_at(i + 1) : nullptr, std::memory_order_relaxed);
        KUC_POISON(b + 1, payload_of(size_class));
    }
    if (count > 1)
        push_chain(g_lists[size_class], block_at(1), block_at(count - 1));
    return block_at(0);
}

std::size_t class_for(std::size_t size)
{
    std::size_t c = 0;
    while (c < class_count && payload_of(c) < size)
        ++c;
    return c;
}

block_t* header_of(const void* p)
{
    return const_cast<block_t*>(static_cast<const block_t*>(p) - 1);
}

} // namespace

void* nb_malloc(unsigned cls, std::size_t size) noexcept
{
    const std::size_t size_class = class_for(size);
    block_t* b;
    if (size_class == class_count) {
        // The header and the rounding up to 16 bytes must not wrap around.
        if (size > SIZE_MAX - (sizeof(block_t) + 15))
            return nullptr;
        b = static_cast<block_t*>(system_allocation((sizeof(block_t) + size + 15) & ~std::size_t(15)));
        if (!b)
            return nullptr;
        g_counters.system_allocations.fetch_add(1, std::memory_order_relaxed);
        new (b) block_t{};
        b->size_class = large_block;
        b->magic = block_magic;
    } else {
        b = pop(g_lists[size_class]);
        if (!b)
            b = refill(size_class);
        if (!b)
            return nullptr;
        KUC_UNPOISON(b + 1, payload_of(size_class));
    }
    b->alloc_class = static_cast<std::uint16_t>(cls);
    g_counters.allocations.fetch_add(1, std::memory_order_relaxed);
    return b + 1;
}

void nb_free(void* p) noexcept
{
    if (!p)
        return;
    block_t* b = header_of(p);
    // Catches a pointer that is not a block of this allocator, or a header overwritten by its
    // owner.
    KUC_ASSERT(b->magic == block_magic);
    g_counters.frees.fetch_add(1, std::memory_order_relaxed);
    if (b->size_class == large_block) {
        b->magic = 0;
        std::free(b);
        return;
    }
    KUC_POISON(p, payload_of(b->size_class));
    push_chain(g_lists[b->size_class], b, b);
}

void nb_test_fail_system_allocations(unsigned count) noexcept { t_failing_system_allocations = count; }

unsigned nb_allocation_class(const void* p) noexcept { return header_of(p)->alloc_class; }

nb_stats_t nb_stats() noexcept
{
    nb_stats_t s;
    s.allocations = g_counters.allocations.load(std::memory_order_relaxed);
    s.frees = g_counters.frees.load(std::memory_order_relaxed);
    s.system_allocations = g_counters.system_allocations.load(std::memory_order_relaxed);
    s.blocks_in_use = static_cast<std::int64_t>(s.allocations - s.frees);
    return s;
}

} // namespace kuc

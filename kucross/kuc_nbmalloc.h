// The non-blocking allocator.
//
// kuc::nb_malloc and kuc::nb_free serve memory to code that must not block, above all the
// host's fast thread. Requests are rounded up to segregated size classes (16 bytes to 64 KiB);
// each size class keeps a lock-free, ABA-safe free list of blocks. An empty list is refilled
// with a fresh slab from the system allocator; requests above the largest class go to the
// system allocator directly. Both count as system allocations, so tests and benchmarks can
// prove that steady state never reaches the system allocator. Slabs are kept for the life of
// the process, so a block's memory stays readable after it has been freed, which is what makes
// the free lists safe without hazard pointers.
//
// Every block carries its allocation class (an argument of the caller's choosing; the agent
// uses 2) in its header. Blocks are 16-byte aligned.
#pragma once

#include "kucross/kuc_export.h"

#include <cstddef>
#include <cstdint>

namespace kuc {

// Effects: returns a block of at least size bytes, tagged with allocation class cls.
// Returns: the block, or nullptr when the system allocator has no memory for a refill.
// Thread: [any thread]. Non-blocking guarantees: lock-free while the size class's free list has
// blocks; otherwise one system allocation (a slab, or the whole request above 64 KiB).
KUC_EXPORT void* nb_malloc(unsigned cls, std::size_t size) noexcept;

// Effects: returns a block of nb_malloc to its free list (or to the system, for a request above
// the largest class). nullptr is ignored. The block may be freed on any thread.
// Thread: [any thread]. Non-blocking guarantees: lock-free for blocks of a size class.
KUC_EXPORT void nb_free(void* p) noexcept;

// Returns: the allocation class that the block was allocated with.
KUC_EXPORT unsigned nb_allocation_class(const void* p) noexcept;

// Counters of the allocator since the process started. Each is read atomically on its own.
struct nb_stats_t {
    std::uint64_t allocations;        // nb_malloc calls that returned a block
    std::uint64_t frees;              // nb_free calls with a block
    std::uint64_t system_allocations; // slab refills plus requests above the largest class
    std::int64_t blocks_in_use;       // allocations - frees
};

// Returns: the current counters. Thread: [any thread]; wait-free.
KUC_EXPORT nb_stats_t nb_stats() noexcept;

} // namespace kuc

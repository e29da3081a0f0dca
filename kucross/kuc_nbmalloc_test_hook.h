// A test hook of the non-blocking allocator: the system out of memory, on demand.
//
// kuc::nb_malloc fails only when it needs memory from the system (a slab refill, or a request
// above the largest size class) and the system has none, which a test process never sees.
// kuc::nb_test_fail_system_allocations makes the calling thread's next system allocations fail,
// so that a test can take the out-of-memory paths of code that allocates on the fast thread at
// a moment of its choosing. For tests only: nothing else calls it. It costs the allocator
// nothing while a free block serves a request; only the system allocations look at it.
#pragma once

#include "kucross/kuc_export.h"

namespace kuc {

// Effects: the next count system allocations that nb_malloc makes on the calling thread fail
// as if the system had no memory, so the nb_malloc calls that need them return nullptr; a
// request that a free block serves succeeds as usual, and so do other threads' requests.
// Replaces what an earlier call armed on this thread (0: nothing fails).
// Thread: [any thread]; wait-free.
KUC_EXPORT void nb_test_fail_system_allocations(unsigned count) noexcept;

} // namespace kuc

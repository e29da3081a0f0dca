// Counting the calls that a real-time thread must never make.
//
// This test binary interposes the allocation functions (malloc, calloc, realloc, free,
// posix_memalign, aligned_alloc) and the blocking ones (pthread_mutex_lock, sem_wait,
// nanosleep, clock_nanosleep): every call goes on to the C library as usual, and is counted when
// the calling thread is inside a measured section (kgaudit::measured_section_t, or begin/end).
// Allocations are also counted by request size, in a small table, so a report can tell what
// made them.
//
// Under AddressSanitizer or ThreadSanitizer malloc and its kin belong to the sanitizer's runtime
// and cannot be replaced; there the sanitizer's allocation hooks count instead: every
// allocation that malloc, calloc, realloc or operator new makes counts as a malloc and every
// release as a free (calloc and realloc then stay 0). posix_memalign and aligned_alloc, and the
// blocking functions, are interposed in every build, each forwarding to the next definition
// (the sanitizer's interceptor, then the C library).
//
// Thread: begin, end and the counted functions are [any thread]; a section is the calling
// thread's own. Counting is wait-free and allocates nothing. snapshot and reset are for the
// test's thread while no measured section runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kgaudit {

enum class call_t : unsigned {
    malloc_,
    calloc_,
    realloc_,
    free_,
    posix_memalign_,
    aligned_alloc_,
    pthread_mutex_lock_,
    sem_wait_,
    nanosleep_,
    clock_nanosleep_,
};
inline constexpr std::size_t call_count = 10;

// Returns: the function's name.
const char* name_of(call_t call) noexcept;

// Whether allocations are counted by the sanitizer's hooks (see the header comment).
bool counted_by_sanitizer_hooks() noexcept;

// Distinct allocation sizes that the table tells apart; larger ones are lumped together.
inline constexpr std::size_t size_slots = 16;

struct size_count_t {
    std::size_t size = 0;   // the request size
    std::uint64_t count = 0; // 0: the slot is unused
};

struct snapshot_t {
    std::array<std::uint64_t, call_count> calls{};
    std::array<size_count_t, size_slots> allocation_sizes{}; // by request size, first seen first
    std::uint64_t other_sizes = 0;                           // allocations beyond the table

    std::uint64_t operator[](call_t call) const noexcept { return calls[static_cast<unsigned>(call)]; }
    std::uint64_t total() const noexcept;
    // Returns: one line per function with a count, then the allocation sizes; "none" when empty.
    std::string describe() const;
};

// Effects: the calls of the calling thread count from now on (begin) or no longer (end).
void begin_measured() noexcept;
void end_measured() noexcept;
// Returns: whether the calling thread is in a measured section.
bool measured() noexcept;

// Returns: the counts since the last reset. Effects of reset: every count goes back to 0.
snapshot_t snapshot() noexcept;
void reset() noexcept;

// A measured section for the lifetime of the object, on the calling thread.
class measured_section_t {
public:
    measured_section_t() noexcept { begin_measured(); }
    ~measured_section_t() { end_measured(); }
    measured_section_t(const measured_section_t&) = delete;
    measured_section_t& operator=(const measured_section_t&) = delete;
};

} // namespace kgaudit

// Waiting on a 32-bit atomic word: Linux futexes and a CPU pause for short spins.
//
// The host's threads hand work to each other through atomic words and sleep on those words when
// there is nothing to do. futex_wake is a single non-blocking system call, so the fast thread
// may wake another thread; it never waits on a word another thread controls except in its own
// idle wait (futex_wait_until), which is its sleep between ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace khost {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Effects: sleeps while word holds expected, until woken (spurious wake-ups happen: callers
// re-check their condition). Thread: [any thread] but the fast thread; blocks.
void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// Effects: as futex_wait, but returns at the latest at deadline (CLOCK_MONOTONIC, absolute).
// Thread: [any thread]; the fast thread uses it for its idle wait only.
void futex_wait_until(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      const std::timespec& deadline) noexcept;

// Effects: wakes up to count threads sleeping on word. The word's memory is not touched, so it
// may be called on a word whose owner has just released it. Thread: [any thread]; one
// non-blocking system call.
void futex_wake(const std::atomic<std::uint32_t>& word, int count) noexcept;

// Effects: tells the CPU that the caller is spinning. Non-blocking guarantees: wait-free.
inline void cpu_relax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Returns: CLOCK_MONOTONIC in nanoseconds. Thread: [any thread]; wait-free (vDSO).
std::int64_t monotonic_ns() noexcept;

// Returns: the CLOCK_MONOTONIC time point of ns nanoseconds.
std::timespec timespec_of(std::int64_t ns) noexcept;

} // namespace khost

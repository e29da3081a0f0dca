/*
 * Wraps the raw futex system call and converts between timespec and nanosecond counts. Results of
 * the waits are dropped, so a changed word, a signal and a timeout look alike to the caller.
 */
#include "host/runtime/khost_futex.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace khost {

namespace {

std::uint32_t* address_of(const std::atomic<std::uint32_t>& word) noexcept
{
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

} // namespace

void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept
{
    // The kernel compares the word with expected as it queues the sleeper, so a change made just
    // before the call prevents the sleep.
    syscall(SYS_futex, address_of(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wait_until(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      const std::timespec& deadline) noexcept
{
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline.
    syscall(SYS_futex, address_of(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(const std::atomic<std::uint32_t>& word, int count) noexcept
{
    syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

std::int64_t monotonic_ns() noexcept
{
    std::timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// For example, 2'500'000'000 gives 2 seconds and 500'000'000 nanoseconds. ns must not be negative,
// or the remainder would be too.
std::timespec timespec_of(std::int64_t ns) noexcept
{
    std::timespec t;
    t.tv_sec = static_cast<std::time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

} // namespace khost

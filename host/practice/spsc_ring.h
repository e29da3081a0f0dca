// A bounded hand-over of plain values between two threads: the practice's commands from the
// keys and the web page to the fast thread, and its scores from the fast thread back.
//
// kg_practice::spsc_ring_t<T> is a single-producer, single-consumer ring of trivially copyable
// values whose slots are allocated once, at construction. try_push copies a value into the next
// free slot, or counts it as dropped when the ring is full; try_pop takes the oldest. Neither
// locks, waits nor allocates.
//
// Contract: one producer thread and one consumer thread at a time. Thread: try_push is
// [producer], try_pop [consumer], dropped [any thread].
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace kg_practice {

template <class T>
class spsc_ring_t {
    static_assert(std::is_trivially_copyable_v<T>, "values cross threads by copy");
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the hand-over must never lock");

public:
    // Effects: a ring of capacity slots (at least 1). Allocates.
    explicit spsc_ring_t(std::size_t capacity) : slots_(capacity ? capacity : 1) {}

    spsc_ring_t(const spsc_ring_t&) = delete;
    spsc_ring_t& operator=(const spsc_ring_t&) = delete;

    // Effects: queues value, or counts it as dropped. Returns: whether it was queued.
    // Non-blocking guarantees: wait-free, no allocation.
    bool try_push(const T& value) noexcept
    {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == slots_.size()) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[head % slots_.size()] = value;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Effects: takes the oldest value queued into out. Returns: false when none is.
    // Non-blocking guarantees: wait-free, no allocation.
    bool try_pop(T& out) noexcept
    {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return false;
        out = slots_[tail % slots_.size()];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Returns: the values that found the ring full.
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    std::vector<T> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // the producer's
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // the consumer's
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace kg_practice

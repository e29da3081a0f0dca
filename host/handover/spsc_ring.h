// A bounded single-producer, single-consumer ring: values handed from one thread to another in
// order, without a lock, a wait or an allocation on either side.
//
// kg_handover::spsc_ring_t<T> holds capacity slots, each a T made once at construction (by
// make_slot: a matrix of the key count, say), so that a value is written into its slot in
// place and read from it in place, and a slot's memory is reused for ever. The producer fills
// the next free slot (try_push); the consumer reads the oldest (front, then pop). What is
// dropped: a value that finds every slot taken is not queued; try_push says so and the ring
// counts it, so that nothing is lost silently. The hand-overs of MIDI messages from a port's
// thread (midi_inbox.h), of LED frames from the fast thread (frame_ring.h) and of a live
// recording (player.cpp) are such rings.
//
// Contract: one producer thread and one consumer thread at a time (each may change, with a
// hand-over between them that orders their accesses). Threads: try_push is the producer's;
// front and pop the consumer's; the counters and capacity are [any thread]. Non-blocking
// guarantees: every member but the constructor is wait-free and allocates nothing (so long as
// fill does not). Values published by try_push are seen whole by the consumer (release and
// acquire on the indices).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kg_handover {

template <class T>
class spsc_ring_t {
public:
    // Effects: a ring of capacity slots (at least one), each make_slot(). Allocates.
    template <class make_slot_t>
    spsc_ring_t(std::size_t capacity, make_slot_t make_slot)
    {
        const std::size_t count = capacity == 0 ? 1 : capacity;
        slots_.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            slots_.push_back(make_slot());
    }

    // Effects: a ring of capacity default-made slots (at least one). Allocates.
    explicit spsc_ring_t(std::size_t capacity) : spsc_ring_t(capacity, [] { return T{}; }) {}

    spsc_ring_t(const spsc_ring_t&) = delete;
    spsc_ring_t& operator=(const spsc_ring_t&) = delete;

    // Effects: when a slot is free, fill(slot) writes the value into it in place (fill must not
    // throw) and the slot is handed over; otherwise counts the value as dropped. Returns:
    // whether it was handed over. [the producer]; wait-free.
    template <class fill_t>
    bool try_push(fill_t&& fill) noexcept
    {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_seen_ == slots_.size()) {
            tail_seen_ = tail_.load(std::memory_order_acquire); // slots the consumer gave back
            if (head - tail_seen_ == slots_.size()) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
        }
        std::forward<fill_t>(fill)(slots_[slot(head)]);
        head_.store(head + 1, std::memory_order_release);
        pushed_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // Returns: the oldest slot handed over and not popped, or nullptr when there is none; it
    // stays the consumer's until pop. [the consumer]; wait-free.
    T* front() noexcept
    {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_seen_) {
            head_seen_ = head_.load(std::memory_order_acquire);
            if (tail == head_seen_)
                return nullptr;
        }
        return &slots_[slot(tail)];
    }

    // Effects: gives the front slot back to the producer. Precondition: front() is not null.
    // [the consumer]; wait-free.
    void pop() noexcept { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Returns: the values handed over so far, and those dropped. [any thread]
    std::uint64_t pushed() const noexcept { return pushed_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    std::size_t capacity() const noexcept { return slots_.size(); }

private:
    std::size_t slot(std::uint64_t index) const noexcept { return static_cast<std::size_t>(index % slots_.size()); }

    std::vector<T> slots_;
    // The producer's: the next slot to fill, and its last look at tail_.
    alignas(64) std::atomic<std::uint64_t> head_{0};
    std::uint64_t tail_seen_ = 0;
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> dropped_{0};
    // The consumer's: the next slot to read, and its last look at head_.
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    std::uint64_t head_seen_ = 0;

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a hand-over must never lock");
};

} // namespace kg_handover

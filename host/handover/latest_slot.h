// A latest-value slot: only the newest value handed from one thread to another, without a lock,
// a wait or an allocation on either side.
//
// kg_handover::latest_slot_t<T> is a triple buffer: three values made once at construction (by
// make_value: a matrix of the key count, say). The producer fills its own buffer in place
// (back) and publishes it, which swaps it with the shared one; the consumer, when a value was
// published since it last looked, swaps the shared buffer with its own (take) and reads it in
// place (front). What is dropped: every value but the newest; however far the consumer falls
// behind, what it takes is the last one published, whole, as a view of the current state
// wants. The newest LED frame from the fast thread (latest_frame.h) and the newest frame and
// progress a [sink thread] takes (threaded_sink.h) go through such slots.
//
// Contract: one producer thread and one consumer thread at a time. Threads: back and publish
// are the producer's; take and front the consumer's; published is [any thread]. Non-blocking
// guarantees: every member but the constructor is wait-free and allocates nothing. A value
// published is seen whole by the consumer that takes it (an acquire-release exchange).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kg_handover {

template <class T>
class latest_slot_t {
public:
    // Effects: three buffers, each make_value(). Allocates as make_value does.
    template <class make_value_t>
    explicit latest_slot_t(make_value_t make_value) : buffers_{make_value(), make_value(), make_value()}
    {
    }

    // Effects: three default-made buffers.
    latest_slot_t() : latest_slot_t([] { return T{}; }) {}

    latest_slot_t(const latest_slot_t&) = delete;
    latest_slot_t& operator=(const latest_slot_t&) = delete;

    // Returns: the producer's buffer, to fill in place: after the first publications it holds
    // an older value, not the last one published. [the producer]; wait-free.
    T& back() noexcept { return buffers_[producing_]; }

    // Effects: makes back() the newest value; back() is another buffer afterwards. [the
    // producer]; wait-free.
    void publish() noexcept
    {
        // Release: the consumer that takes this buffer sees it filled. Acquire: the buffer handed
        // back may be one the consumer has just finished reading.
        producing_ = shared_.exchange(producing_ | fresh_bit, std::memory_order_acq_rel) & ~fresh_bit;
        published_.fetch_add(1, std::memory_order_relaxed);
    }

    // Effects: when a value was published since the last take, makes the newest the front.
    // Returns: whether one was. [the consumer]; wait-free.
    bool take() noexcept
    {
        if (!(shared_.load(std::memory_order_relaxed) & fresh_bit))
            return false;
        showing_ = shared_.exchange(showing_, std::memory_order_acq_rel) & ~fresh_bit;
        return true;
    }

    // Returns: the consumer's buffer: the value last taken (a default one before the first).
    // [the consumer]; wait-free.
    const T& front() const noexcept { return buffers_[showing_]; }

    // Returns: the values published so far. [any thread]
    std::uint64_t published() const noexcept { return published_.load(std::memory_order_relaxed); }

private:
    // shared_ holds the index of the shared buffer, with fresh_bit set while it holds a value
    // the consumer has not taken.
    static constexpr unsigned fresh_bit = 4;

    std::array<T, 3> buffers_;
    unsigned producing_ = 0; // the producer's buffer
    unsigned showing_ = 2;   // the consumer's buffer
    alignas(64) std::atomic<unsigned> shared_{1};
    std::atomic<std::uint64_t> published_{0};

    static_assert(std::atomic<unsigned>::is_always_lock_free, "a hand-over must never lock");
};

} // namespace kg_handover

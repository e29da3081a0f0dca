// Data queues: the per-signal rings of an event's data.
//
// kuw::dataqueue_t is a counted handle on a single-writer ring of data values for one signal.
// The writer appends with write_fast; readers read by a monotonic index (0 for the first datum
// ever written) and see that they fell behind when the index they want is older than oldest().
// Writing over the oldest datum releases it. A host-side listener may be attached; it is called
// on every write, after the datum is in the ring.
//
// Readers also publish how far they have read (note_consumed), so a writer can tell how much of
// the ring is still undelivered.
//
// A writer that wants a queue's memory to follow what it writes starts the ring small and makes
// it larger with grow() before it fills up; readers keep their indices across a growth.
//
// Thread: the ring is written and read on the fast thread only; nothing in it is atomic but the
// counts of the data it holds.
#pragma once

#include "kucross/kuc_lck.h"
#include "kucross/kuc_ref.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_export.h"

#include <cstddef>
#include <cstdint>

namespace kuw {

class dataqueue_t;

// Told of every write to a queue that it is attached to. [fast thread]; must not block.
class dataqueue_listener_t {
public:
    virtual void queue_written(const dataqueue_t& queue, const data_nb_t& datum) noexcept = 0;

protected:
    ~dataqueue_listener_t() = default;
};

// The ring behind a dataqueue_t. Allocated in non-blocking memory (allocation class 2), with
// its slots.
class KUW_EXPORT dataring_t final : public kuc::counted_t, public virtual kuc::lckobject_t {
public:
    explicit dataring_t(std::size_t capacity);
    ~dataring_t() override;

    std::size_t capacity;
    std::uint64_t written = 0;  // data ever written
    std::uint64_t consumed = 0; // the furthest index a reader has published
    dataqueue_listener_t* listener = nullptr;
    data_nb_t* slots;
};

class KUW_EXPORT dataqueue_t {
public:
    // An empty handle; every operation but comparison asserts "ptr_".
    dataqueue_t() noexcept = default;
    // Effects: makes a new, empty ring of capacity data (at least 1).
    // Thread: [any thread]; allocates from nb_malloc; throws std::bad_alloc without memory (or
    // for a capacity too large to allocate).
    explicit dataqueue_t(std::size_t capacity);

    // Effects: appends datum, releasing the oldest one when the ring is full, then tells the
    // listener. Thread: [fast thread]. Non-blocking guarantees: wait-free, allocates nothing
    // (the released datum goes back to nb_free).
    void write_fast(const data_nb_t& datum) const;

    // Effects: gives the ring room for capacity data, every datum it holds staying at its index
    // (nothing, when capacity is not above the current one). Requires: no datum was ever
    // overwritten (written() <= capacity()). Returns: false, having changed nothing, when there is
    // no memory for it. Thread: [fast thread] (the ring's writer and readers). Non-blocking
    // guarantees: one nb_malloc and one nb_free; meant for writers on the host side, not for a
    // real-time path.
    bool grow(std::size_t capacity) const;

    // Returns: the number of data ever written, the index of the oldest one still held, and the
    // datum at index (oldest() <= index < written()).
    std::uint64_t written() const { return ring_->written; }
    std::uint64_t oldest() const { return ring_->written > ring_->capacity ? ring_->written - ring_->capacity : 0; }
    const data_nb_t& at(std::uint64_t index) const { return ring_->slots[index % ring_->capacity]; }
    std::size_t capacity() const { return ring_->capacity; }

    // Effects: a reader publishes that it has read every datum below index.
    void note_consumed(std::uint64_t index) const
    {
        if (index > ring_->consumed)
            ring_->consumed = index;
    }
    // Returns: the furthest index that a reader has published (0 when none has read).
    std::uint64_t consumed() const { return ring_->consumed; }

    // Effects: attaches listener (nullptr detaches). One listener at a time. [fast thread]
    void set_listener(dataqueue_listener_t* listener) const { ring_->listener = listener; }

    const dataring_t* ring() const noexcept { return ring_.ptr(); }
    explicit operator bool() const noexcept { return bool(ring_); }
    friend bool operator==(const dataqueue_t& a, const dataqueue_t& b) noexcept { return a.ring_ == b.ring_; }

private:
    kuc::ref_t<dataring_t> ring_;
};

} // namespace kuw

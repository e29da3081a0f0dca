/*
 * Keeps a signal's data in a ring of handles, where the datum at an index sits in slot index %
 * capacity. Each slot holds a constructed data_nb_t for as long as the ring lives, so a write is a
 * plain assignment that drops the old value. Growing replaces the slot array inside the shared
 * dataring_t, so all handles on that ring see the new one.
 */
#include "kuw/kuw_dataqueue.h"

#include "kucross/kuc_abort.h"

#include <cstdint>
#include <new>

namespace kuw {

// A capacity of 0 becomes 1, which keeps the modulo in write_fast from dividing by zero.
dataring_t::dataring_t(std::size_t capacity_) : capacity(capacity_ ? capacity_ : 1)
{
    // A capacity whose size in bytes wraps around could never be allocated.
    if (capacity > SIZE_MAX / sizeof(data_nb_t))
        throw std::bad_alloc();
    void* memory = kuc::nb_malloc(kuc::lck_class, capacity * sizeof(data_nb_t));
    if (!memory)
        throw std::bad_alloc();
    slots = static_cast<data_nb_t*>(memory);
    for (std::size_t i = 0; i < capacity; ++i)
        new (&slots[i]) data_nb_t();
}

dataring_t::~dataring_t()
{
    for (std::size_t i = 0; i < capacity; ++i)
        slots[i].~data_nb_t();
    kuc::nb_free(slots);
}

dataqueue_t::dataqueue_t(std::size_t capacity) : ring_(new dataring_t(capacity)) {}

bool dataqueue_t::grow(std::size_t capacity) const
{
    dataring_t& ring = *ring_;
    // After a wrap the slots would no longer match: with capacity 4, index 4 sits in slot 0, but a
    // ring of 8 would look in slot 4.
    KUC_ASSERT(ring.written <= ring.capacity);
    if (capacity <= ring.capacity)
        return true;
    if (capacity > SIZE_MAX / sizeof(data_nb_t))
        return false;
    // The old slots are left alone until this succeeds, so a failure changes nothing.
    void* memory = kuc::nb_malloc(kuc::lck_class, capacity * sizeof(data_nb_t));
    if (!memory)
        return false;
    auto* slots = static_cast<data_nb_t*>(memory);
    // Index i sits at slot i in both rings, as no index has wrapped around yet.
    for (std::size_t i = 0; i < ring.capacity; ++i) {
        new (&slots[i]) data_nb_t(static_cast<data_nb_t&&>(ring.slots[i]));
        ring.slots[i].~data_nb_t();
    }
    for (std::size_t i = ring.capacity; i < capacity; ++i)
        new (&slots[i]) data_nb_t();
    kuc::nb_free(ring.slots);
    ring.slots = slots;
    ring.capacity = capacity;
    return true;
}

void dataqueue_t::write_fast(const data_nb_t& datum) const
{
    dataring_t& ring = *ring_;
    ring.slots[ring.written % ring.capacity] = datum;
    // Counted before the listener runs, so that it finds the datum at index written() - 1.
    ++ring.written;
    if (ring.listener)
        ring.listener->queue_written(*this, datum);
}

} // namespace kuw

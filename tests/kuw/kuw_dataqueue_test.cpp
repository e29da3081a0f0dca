// Tests of kuw::dataqueue_t: appending and reading by monotonic index, overwriting the oldest
// datum of a full ring (and releasing it), the listener told of every write with the datum
// already in the ring, the readers' published progress that gives a writer its undelivered
// count, growing a ring with every datum at its index, and the "ptr_" assertion of an empty
// handle.
#include "kuw/kuw_dataqueue.h"

#include "tests/support/assertion_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace {

using kuw::data_nb_t;
using kuw::dataqueue_t;

// Each call makes a new value, so the tests can tell data apart by the address of their rep, even
// when times are equal.
data_nb_t datum(std::uint64_t time) { return kuw::makenone_nb(time); }

TEST(kuw_dataqueue_test, new_queue_is_empty_with_its_capacity)
{
    // A const handle is enough for all the tests: constness covers the handle, not the shared
    // ring, which can still be written.
    const dataqueue_t q(4);
    EXPECT_EQ(q.capacity(), 4u);
    EXPECT_EQ(q.written(), 0u);
    EXPECT_EQ(q.oldest(), 0u);
    EXPECT_EQ(q.consumed(), 0u);
    // A capacity of 0 is raised to 1, so a ring has at least one slot.
    EXPECT_EQ(dataqueue_t(0).capacity(), 1u);
}

TEST(kuw_dataqueue_test, a_capacity_too_large_to_allocate_throws_bad_alloc)
{
    // The second value makes the byte count wrap round: with elements of 8 bytes it would come to
    // 16, and an unchecked product would allocate a tiny ring for a huge capacity.
    for (const std::size_t capacity : {SIZE_MAX, SIZE_MAX / sizeof(kuw::data_nb_t) + 3})
        EXPECT_THROW(dataqueue_t{capacity}, std::bad_alloc) << capacity;
}

TEST(kuw_dataqueue_test, written_data_are_read_by_index_in_write_order)
{
    const dataqueue_t q(4);
    // The times are out of order on purpose: an index follows the order of writing, not of time.
    const data_nb_t a = datum(30), b = datum(10), c = datum(20);
    q.write_fast(a);
    q.write_fast(b);
    q.write_fast(c);
    EXPECT_EQ(q.written(), 3u);
    EXPECT_EQ(q.oldest(), 0u);
    EXPECT_EQ(q.at(0).rep(), a.rep());
    EXPECT_EQ(q.at(1).rep(), b.rep());
    EXPECT_EQ(q.at(2).rep(), c.rep());
}

TEST(kuw_dataqueue_test, full_ring_overwrites_the_oldest_and_keeps_the_latest_by_index)
{
    const dataqueue_t q(3);
    // Keeps every datum alive, so a later one cannot reuse the address of an overwritten one and
    // pass for it.
    std::vector<data_nb_t> data;
    for (std::uint64_t t = 0; t < 7; ++t) {
        data.push_back(datum(t));
        q.write_fast(data.back());
    }
    EXPECT_EQ(q.written(), 7u);
    // 7 written less 3 slots gives 4, so the indices 4, 5 and 6 are still readable.
    EXPECT_EQ(q.oldest(), 4u);
    for (std::uint64_t i = q.oldest(); i < q.written(); ++i)
        EXPECT_EQ(q.at(i).rep(), data[i].rep()) << "index " << i;
}

TEST(kuw_dataqueue_test, overwritten_datum_is_released_by_the_ring)
{
    const dataqueue_t q(2);
    const data_nb_t first = datum(1);
    q.write_fast(first);
    EXPECT_EQ(first.rep()->refcount(), 2u);
    q.write_fast(datum(2));
    // The second write only fills the ring. This third one takes the place of index 0 and so drops
    // the ring's reference to first.
    q.write_fast(datum(3));
    EXPECT_EQ(first.rep()->refcount(), 1u);
}

TEST(kuw_dataqueue_test, destroying_the_last_handle_releases_the_data_it_holds)
{
    const data_nb_t kept = datum(1);
    {
        const dataqueue_t q(2);
        const dataqueue_t copy = q;
        q.write_fast(kept);
        // One reference is kept and one is the ring's; the second queue handle adds none because
        // it shares the ring.
        EXPECT_EQ(kept.rep()->refcount(), 2u);
    }
    EXPECT_EQ(kept.rep()->refcount(), 1u);
}

// Records every write it is told of, and what the queue held at that moment.
struct recording_listener_t : kuw::dataqueue_listener_t {
    struct call_t {
        const kuw::dataring_t* ring;
        // Held as references, so the recorded values stay alive and can be compared after the ring
        // has overwritten them.
        kuc::ref_t<kuw::data_rep_t> datum;
        std::uint64_t written;
        kuc::ref_t<kuw::data_rep_t> newest;
    };
    std::vector<call_t> calls;

    void queue_written(const dataqueue_t& queue, const data_nb_t& d) noexcept override
    {
        // written() already counts the new datum during the call, so written() - 1 is its index.
        // If the listener were told before the datum was stored, newest would be an older one.
        calls.push_back({queue.ring(), d.rep(), queue.written(), queue.at(queue.written() - 1).rep()});
    }
};

TEST(kuw_dataqueue_test, listener_is_told_of_every_write_after_the_datum_is_in_the_ring)
{
    const dataqueue_t q(2);
    recording_listener_t listener;
    q.set_listener(&listener);
    std::vector<data_nb_t> data;
    for (std::uint64_t t = 0; t < 3; ++t) { // the third write overwrites
        data.push_back(datum(t));
        q.write_fast(data.back());
    }
    ASSERT_EQ(listener.calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listener.calls[i].ring, q.ring());
        EXPECT_EQ(listener.calls[i].datum, data[i].rep());
        EXPECT_EQ(listener.calls[i].written, i + 1);
        EXPECT_EQ(listener.calls[i].newest, data[i].rep());
    }
}

TEST(kuw_dataqueue_test, detached_listener_is_told_nothing)
{
    const dataqueue_t q(2);
    recording_listener_t listener;
    q.set_listener(&listener);
    q.write_fast(datum(1));
    q.set_listener(nullptr);
    q.write_fast(datum(2));
    EXPECT_EQ(listener.calls.size(), 1u);
}

TEST(kuw_dataqueue_test, published_progress_gives_the_undelivered_count_and_never_goes_back)
{
    const dataqueue_t q(8);
    for (std::uint64_t t = 0; t < 5; ++t)
        q.write_fast(datum(t));
    EXPECT_EQ(q.written() - q.consumed(), 5u);
    // The argument is the index of the next datum to read: 3 means that 0, 1 and 2 are done, which
    // leaves 5 - 3 = 2.
    q.note_consumed(3);
    EXPECT_EQ(q.consumed(), 3u);
    EXPECT_EQ(q.written() - q.consumed(), 2u);
    q.note_consumed(1); // a slower reader does not take the count back
    EXPECT_EQ(q.consumed(), 3u);
    q.note_consumed(5);
    EXPECT_EQ(q.written() - q.consumed(), 0u);
}

TEST(kuw_dataqueue_test, grown_ring_keeps_its_data_at_their_indices_and_readers_on_theirs)
{
    const dataqueue_t q(2);
    // A second handle to the same ring. Growing must change the ring in place, or this reader
    // would stay behind on the old one.
    const dataqueue_t reader = q;
    std::vector<data_nb_t> data = {datum(1), datum(2)};
    q.write_fast(data[0]);
    q.write_fast(data[1]);
    reader.note_consumed(1);
    ASSERT_TRUE(q.grow(8));
    EXPECT_EQ(q.capacity(), 8u);
    EXPECT_EQ(q.ring(), reader.ring());
    // Six more writes after the first two bring the count to 8, exactly the new capacity, so index
    // 0 must still be there.
    for (std::uint64_t t = 3; t <= 8; ++t) { // fills the grown ring without overwriting
        data.push_back(datum(t));
        q.write_fast(data.back());
    }
    EXPECT_EQ(q.oldest(), 0u);
    EXPECT_EQ(reader.consumed(), 1u);
    for (std::uint64_t i = 0; i < q.written(); ++i)
        EXPECT_EQ(q.at(i).rep(), data[i].rep()) << "index " << i;
    EXPECT_EQ(data[0].rep()->refcount(), 2u); // moved, not copied: the ring holds it once
    EXPECT_TRUE(q.grow(4)); // not above the capacity: nothing changes
    EXPECT_EQ(q.capacity(), 8u);
    // One element more than fits in a size_t. Growing reports this with false, where the
    // constructor throws, and leaves the ring as it was.
    EXPECT_FALSE(q.grow(SIZE_MAX / sizeof(data_nb_t) + 1));
    EXPECT_EQ(q.capacity(), 8u);
}

TEST(kuw_dataqueue_test, ring_that_overwrote_a_datum_cannot_grow)
{
    const dataqueue_t q(1);
    q.write_fast(datum(1));
    q.write_fast(datum(2));
    // Growing requires that nothing has been overwritten; here 2 written exceeds the capacity of
    // 1.
    EXPECT_EQ(kg_test::assertion_of([&] { (void)q.grow(4); }), "assertion failure: ring.written <= ring.capacity");
}

TEST(kuw_dataqueue_test, copies_are_the_same_queue)
{
    const dataqueue_t q(2);
    const dataqueue_t copy = q;
    copy.write_fast(datum(1));
    EXPECT_TRUE(copy == q);
    EXPECT_EQ(q.written(), 1u);
    // Equality means the same ring, so another queue of equal capacity is a different one.
    EXPECT_FALSE(q == dataqueue_t(2));
}

TEST(kuw_dataqueue_test, empty_handle_asserts_ptr_on_use)
{
    // A default handle has no ring. It can be tested and compared, but reading or writing through
    // it asserts.
    const dataqueue_t empty;
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty == dataqueue_t());
    EXPECT_EQ(kg_test::assertion_of([&] { (void)empty.written(); }), "assertion failure: ptr_");
    EXPECT_EQ(kg_test::assertion_of([&] { empty.write_fast(datum(1)); }), "assertion failure: ptr_");
}

} // namespace

// Tests of kuw::xevent_data_buffer_t and kuw::event_data_t: which signals get a queue (mask bit
// s-1 for signal s; all 64 for the default buffer) and of what size, the empty queue of a
// signal without one or out of range, replacing one signal's queue, and the buffer living in
// non-blocking memory of allocation class 2.
#include "kuw/kuw_buffer.h"

#include "kucross/kuc_nbmalloc.h"
#include "tests/support/assertion_capture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using kuw::dataqueue_t;
using kuw::xevent_data_buffer_t;

TEST(kuw_buffer_test, default_buffer_has_a_distinct_queue_of_16_for_each_of_the_64_signals)
{
    const xevent_data_buffer_t buffer;
    std::set<const kuw::dataring_t*> rings;
    for (unsigned s = 1; s <= 64; ++s) {
        const dataqueue_t& q = buffer.queue(s);
        ASSERT_TRUE(q) << "signal " << s;
        EXPECT_EQ(q.capacity(), 16u);
        EXPECT_EQ(q.written(), 0u);
        rings.insert(q.ring());
    }
    EXPECT_EQ(rings.size(), 64u);
}

TEST(kuw_buffer_test, masked_buffer_has_queues_of_the_given_size_only_for_the_signals_in_the_mask)
{
    const std::uint64_t mask = (std::uint64_t(1) << 0) | (std::uint64_t(1) << 2) | (std::uint64_t(1) << 63);
    const xevent_data_buffer_t buffer(mask, 128);
    for (unsigned s = 1; s <= 64; ++s) {
        const bool carried = s == 1 || s == 3 || s == 64;
        EXPECT_EQ(bool(buffer.queue(s)), carried) << "signal " << s;
        if (carried) {
            EXPECT_EQ(buffer.queue(s).capacity(), 128u);
        }
    }
}

TEST(kuw_buffer_test, signals_out_of_range_have_an_empty_queue)
{
    const xevent_data_buffer_t buffer;
    EXPECT_FALSE(buffer.queue(0));
    EXPECT_FALSE(buffer.queue(65));
}

TEST(kuw_buffer_test, set_queue_replaces_that_signal_only)
{
    const xevent_data_buffer_t buffer(0b11, 4);
    const dataqueue_t other = buffer.queue(2);
    const dataqueue_t fresh(8);
    buffer->set_queue(1, fresh);
    EXPECT_TRUE(buffer.queue(1) == fresh);
    EXPECT_TRUE(buffer.queue(2) == other);
    buffer->set_queue(5, fresh); // a signal without a queue can be given one
    EXPECT_TRUE(buffer.queue(5) == fresh);
}

TEST(kuw_buffer_test, set_queue_out_of_range_asserts)
{
    const xevent_data_buffer_t buffer;
    EXPECT_EQ(kg_test::assertion_of([&] { buffer->set_queue(0, dataqueue_t(1)); }),
              "assertion failure: signal >= 1 && signal <= signal_count");
    EXPECT_EQ(kg_test::assertion_of([&] { buffer->set_queue(65, dataqueue_t(1)); }),
              "assertion failure: signal >= 1 && signal <= signal_count");
}

TEST(kuw_buffer_test, handles_share_one_buffer)
{
    const xevent_data_buffer_t buffer(1, 4);
    const xevent_data_buffer_t copy = buffer;
    EXPECT_TRUE(copy == buffer);
    EXPECT_EQ(buffer.data()->refcount(), 2u);
    copy->set_queue(1, dataqueue_t(2));
    EXPECT_EQ(buffer.queue(1).capacity(), 2u);
    EXPECT_FALSE(buffer == xevent_data_buffer_t(1, 4));
}

TEST(kuw_buffer_test, buffer_lives_in_allocation_class_2)
{
    const xevent_data_buffer_t buffer(1, 4);
    EXPECT_EQ(kuc::nb_allocation_class(buffer.get()), 2u);
}

} // namespace

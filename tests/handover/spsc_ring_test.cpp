// The ring hands values over in order through slots made once and reused in place, counts what
// finds it full instead of losing it silently, and hands whole values over between a producer
// and a consumer thread.
#include "host/handover/spsc_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kg_handover {
namespace {

TEST(spsc_ring, hands_values_over_in_order_and_counts_those_that_find_it_full)
{
    spsc_ring_t<int> ring(3);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(ring.try_push([i](int& slot) { slot = i; }), i <= 3) << i;
    EXPECT_EQ(ring.pushed(), 3u);
    EXPECT_EQ(ring.dropped(), 2u);
    std::vector<int> taken;
    while (const int* v = ring.front()) {
        taken.push_back(*v);
        ring.pop();
    }
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ring.try_push([](int& slot) { slot = 6; })) << "room again";
    ASSERT_NE(ring.front(), nullptr);
    EXPECT_EQ(*ring.front(), 6);
    EXPECT_EQ(spsc_ring_t<int>(0).capacity(), 1u) << "never no room at all";
}

TEST(spsc_ring, fills_the_slots_it_made_in_place)
{
    // Each slot is made once with its memory; a push writes into it and allocates nothing.
    spsc_ring_t<std::vector<int>> ring(2, [] { return std::vector<int>(4, 0); });
    std::vector<const int*> buffers;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(ring.try_push([&](std::vector<int>& slot) {
                slot.assign(4, round);
                buffers.push_back(slot.data());
            }));
        while (ring.front())
            ring.pop();
    }
    for (std::size_t i = 2; i < buffers.size(); ++i)
        EXPECT_EQ(buffers[i], buffers[i % 2]) << "slot memory reused, push " << i;
}

// Every value the consumer takes is one the producer pushed, whole (all its words equal), in
// order; what it does not take was counted as dropped.
TEST(spsc_ring, hands_whole_values_over_between_a_producer_and_a_consumer_thread)
{
    using value_t = std::array<std::uint64_t, 8>;
    constexpr std::uint64_t count = 200000;
    spsc_ring_t<value_t> ring(16);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint64_t i = 1; i <= count; ++i)
            ring.try_push([i](value_t& slot) { slot.fill(i); });
        done.store(true, std::memory_order_release);
    });
    std::uint64_t last = 0, taken = 0;
    for (bool finished = false; !finished;) {
        finished = done.load(std::memory_order_acquire); // then one more look takes the rest
        while (const value_t* v = ring.front()) {
            ASSERT_GT((*v)[0], last);
            for (const std::uint64_t word : *v)
                ASSERT_EQ(word, (*v)[0]) << "torn";
            last = (*v)[0];
            ++taken;
            ring.pop();
        }
    }
    producer.join();
    EXPECT_EQ(taken, ring.pushed());
    EXPECT_EQ(ring.pushed() + ring.dropped(), count);
}

} // namespace
} // namespace kg_handover

// The latest-value slot hands over the newest value only, and each once; between a producer
// and a consumer thread every value taken is whole, newer than the one before, and the last one
// published is the last one taken.
#include "host/handover/latest_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace kg_handover {
namespace {

TEST(latest_slot, hands_over_only_the_newest_value_once)
{
    latest_slot_t<int> slot([] { return -1; });
    EXPECT_FALSE(slot.take());
    EXPECT_EQ(slot.front(), -1) << "made by make_value";
    for (int v : {10, 20, 30}) {
        slot.back() = v;
        slot.publish();
    }
    ASSERT_TRUE(slot.take());
    EXPECT_EQ(slot.front(), 30);
    EXPECT_FALSE(slot.take()) << "taken once";
    EXPECT_EQ(slot.front(), 30) << "still the consumer's";
    slot.back() = 40;
    slot.publish();
    ASSERT_TRUE(slot.take());
    EXPECT_EQ(slot.front(), 40);
    EXPECT_EQ(slot.published(), 4u);
}

TEST(latest_slot, hands_whole_values_over_between_a_producer_and_a_consumer_thread)
{
    using value_t = std::array<std::uint64_t, 32>;
    constexpr std::uint64_t count = 200000;
    latest_slot_t<value_t> slot;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint64_t i = 1; i <= count; ++i) {
            slot.back().fill(i);
            slot.publish();
        }
        done.store(true, std::memory_order_release);
    });
    std::uint64_t last = 0;
    for (bool finished = false; !finished;) {
        finished = done.load(std::memory_order_acquire);
        if (!slot.take())
            continue;
        const value_t& v = slot.front();
        ASSERT_GT(v[0], last);
        for (const std::uint64_t word : v)
            ASSERT_EQ(word, v[0]) << "torn";
        last = v[0];
    }
    producer.join();
    EXPECT_EQ(last, count) << "the last value published is the last one taken";
}

} // namespace
} // namespace kg_handover

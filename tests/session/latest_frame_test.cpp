// The latest-frame slot hands over the newest frame only, fitted to the key count, once; and
// between a producer and a consumer thread every frame taken is whole, newer than the one
// before, and the last one published is the last one taken.
#include "host/session/latest_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kg_session {
namespace {

using matrix_t = std::vector<std::uint8_t>;

TEST(latest_frame, hands_over_only_the_newest_frame_once)
{
    latest_frame_t latest(3);
    kg_frames::led_frame_t taken{7, {9, 9, 9}};
    EXPECT_FALSE(latest.take(taken));
    EXPECT_EQ(taken.time_us, 7u) << "left as it was";

    const struct {
        std::uint64_t time_us;
        matrix_t bytes;
    } frames[] = {{10, {1, 2, 3}}, {20, {4, 5, 6, 7}}, {30, {8}}};
    for (const auto& f : frames)
        latest.publish(f.time_us, f.bytes.data(), f.bytes.size());
    ASSERT_TRUE(latest.take(taken));
    EXPECT_EQ(taken.time_us, 30u);
    EXPECT_EQ(taken.matrix, (matrix_t{8, 0, 0})) << "padded, nothing left of the frames before";
    EXPECT_FALSE(latest.take(taken)) << "taken once";

    const std::uint8_t cut[] = {1, 2, 3, 4};
    latest.publish(40, cut, 4);
    ASSERT_TRUE(latest.take(taken));
    EXPECT_EQ(taken.matrix, (matrix_t{1, 2, 3})) << "cut";
    EXPECT_EQ(latest.published(), 4u);
}

TEST(latest_frame, hands_whole_frames_over_between_a_producer_and_a_consumer_thread)
{
    constexpr std::size_t keys = 256;
    constexpr std::uint64_t count = 100000;
    latest_frame_t latest(keys);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        matrix_t bytes(keys);
        for (std::uint64_t i = 1; i <= count; ++i) {
            bytes.assign(keys, static_cast<std::uint8_t>(i));
            latest.publish(i, bytes.data(), bytes.size());
        }
        done.store(true, std::memory_order_release);
    });
    kg_frames::led_frame_t taken;
    std::uint64_t last = 0;
    for (bool finished = false; !finished;) {
        finished = done.load(std::memory_order_acquire);
        if (!latest.take(taken))
            continue;
        ASSERT_GT(taken.time_us, last);
        last = taken.time_us;
        ASSERT_EQ(taken.matrix, matrix_t(keys, static_cast<std::uint8_t>(taken.time_us))) << taken.time_us;
    }
    producer.join();
    EXPECT_EQ(last, count) << "the last frame published is the last one taken";
}

} // namespace
} // namespace kg_session

// The frame ring hands LED frames over in order, fits each to the key count, counts the frames
// that find it full instead of losing them silently, keeps its memory within a bound whatever
// the key count, and hands whole frames over between a producer and a consumer thread.
#include "host/session/frame_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kg_session {
namespace {

using matrix_t = std::vector<std::uint8_t>;

TEST(frame_ring, hands_over_frames_in_order_cut_or_padded_to_the_key_count)
{
    frame_ring_t ring(4, 3);
    const struct {
        std::uint64_t time_us;
        matrix_t bytes;
        matrix_t matrix;
    } cases[] = {
        {10, {1, 2, 3}, {1, 2, 3}},
        {20, {4, 5, 6, 7}, {4, 5, 6}}, // cut
        {20, {8}, {8, 0, 0}},          // padded, nothing left of the frame before
        {35, {}, {0, 0, 0}},
    };
    for (const auto& c : cases)
        ring.push(c.time_us, c.bytes.data(), c.bytes.size());
    std::vector<kg_frames::led_frame_t> taken;
    ring.take(taken);
    ASSERT_EQ(taken.size(), std::size(cases));
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].time_us, cases[i].time_us) << i;
        EXPECT_EQ(taken[i].matrix, cases[i].matrix) << i;
    }
    EXPECT_EQ(ring.pushed(), 4u);
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(frame_ring, counts_the_frames_that_find_it_full_as_dropped)
{
    frame_ring_t ring(2, 1);
    for (std::uint8_t i = 1; i <= 3; ++i)
        ring.push(i, &i, 1);
    std::vector<kg_frames::led_frame_t> taken;
    ring.take(taken);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].matrix, matrix_t{2});
    const std::uint8_t four = 4;
    ring.push(4, &four, 1); // room again
    ring.take(taken);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[2].matrix, matrix_t{4});
    EXPECT_EQ(ring.pushed(), 3u);
    EXPECT_EQ(ring.dropped(), 1u);
}

TEST(frame_ring, holds_fewer_frames_for_many_keys_within_its_memory_bound)
{
    const struct {
        std::size_t keys;
        std::size_t frames;
    } cases[] = {{0, 8192}, {1, 8192}, {88, 8192}, {1024, 8192}, {1025, 8184}, {16384, 512}, {65536, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(frame_ring_capacity(c.keys), c.frames) << c.keys << " keys";
        EXPECT_LE(frame_ring_capacity(c.keys) * c.keys, frame_ring_max_bytes) << c.keys << " keys";
    }
    // Never no room at all.
    EXPECT_EQ(frame_ring_capacity(frame_ring_max_bytes * 2), 1u);
    EXPECT_EQ(frame_ring_t(0, 4).capacity(), 1u);
}

// Every frame the consumer takes is one the producer pushed, whole (all its cells equal to its
// time's low byte), in order; what it does not take was counted as dropped.
TEST(frame_ring, hands_whole_frames_over_between_a_producer_and_a_consumer_thread)
{
    constexpr std::size_t keys = 256;
    constexpr std::uint64_t count = 100000;
    frame_ring_t ring(64, keys);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        matrix_t bytes(keys);
        for (std::uint64_t i = 1; i <= count; ++i) {
            bytes.assign(keys, static_cast<std::uint8_t>(i));
            ring.push(i, bytes.data(), bytes.size());
        }
        done.store(true, std::memory_order_release);
    });
    std::uint64_t taken_count = 0, last = 0;
    std::vector<kg_frames::led_frame_t> taken;
    for (bool finished = false; !finished;) {
        finished = done.load(std::memory_order_acquire);
        taken.clear();
        ring.take(taken);
        for (const kg_frames::led_frame_t& frame : taken) {
            ASSERT_GT(frame.time_us, last);
            last = frame.time_us;
            ASSERT_EQ(frame.matrix, matrix_t(keys, static_cast<std::uint8_t>(frame.time_us))) << frame.time_us;
        }
        taken_count += taken.size();
    }
    producer.join();
    EXPECT_EQ(taken_count, ring.pushed());
    EXPECT_EQ(ring.pushed() + ring.dropped(), count);
}

} // namespace
} // namespace kg_session

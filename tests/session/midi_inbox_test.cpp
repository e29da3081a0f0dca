// The MIDI inbox hands short messages over in order, counts what it cannot take instead of
// losing it silently, and stays consistent with a producer and a consumer on two threads.
#include "host/session/midi_inbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace kg_session {
namespace {

std::vector<std::uint8_t> bytes_of(const midi_message_t& m) { return {m.bytes, m.bytes + m.size}; }

TEST(midi_inbox, hands_over_short_messages_in_order_and_skips_the_others)
{
    midi_inbox_t inbox(8);
    const struct {
        std::vector<std::uint8_t> bytes;
        bool queued;
    } cases[] = {
        {{0x90, 60, 100}, true},
        {{0xC0, 5}, true},          // program change: 2 bytes
        {{0xFE}, true},             // 1 byte
        {{}, false},                // empty
        {{0xF0, 1, 2, 0xF7}, false}, // system exclusive: longer than 3 bytes
        {{0x80, 60, 0}, true},
    };
    std::vector<std::vector<std::uint8_t>> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(inbox.push(c.bytes.data(), c.bytes.size()), c.queued);
        if (c.queued)
            expected.push_back(c.bytes);
    }
    std::vector<std::vector<std::uint8_t>> taken;
    midi_message_t m;
    while (inbox.pop(m))
        taken.push_back(bytes_of(m));
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(inbox.received(), 4u);
    EXPECT_EQ(inbox.skipped(), 2u);
    EXPECT_EQ(inbox.dropped(), 0u);
    // A shorter message in a slot that held a longer one leaves no stale bytes.
    const std::uint8_t one[] = {0xF8};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(inbox.push(one, 1));
    while (inbox.pop(m))
        EXPECT_EQ(bytes_of(m), std::vector<std::uint8_t>{0xF8});
    EXPECT_EQ(m.bytes[1], 0);
}

TEST(midi_inbox, counts_messages_that_find_it_full_as_dropped)
{
    midi_inbox_t inbox(5); // rounded up to 8
    EXPECT_EQ(inbox.capacity(), 8u);
    const std::uint8_t note[] = {0x90, 60, 100};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(inbox.push(note, 3), i < 8);
    EXPECT_EQ(inbox.received(), 8u);
    EXPECT_EQ(inbox.dropped(), 2u);
    midi_message_t m;
    ASSERT_TRUE(inbox.pop(m));
    EXPECT_TRUE(inbox.push(note, 3)); // room again
}

TEST(midi_inbox, keeps_order_between_a_producer_and_a_consumer_thread)
{
    midi_inbox_t inbox(64);
    constexpr unsigned count = 50000;
    std::thread producer([&] {
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t bytes[] = {std::uint8_t(0x90 | (i % 16)), std::uint8_t(i % 128), std::uint8_t(i / 128 % 128)};
            while (!inbox.push(bytes, 3))
                std::this_thread::yield();
        }
    });
    unsigned next = 0;
    midi_message_t m;
    while (next < count) {
        if (!inbox.pop(m)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(m.size, 3);
        ASSERT_EQ(m.bytes[0], 0x90 | (next % 16)) << next;
        ASSERT_EQ(m.bytes[1], next % 128) << next;
        ASSERT_EQ(m.bytes[2], next / 128 % 128) << next;
        ++next;
    }
    producer.join();
    EXPECT_FALSE(inbox.pop(m));
    EXPECT_EQ(inbox.received(), count);
}

} // namespace
} // namespace kg_session

// The cursor of a piece under a transport: a seek lands on the first message at or after its
// time and within the piece, the messages passed are written once each and in order, and the
// next tick of a piece played as fast as possible comes when the next message is due at the rate.
#include "host/run/piece_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg_run {
namespace {

// Notes at 0, 1000 (two), 3000 µs; the piece ends at 5000.
kg_midi::midi_sequence_t four_notes()
{
    kg_midi::midi_sequence_t piece;
    std::uint8_t note = 60;
    for (std::uint64_t t : {0, 1000, 1000, 3000})
        piece.messages.push_back({t, {0x90, note++, 100}, 3});
    piece.duration_us = 5000;
    return piece;
}

// Returns: the notes that play_due writes at the cursor's position.
std::vector<unsigned> due(piece_cursor_t& cursor)
{
    std::vector<unsigned> notes;
    cursor.play_due([&](const kg_midi::timed_midi_t& m) { notes.push_back(m.bytes[1]); });
    return notes;
}

struct seek_case_t {
    const char* what;
    std::uint64_t to_us;
    std::uint64_t position_us;
    std::vector<unsigned> written; // by play_due right after the seek
    bool more;                     // after those
};

class piece_cursor_seek_test : public ::testing::TestWithParam<seek_case_t> {};

TEST_P(piece_cursor_seek_test, lands_on_the_first_message_at_or_after_its_time)
{
    const seek_case_t& c = GetParam();
    const kg_midi::midi_sequence_t piece = four_notes();
    piece_cursor_t cursor(piece);
    cursor.advance(4000);
    due(cursor); // every note passed: a seek back must find them again
    cursor.seek(c.to_us);
    EXPECT_EQ(cursor.position_us(), c.position_us);
    EXPECT_EQ(due(cursor), c.written);
    EXPECT_EQ(cursor.more(), c.more);
}

INSTANTIATE_TEST_SUITE_P(
    times, piece_cursor_seek_test,
    ::testing::Values(seek_case_t{"the_start", 0, 0, {60}, true},
                      seek_case_t{"two_notes_at_once", 1000, 1000, {61, 62}, true},
                      seek_case_t{"just_after_them", 1001, 1001, {}, true},
                      seek_case_t{"after_the_last_note", 4000, 4000, {}, true},
                      seek_case_t{"past_the_end", 9000, 5000, {}, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(piece_cursor, writes_each_message_once_in_order_as_the_position_passes_it)
{
    const kg_midi::midi_sequence_t piece = four_notes();
    piece_cursor_t cursor(piece);
    cursor.start(100);
    EXPECT_EQ(due(cursor), std::vector<unsigned>{60});
    EXPECT_EQ(cursor.tick(600), 500u);
    cursor.advance(999.5);
    EXPECT_EQ(due(cursor), std::vector<unsigned>{});
    cursor.advance(0.5);
    EXPECT_EQ(due(cursor), (std::vector<unsigned>{61, 62}));
    EXPECT_EQ(due(cursor), std::vector<unsigned>{});
    EXPECT_EQ(cursor.tick(500), 0u) << "a tick before the last one is no time";
    EXPECT_EQ(cursor.now(), 500u);
    cursor.advance(7000);
    EXPECT_EQ(due(cursor), std::vector<unsigned>{63});
    EXPECT_EQ(cursor.position_us(), 5000u) << "within the piece";
    EXPECT_FALSE(cursor.more());
}

TEST(piece_cursor, comes_back_when_the_next_message_or_the_end_is_due_at_the_rate)
{
    const kg_midi::midi_sequence_t piece = four_notes();
    piece_cursor_t cursor(piece);
    due(cursor);
    EXPECT_EQ(cursor.next_tick(10, 2.0), 10u + 500 + 1) << "1000 µs of the piece at twice its speed";
    EXPECT_EQ(cursor.next_tick(10, 0.5), 10u + 2000 + 1);
    cursor.advance(3000);
    due(cursor);
    EXPECT_EQ(cursor.next_tick(10, 1.0), 10u + 2000 + 1) << "after the last note: the end";
    cursor.advance(2000);
    EXPECT_EQ(cursor.next_tick(10, 1.0), UINT64_MAX);
}

} // namespace
} // namespace kg_run

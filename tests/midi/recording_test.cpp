// A live recording as a MIDI file: read back, it holds the messages played at their times (to
// the millisecond) from the first one, in a format-1 file of two tracks, and ends every note
// still held.
#include "host/midi/midi_file.h"
#include "host/midi/recording.h"

#include <gtest/gtest.h>

#include <vector>

namespace kg_midi {
namespace {

TEST(recording, reads_back_as_the_messages_played_at_their_times)
{
    const std::vector<timed_midi_t> played = {
        {0, {0x90, 60, 100}, 3},       {250000, {0xB0, 64, 127}, 3}, {500000, {0x80, 60, 0}, 3},
        {500000, {0x91, 64, 90}, 3},   {750999, {0xC1, 5, 0}, 2},    {900000, {0xF8, 0, 0}, 1}, // a clock
        {950000, {0x90, 0xE0, 64}, 3}, // a data byte of 0x80 or more: a sender's fault, left out
    };
    const std::vector<std::uint8_t> bytes = recording_midi_bytes(played, 1200000);
    ASSERT_GT(bytes.size(), 14u);
    EXPECT_EQ(bytes[9], 1) << "format 1";
    EXPECT_EQ(bytes[11], 2) << "two tracks";

    const midi_sequence_t read = load_midi_bytes(bytes.data(), bytes.size());
    const std::vector<timed_midi_t> want = {
        {0, {0x90, 60, 100}, 3},     {250000, {0xB0, 64, 127}, 3}, {500000, {0x80, 60, 0}, 3},
        {500000, {0x91, 64, 90}, 3}, {750000, {0xC1, 5, 0}, 2},
        {1200000, {0x81, 64, 0x40}, 3}, // the note held at the end is ended there
    };
    EXPECT_EQ(read.messages, want);
    EXPECT_EQ(read.duration_us, 1200000u);
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_EQ(read.track_names, (std::vector<std::string>{"keyglow live", ""}));
}

TEST(recording, starts_the_take_at_the_first_message_played)
{
    // Three seconds before the first note, a clock; the take starts at the note.
    const std::vector<timed_midi_t> played = {
        {1000000, {0xF8, 0, 0}, 1}, {3000000, {0x90, 60, 100}, 3}, {3500000, {0x80, 60, 0}, 3}};
    EXPECT_EQ(take_length_us(played, 4000000), 1000000u);
    EXPECT_EQ(take_length_us({}, 4000000), 0u);
    const std::vector<std::uint8_t> bytes = recording_midi_bytes(played, 4000000);
    const midi_sequence_t read = load_midi_bytes(bytes.data(), bytes.size());
    const std::vector<timed_midi_t> want = {{0, {0x90, 60, 100}, 3}, {500000, {0x80, 60, 0}, 3}};
    EXPECT_EQ(read.messages, want);
    EXPECT_EQ(read.duration_us, 1000000u);
}

TEST(recording, of_nothing_is_a_file_that_holds_no_notes)
{
    const std::vector<std::uint8_t> bytes = recording_midi_bytes({}, 0);
    const midi_sequence_t read = load_midi_bytes(bytes.data(), bytes.size());
    EXPECT_TRUE(read.messages.empty());
}

} // namespace
} // namespace kg_midi

// The demo piece is well formed: three channels of balanced notes that never collide, within
// a piano's range, over a scale that holds every melody note.
#include "host/midi/demo_piece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace kg_midi {
namespace {

class demo_piece : public ::testing::Test {
protected:
    const demo_piece_t piece_ = make_demo_piece();
    const std::vector<timed_midi_t>& messages_ = piece_.sequence.messages;
};

TEST_F(demo_piece, lasts_twenty_to_thirty_seconds_on_three_channels)
{
    EXPECT_GE(piece_.sequence.duration_us, 20000000u);
    EXPECT_LE(piece_.sequence.duration_us, 30000000u);
    EXPECT_EQ(piece_.sequence.channel_count, 3u);
    std::set<unsigned> channels;
    for (const timed_midi_t& m : messages_)
        channels.insert(m.bytes[0] & 0x0F);
    EXPECT_EQ(channels, (std::set<unsigned>{0, 1, 2}));
}

TEST_F(demo_piece, is_note_messages_in_time_order_within_the_piano_range)
{
    ASSERT_FALSE(messages_.empty());
    for (size_t i = 0; i < messages_.size(); ++i) {
        const timed_midi_t& m = messages_[i];
        const uint8_t kind = m.bytes[0] & 0xF0;
        EXPECT_TRUE(kind == 0x90 || kind == 0x80);
        EXPECT_EQ(m.size, 3);
        EXPECT_GE(m.bytes[1], 21);
        EXPECT_LE(m.bytes[1], 108);
        EXPECT_EQ(kind == 0x90, m.bytes[2] > 0) << "note on with velocity 0 at " << i;
        if (i > 0) {
            EXPECT_LE(messages_[i - 1].time_us, m.time_us);
        }
        EXPECT_LE(m.time_us, piece_.sequence.duration_us);
    }
}

// Plays the piece through a model of the agent's sounding notes: every note off ends a note
// of its own channel, no note is struck twice, no two channels share a sounding note (a note
// off on one channel would darken the other's key), and nothing sounds at the end.
TEST_F(demo_piece, notes_pair_up_and_never_collide_across_channels)
{
    std::map<unsigned, unsigned> channel_of_sounding_note;
    size_t note_ons = 0;
    for (const timed_midi_t& m : messages_) {
        const unsigned channel = m.bytes[0] & 0x0F;
        const unsigned note = m.bytes[1];
        if ((m.bytes[0] & 0xF0) == 0x90) {
            ++note_ons;
            EXPECT_TRUE(channel_of_sounding_note.emplace(note, channel).second)
                << "note " << note << " struck while sounding, at " << m.time_us;
        } else {
            auto it = channel_of_sounding_note.find(note);
            ASSERT_NE(it, channel_of_sounding_note.end()) << "note off without note on at " << m.time_us;
            EXPECT_EQ(it->second, channel);
            channel_of_sounding_note.erase(it);
        }
    }
    EXPECT_TRUE(channel_of_sounding_note.empty());
    EXPECT_GT(note_ons, 100u);
}

TEST_F(demo_piece, lights_a_scale_under_every_melody_note)
{
    ASSERT_FALSE(piece_.scale.empty());
    std::set<unsigned> scale_notes;
    for (const scale_note_t& s : piece_.scale) {
        EXPECT_EQ(s.colour, demo_scale_colour);
        EXPECT_TRUE(scale_notes.insert(s.note).second) << "note " << unsigned(s.note) << " twice";
    }
    for (const timed_midi_t& m : messages_) {
        if (m.bytes[0] == 0x90) {
            EXPECT_TRUE(scale_notes.count(m.bytes[1])) << "melody note " << unsigned(m.bytes[1]);
        }
    }
}

} // namespace
} // namespace kg_midi

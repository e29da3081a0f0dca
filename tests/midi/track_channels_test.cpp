// A piece's tracks moved to channels of their own, for lighting by track: the hands of a piano
// file on one channel part, the drums and the tracks without notes stay, channel 10 is passed
// over and the channels come round again after 16, and each channel is named after its track.
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"
#include "host/midi/track_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg_midi {
namespace {

track_event_t named(const std::string& name)
{
    track_event_t e{0, {0xFF, 0x03}};
    for (const char c : name)
        e.bytes.push_back(std::uint8_t(c));
    return e;
}

// The channel (from 0) of each message of the piece, in order.
std::vector<unsigned> channels_of(const midi_sequence_t& piece)
{
    std::vector<unsigned> channels;
    for (const timed_midi_t& m : piece.messages)
        channels.push_back(m.bytes[0] & 0x0Fu);
    return channels;
}

midi_sequence_t read(const std::vector<midi_track_t>& tracks)
{
    const std::vector<std::uint8_t> bytes = write_midi_bytes(tracks);
    return load_midi_bytes(bytes.data(), bytes.size());
}

TEST(channels_by_track, gives_each_track_of_notes_a_channel_of_its_own)
{
    // A conductor track with a controller only, two hands on channel 1, drums on 10, a pad on 5.
    const midi_sequence_t piece = read({
        {{{0, {0xB0, 7, 100}}}},
        {{named("Right"), {0, {0x90, 72, 100}}, {10, {0x80, 72, 0}}}},
        {{named("Left"), {0, {0x90, 48, 100}}, {0, {0xB0, 64, 127}}, {10, {0x80, 48, 0}}}},
        {{named("Drums"), {0, {0x99, 36, 100}}, {10, {0x89, 36, 0}}}},
        {{named("Pad"), {0, {0x94, 60, 100}}, {10, {0x84, 60, 0}}}},
    });
    ASSERT_EQ(channels_of(piece), (std::vector<unsigned>{0, 0, 0, 0, 9, 4, 0, 0, 9, 4}));
    const midi_sequence_t by_track = channels_by_track(piece);
    EXPECT_EQ(channels_of(by_track), (std::vector<unsigned>{0, 0, 1, 1, 9, 2, 0, 1, 9, 2}));
    EXPECT_EQ(by_track.channel_names[0], "Right");
    EXPECT_EQ(by_track.channel_names[1], "Left");
    EXPECT_EQ(by_track.channel_names[2], "Pad");
    EXPECT_EQ(by_track.channel_names[9], "Drums");
    EXPECT_EQ(by_track.channel_count, 4u);
    EXPECT_EQ(by_track.message_tracks, piece.message_tracks);
    for (std::size_t i = 0; i < piece.messages.size(); ++i) {
        EXPECT_EQ(by_track.messages[i].time_us, piece.messages[i].time_us);
        EXPECT_EQ(by_track.messages[i].bytes[1], piece.messages[i].bytes[1]);
    }
}

TEST(channels_by_track, passes_over_the_drum_channel_and_comes_round_after_16)
{
    std::vector<midi_track_t> tracks;
    for (int t = 0; t < 17; ++t)
        tracks.push_back({{{0, {0x90, std::uint8_t(40 + t), 100}}}});
    const midi_sequence_t by_track = channels_by_track(read(tracks));
    EXPECT_EQ(channels_of(by_track),
              (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 1}));
}

TEST(channels_by_track, leaves_a_generated_piece_as_it_is)
{
    midi_sequence_t piece;
    piece.messages = {{0, {0x90, 60, 100}, 3}, {0, {0x91, 64, 100}, 3}};
    EXPECT_EQ(channels_by_track(piece).messages, piece.messages);
}

} // namespace
} // namespace kg_midi

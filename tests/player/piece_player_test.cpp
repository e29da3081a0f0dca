// A piece through the agent: the player hands out every LED frame when it keeps them, and only
// the newest otherwise, so a fast run without recorded frames holds no more than one.
#include "host/play/midi_sequence.h"
#include "host/player/player.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace khost_play {
namespace {

using matrix_t = std::vector<std::uint8_t>;

// count messages at time 0 that light key 1 (MIDI 60, channel 1: colour 1) and put it out in
// turn, each changing the matrix, so each sends one blob.
kg_play::midi_sequence_t burst(unsigned count)
{
    kg_play::midi_sequence_t piece;
    for (unsigned i = 0; i < count; ++i)
        piece.messages.push_back({0, {std::uint8_t(i % 2 == 0 ? 0x90 : 0x80), 60, 100}, 3});
    piece.duration_us = 1000;
    piece.channel_count = 1;
    return piece;
}

// The matrix after the i-th message of a burst (from 0).
matrix_t burst_matrix(std::size_t i, unsigned keys)
{
    matrix_t m(keys, 0);
    m[0] = i % 2 == 0 ? 1 : 0;
    return m;
}

player_config_t config_of(unsigned keys, bool fast, bool keep_frames)
{
    player_config_t config;
    config.keys = keys;
    config.lowest_note = 60;
    config.channel_colour = default_channel_colours();
    config.fast = fast;
    config.keep_frames = keep_frames;
    return config;
}

TEST(piece_player, a_fast_run_hands_out_every_frame_only_when_it_keeps_them)
{
    constexpr unsigned count = 1000;
    const kg_play::midi_sequence_t piece = burst(count);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        player_t player(config_of(12, true, keep), piece);
        std::vector<kg_play::led_frame_t> frames;
        player.start(); // plays the whole piece
        player.take_frames(frames);
        const player_stats_t stats = player.finish();
        EXPECT_EQ(stats.blobs, count);
        EXPECT_EQ(stats.messages_delivered, count);
        ASSERT_EQ(frames.size(), keep ? count : 1u);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(frames[i].matrix, burst_matrix(keep ? i : count - 1, 12)) << i;
    }
}

} // namespace
} // namespace khost_play

// A piece through the agent, in real time and as fast as possible: the player hands out every
// LED frame when it keeps them, and only the newest otherwise, so a run without recorded frames
// holds no more than one and ends on the last; a stop releases the notes still sounding.
#include "host/midi/midi_sequence.h"
#include "host/session/frame_ring.h"
#include "host/session/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kg_session {
namespace {

using matrix_t = std::vector<std::uint8_t>;

// count messages at time 0 that light key 1 (MIDI 60, channel 1: colour 1) and put it out in
// turn, each changing the matrix, so each sends one blob.
kg_midi::midi_sequence_t burst(unsigned count)
{
    kg_midi::midi_sequence_t piece;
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
    config.setup.keys = keys;
    config.setup.lowest_note = 60;
    config.fast = fast;
    config.keep_frames = keep_frames;
    return config;
}

// Runs the piece to its end, taking the frames as a view does.
std::vector<kg_frames::led_frame_t> play(player_t& player)
{
    std::vector<kg_frames::led_frame_t> frames;
    player.start();
    while (!player.finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        player.take_frames(frames);
    }
    player.take_frames(frames);
    return frames;
}

// On the manual host a tick's frames go straight to the player's thread: all of them, even
// more than a frame ring holds at that key count, or only the last.
TEST(piece_player, a_fast_run_hands_out_every_frame_only_when_it_keeps_them)
{
    const struct {
        unsigned keys;
        unsigned count;
    } cases[] = {{12, 1000}, {16384, frame_ring_capacity(16384) + 100}};
    for (const auto& c : cases) {
        const kg_midi::midi_sequence_t piece = burst(c.count);
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::to_string(c.keys) + " keys, " + (keep ? "kept" : "not kept"));
            player_t player(config_of(c.keys, true, keep), piece);
            const std::vector<kg_frames::led_frame_t> frames = play(player);
            const player_stats_t stats = player.finish();
            EXPECT_EQ(stats.blobs, c.count);
            EXPECT_EQ(stats.frames_dropped, 0u);
            EXPECT_EQ(stats.messages_delivered, c.count);
            ASSERT_EQ(frames.size(), keep ? c.count : 1u);
            for (std::size_t i = 0; i < frames.size(); ++i)
                ASSERT_EQ(frames[i].matrix, burst_matrix(keep ? i : c.count - 1, c.keys)) << i;
        }
    }
}

// In real time, kept frames come in order, each one taken or counted as lost; a view that
// keeps none always ends on the last frame. The event ends at the piece's end in host time,
// which runs faster than the piece's own by the speed.
TEST(piece_player, a_real_time_run_hands_out_kept_frames_or_ends_on_the_last)
{
    constexpr unsigned count = 3000;
    const kg_midi::midi_sequence_t piece = burst(count);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        player_config_t config = config_of(12, false, keep);
        config.speed = 2;
        player_t player(config, piece);
        const std::vector<kg_frames::led_frame_t> frames = play(player);
        EXPECT_EQ(player.end_host_time() - player.start_host_time(), piece.duration_us / 2);
        const player_stats_t stats = player.finish();
        EXPECT_EQ(stats.blobs, count);
        ASSERT_FALSE(frames.empty());
        if (keep) {
            EXPECT_EQ(frames.size() + stats.frames_dropped, count);
            if (stats.frames_dropped == 0) {
                for (std::size_t i = 0; i < frames.size(); ++i)
                    ASSERT_EQ(frames[i].matrix, burst_matrix(i, 12)) << i;
            }
        } else {
            EXPECT_EQ(stats.frames_dropped, 0u);
            EXPECT_EQ(frames.back().matrix, burst_matrix(count - 1, 12));
        }
    }
}

// A stop in the middle of a piece (Ctrl-C) releases the note still sounding, in the input
// event: the last frame is dark and every message written, the release included, is delivered.
TEST(piece_player, a_stop_releases_the_notes_still_sounding)
{
    kg_midi::midi_sequence_t piece;
    piece.messages = {{0, {0x90, 60, 100}, 3}, {0, {0x91, 62, 100}, 3}, {60'000'000, {0x80, 60, 0}, 3}};
    piece.duration_us = 60'000'000;
    player_t player(config_of(12, false, true), piece);
    player.start();
    std::vector<kg_frames::led_frame_t> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20); // a hang guard
    while (frames.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        player.take_frames(frames);
    }
    ASSERT_EQ(frames.size(), 2u);
    player.stop_early();
    ASSERT_TRUE(player.finished());
    player.take_frames(frames);
    const player_stats_t stats = player.finish();
    EXPECT_EQ(stats.messages_delivered, 4u); // two notes on, two note offs of the release
    EXPECT_EQ(stats.notes_sounding, 0u);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].matrix, (matrix_t{1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(frames[3].matrix, matrix_t(12, 0));
}

} // namespace
} // namespace kg_session

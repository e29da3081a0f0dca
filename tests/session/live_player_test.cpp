// Live input through the agent on the threaded host: messages that a port's thread puts into
// the inbox light the keys, the scale shows before any note, stopping feeds what is still
// waiting, so the summary accounts for every message, and releases every note left sounding;
// with sustain, the pedal holds keys lit; a recording keeps what was fed, and a set-up changed
// while it plays reaches the agent.
#include "host/session/midi_inbox.h"
#include "host/session/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kg_session {
namespace {

using matrix_t = std::vector<std::uint8_t>;

class live_player : public ::testing::Test {
protected:
    live_player() : inbox_(64)
    {
        config_.setup.keys = 12;
        config_.setup.lowest_note = 60; // key k is MIDI note 59 + k
        config_.keep_frames = true;
    }

    // The port's side: one message, from a thread of its own like a port's callback thread.
    void send(std::vector<std::uint8_t> bytes)
    {
        std::thread port([&] { ASSERT_TRUE(inbox_.push(bytes.data(), bytes.size())); });
        port.join();
    }

    // Takes frames until the newest one shows matrix; false after a long wait (a hang guard,
    // not a timing check).
    bool wait_for(player_t& player, const matrix_t& matrix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            player.take_frames(frames_);
            if (!frames_.empty() && frames_.back().matrix == matrix)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static matrix_t lit(std::initializer_list<std::pair<unsigned, std::uint8_t>> keys)
    {
        matrix_t m(12, 0);
        for (const auto& [key, code] : keys)
            m[key - 1] = code;
        return m;
    }

    player_config_t config_;
    midi_inbox_t inbox_;
    std::vector<kg_frames::led_frame_t> frames_;
};

TEST_F(live_player, lights_the_keys_of_the_messages_that_arrive)
{
    config_.setup.scale = {{62, 5}};
    player_t player(config_, inbox_);
    player.start();
    EXPECT_EQ(player.total_us(), 0u);
    ASSERT_TRUE(wait_for(player, lit({{3, 5}}))) << "the scale shows before any note";
    send({0x91, 64, 100}); // channel 2: colour 2
    ASSERT_TRUE(wait_for(player, lit({{3, 5}, {5, 2}})));
    send({0xB0, 64, 127}); // only logged
    send({0x91, 64, 0});   // a note on with velocity 0 ends the note
    ASSERT_TRUE(wait_for(player, lit({{3, 5}})));
    send({0x90, 62, 90}); // channel 1 over the scale; sounding until the stop releases it
    ASSERT_TRUE(wait_for(player, lit({{3, 1}})));
    EXPECT_FALSE(player.finished());

    player.stop_early();
    EXPECT_TRUE(player.finished());
    player.take_frames(frames_);
    ASSERT_FALSE(frames_.empty());
    EXPECT_EQ(frames_.back().matrix, lit({{3, 5}}));
    const player_stats_t stats = player.finish();
    EXPECT_EQ(stats.messages_delivered, 5u); // the four sent and the note off of the release
    EXPECT_EQ(stats.notes_sounding, 0u);
    EXPECT_EQ(stats.blobs, frames_.size());
    EXPECT_EQ(stats.blobs, 5u);
    EXPECT_EQ(stats.log_lines, 5u * 4u + 2u); // each datum and its bytes; the event's start and end
    EXPECT_EQ(stats.log_lines_dropped, 0u);
    for (std::size_t i = 1; i < frames_.size(); ++i)
        EXPECT_LE(frames_[i - 1].time_us, frames_[i].time_us);
}

TEST_F(live_player, feeds_the_messages_still_waiting_and_releases_their_notes_when_it_stops)
{
    player_t player(config_, inbox_);
    player.start();
    send({0x90, 60, 100});
    send({0x92, 71, 100});
    send({0x80, 60, 0});
    player.stop_early();
    player.take_frames(frames_);
    ASSERT_GE(frames_.size(), 2u);
    EXPECT_EQ(frames_[frames_.size() - 2].matrix, lit({{12, 3}})); // what was waiting, fed
    EXPECT_EQ(frames_.back().matrix, lit({}));                       // then released
    const player_stats_t stats = player.finish();
    EXPECT_EQ(stats.messages_delivered, 4u);
    EXPECT_EQ(stats.notes_sounding, 0u);
}

// The pedal reaches the live path: with sustain a released key stays lit until the pedal comes
// up; without, the note off clears it at once.
TEST_F(live_player, holds_keys_under_the_sustain_pedal_only_with_sustain)
{
    for (const bool sustain : {false, true}) {
        SCOPED_TRACE(sustain ? "sustain" : "no sustain");
        config_.setup.sustain = sustain;
        frames_.clear();
        player_t player(config_, inbox_);
        player.start();
        send({0x90, 60, 100});
        ASSERT_TRUE(wait_for(player, lit({{1, 1}})));
        send({0xB0, 64, 127});
        send({0x80, 60, 0});
        send({0x90, 62, 100}); // a later note shows that the note off has been taken
        ASSERT_TRUE(wait_for(player, sustain ? lit({{1, 1}, {3, 1}}) : lit({{3, 1}})));
        send({0xB0, 64, 0});
        ASSERT_TRUE(wait_for(player, lit({{3, 1}})));
        player.stop_early();
        player.take_frames(frames_);
        EXPECT_EQ(frames_.back().matrix, lit({}));
        EXPECT_EQ(player.finish().notes_sounding, 0u);
    }
}

TEST_F(live_player, records_every_message_it_feeds_with_its_time_from_the_start)
{
    config_.record = true;
    player_t player(config_, inbox_);
    player.start();
    send({0x90, 60, 100});
    ASSERT_TRUE(wait_for(player, lit({{1, 1}})));
    send({0xB0, 64, 127});
    send({0x80, 60, 0});
    player.stop_early();
    std::vector<kg_midi::timed_midi_t> recorded;
    player.take_recording(recorded);
    const std::uint64_t length = player.end_host_time() - player.start_host_time();
    EXPECT_EQ(player.finish().recorded_dropped, 0u);
    ASSERT_EQ(recorded.size(), 3u);
    const std::uint8_t statuses[] = {0x90, 0xB0, 0x80};
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(recorded[i].bytes[0], statuses[i]) << i;
        EXPECT_EQ(recorded[i].size, 3u);
        EXPECT_LE(recorded[i].time_us, length);
        if (i > 0) {
            EXPECT_LE(recorded[i - 1].time_us, recorded[i].time_us);
        }
    }
}

TEST_F(live_player, takes_a_set_up_changed_while_it_plays_from_another_thread)
{
    player_t player(config_, inbox_);
    EXPECT_FALSE(player.apply_setup(config_.setup)) << "nothing to apply to before the start";
    player.start();
    send({0x90, 60, 100});
    ASSERT_TRUE(wait_for(player, lit({{1, 1}})));

    kg_setup::setup_t changed = config_.setup;
    changed.channel_colour[1] = 7; // the sounding note takes it
    changed.direct_keys = {{12, 9}};
    bool applied = false;
    std::thread page([&] { applied = player.apply_setup(changed); });
    page.join();
    EXPECT_TRUE(applied);
    ASSERT_TRUE(wait_for(player, lit({{1, 7}, {12, 9}})));
    changed.keys = 13;
    EXPECT_THROW(player.apply_setup(changed), std::invalid_argument);

    player.stop_early();
    player.finish();
    EXPECT_FALSE(player.apply_setup(config_.setup)) << "nothing to apply to after the end";
}

TEST_F(live_player, plays_in_real_time_only)
{
    config_.fast = true;
    EXPECT_THROW(player_t(config_, inbox_), std::invalid_argument);
}

} // namespace
} // namespace kg_session

// A run's loop hands the player's frames to its sinks on the calling thread, never the fast
// thread: every frame, in order, to a sink that wants them all, the newest to the others, each
// sink started before its first frame and finished once with the run's end, and their
// outcomes collected in order.
#include "host/run/run_loop.h"
#include "host/run/run_sinks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kg_run {

using kg_session::player_config_t;
using kg_session::player_t;
namespace {

// A sink that records what it is given, and on which thread.
class recording_sink_t final : public kg_frames::frame_sink_t {
public:
    recording_sink_t(bool every, std::string name) : every_(every), name_(std::move(name)) {}

    bool wants_every_frame() const noexcept override { return every_; }
    void start() override { calls += "start "; note_thread(); }
    void frame(const kg_frames::led_frame_t& frame) override
    {
        if (calls.ends_with("start ") || calls.ends_with("poll "))
            calls += "frame ";
        frames.push_back(frame);
        note_thread();
    }
    void poll(const kg_frames::run_status_t&) override
    {
        if (!calls.ends_with("poll "))
            calls += "poll ";
        note_thread();
    }
    void finish(const kg_frames::run_end_t& run_end) override
    {
        calls += "finish";
        end = run_end;
        note_thread();
    }
    kg_frames::sink_outcome_t outcome() const override { return {name_, "", 0}; }

    std::string calls;
    std::vector<kg_frames::led_frame_t> frames;
    kg_frames::run_end_t end;
    bool on_other_thread = false;

private:
    void note_thread()
    {
        if (std::this_thread::get_id() != caller_)
            on_other_thread = true;
    }

    bool every_;
    std::string name_;
    std::thread::id caller_ = std::this_thread::get_id();
};

// Twenty notes on key 1, 10 ms apart, each lighting it or putting it out: 20 blobs.
kg_midi::midi_sequence_t alternating_notes()
{
    kg_midi::midi_sequence_t piece;
    for (std::uint64_t i = 0; i < 20; ++i)
        piece.messages.push_back({i * 10000, {std::uint8_t(i % 2 == 0 ? 0x90 : 0x80), 60, 100}, 3});
    piece.duration_us = 200000;
    piece.channel_count = 1;
    return piece;
}

TEST(run_loop, hands_every_frame_or_the_newest_to_each_sink_on_the_calling_thread)
{
    const kg_midi::midi_sequence_t piece = alternating_notes();
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "as fast as possible" : "in real time");
        recording_sink_t every(true, "every"), newest(false, "newest");
        kg_frames::frame_sink_t* const sinks[] = {&every, &newest};
        player_config_t config;
        config.setup.keys = 4;
        config.setup.lowest_note = 60;
        config.fast = fast;
        config.speed = 4;
        config.keep_frames = sinks_want_every_frame(sinks);
        ASSERT_TRUE(config.keep_frames);
        player_t player(config, piece);
        const loop_result_t result = run_loop(player, sinks);

        ASSERT_EQ(every.frames.size(), 20u);
        for (std::size_t i = 0; i < every.frames.size(); ++i) {
            EXPECT_EQ(every.frames[i].matrix, (std::vector<std::uint8_t>{std::uint8_t(i % 2 == 0), 0, 0, 0}));
            if (i > 0) {
                EXPECT_GE(every.frames[i].time_us, every.frames[i - 1].time_us);
            }
        }
        ASSERT_FALSE(newest.frames.empty());
        EXPECT_LE(newest.frames.size(), 20u);
        EXPECT_EQ(newest.frames.back().time_us, every.frames.back().time_us);
        for (const recording_sink_t* sink : {&every, &newest}) {
            EXPECT_TRUE(sink->calls.starts_with("start ")) << sink->calls;
            EXPECT_NE(sink->calls.find("frame"), std::string::npos) << sink->calls;
            EXPECT_TRUE(sink->calls.ends_with("poll finish")) << sink->calls;
            EXPECT_FALSE(sink->on_other_thread);
            // Fast, host time is the piece's; in real time the piece takes a quarter of it (and a
            // late tick may deliver its last note after the end's nominal time).
            if (fast) {
                EXPECT_EQ(sink->end.start_host_time, 0u);
                EXPECT_EQ(sink->end.end_host_time, piece.duration_us);
                EXPECT_GE(sink->end.end_host_time, sink->frames.back().time_us);
            } else {
                EXPECT_GE(sink->end.end_host_time - sink->end.start_host_time, piece.duration_us / 4);
            }
            EXPECT_FALSE(sink->end.interrupted);
        }
        EXPECT_EQ(every.end.status.total_us, piece.duration_us);
        ASSERT_EQ(result.outcomes.size(), 2u);
        EXPECT_EQ(result.outcomes[0].summary, "every");
        EXPECT_EQ(result.outcomes[1].summary, "newest");
        EXPECT_EQ(result.stats.blobs, 20u);
    }
}

TEST(run_loop, without_a_sink_that_wants_every_frame_the_player_keeps_none)
{
    recording_sink_t newest(false, "newest");
    kg_frames::frame_sink_t* const sinks[] = {&newest};
    EXPECT_FALSE(sinks_want_every_frame(sinks));
    player_config_t config;
    config.setup.keys = 4;
    config.setup.lowest_note = 60;
    config.fast = true;
    const kg_midi::midi_sequence_t piece = alternating_notes();
    player_t player(config, piece);
    run_loop(player, sinks);
    ASSERT_EQ(newest.frames.size(), 1u); // a fast run: all in one hand-over
    EXPECT_EQ(newest.frames.back().matrix, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

} // namespace
} // namespace kg_run

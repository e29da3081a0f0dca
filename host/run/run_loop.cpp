/*
 * Drives a run on the calling thread: each turn waits for the player, hands its frames and the
 * progress to the sinks, then gives the input its turn. The ending is ordered: a last hand-over,
 * the sinks told to finish, a shared wait, their outcomes, and the player's figures last. What
 * happened is gathered in one result, from which the summary lines are made.
 */
#include "host/run/run_loop.h"

#include <algorithm>
#include <cstdio>

namespace kg_run {

std::chrono::milliseconds finish_bound(unsigned fps)
{
    // Rounds up to whole milliseconds: 60 fps gives 1059 / 60 = 17, so the bound is 284 ms. An fps
    // of 0 counts as 1, which also avoids dividing by zero.
    const unsigned turn_ms = (1000 + std::max(fps, 1u) - 1) / std::max(fps, 1u);
    return std::chrono::milliseconds(2 * turn_ms + 250);
}

bool sinks_want_every_frame(std::span<kg_frames::frame_sink_t* const> sinks)
{
    for (const kg_frames::frame_sink_t* sink : sinks)
        if (sink->wants_every_frame())
            return true;
    return false;
}

loop_result_t run_loop(kg_session::player_t& player, std::span<kg_frames::frame_sink_t* const> sinks,
                       run_input_t* input, const std::function<bool()>& stop_requested,
                       std::chrono::milliseconds finish_within)
{
    const auto wall_start = std::chrono::steady_clock::now();
    loop_result_t result;
    std::vector<kg_frames::led_frame_t> batch;
    auto status = [&] {
        kg_frames::run_status_t now{player.elapsed_us(), player.total_us(), input ? input->messages_received() : 0};
        if (input)
            input->transport_status(now);
        return now;
    };
    // Polls the sinks even when no frame came, so that progress keeps moving. From a batch of
    // three frames, a sink that wants every frame gets three and another only the last.
    auto take = [&] {
        player.take_recording(result.recording);
        player.take_frames(batch);
        const kg_frames::run_status_t now = status();
        for (kg_frames::frame_sink_t* sink : sinks) {
            if (sink->wants_every_frame()) {
                for (const kg_frames::led_frame_t& frame : batch)
                    sink->frame(frame);
            } else if (!batch.empty()) {
                sink->frame(batch.back());
            }
            sink->poll(now);
        }
        batch.clear();
        if (input)
            input->turn(player);
    };

    for (kg_frames::frame_sink_t* sink : sinks)
        sink->start();
    player.start();
    while (!player.finished()) {
        // Once interrupted is set the request is not asked again, so the input is stopped at most
        // once. The input closes before the player stops, and the loop then runs on until the
        // player reports that it has finished.
        if (stop_requested && !result.interrupted && stop_requested()) {
            result.interrupted = true;
            if (input)
                input->stop();
            player.stop_early();
        }
        player.wait_for_frames(std::chrono::steady_clock::now() + loop_period);
        take();
    }
    // Frames or recorded messages may have arrived between the last hand-over and the player
    // finishing; this collects them before the sinks get their end.
    take();
    kg_frames::run_end_t end{player.start_host_time(), player.end_host_time(), result.interrupted, status()};
    end.fast = player.fast();
    result.start_host_time = end.start_host_time;
    result.end_host_time = end.end_host_time;
    for (kg_frames::frame_sink_t* sink : sinks)
        sink->finish(end);
    // Every sink was told to finish first, so those with their own threads end side by side. The
    // deadline is one moment for all: time spent waiting for one sink is not added for the next.
    const auto deadline = std::chrono::steady_clock::now() + finish_within;
    for (kg_frames::frame_sink_t* sink : sinks)
        sink->wait_finished(deadline);
    // Read only after the waits, in the order of sinks.
    for (kg_frames::frame_sink_t* sink : sinks)
        result.outcomes.push_back(sink->outcome());
    result.stats = player.finish();
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return result;
}

std::vector<std::string> summary_lines(const loop_result_t& result)
{
    const kg_session::player_stats_t& stats = result.stats;
    std::vector<std::string> lines;
    auto count = [&lines](const char* what, std::uint64_t n) { lines.push_back(what + std::to_string(n)); };
    count("MIDI messages delivered: ", stats.messages_delivered);
    count("blobs received: ", stats.blobs);
    count("notes still sounding: ", stats.notes_sounding);
    count("log lines: ", stats.log_lines);
    count("log lines dropped: ", stats.log_lines_dropped);
    // Shown only when frames were lost; the counts above appear even at 0.
    if (stats.frames_dropped)
        count("LED frames lost: ", stats.frames_dropped);
    for (const kg_frames::sink_outcome_t& outcome : result.outcomes)
        if (!outcome.summary.empty())
            lines.push_back(outcome.summary);
    char wall[64];
    std::snprintf(wall, sizeof wall, "wall time: %.3f s", result.wall_seconds);
    lines.push_back(wall);
    return lines;
}

} // namespace kg_run

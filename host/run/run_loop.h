// The loop of a run: a player and its frame sinks, from the first frame to the final state.
//
// kg_run::run_loop starts the sinks and the player, and feeds the frames that the player hands
// over to the sinks (frame_sink.h), with the run's progress, until the player finishes or a
// stop is asked for; then it finishes every sink (the final state shown, files written, LEDs
// all off), the sinks with threads of their own together, within one bound, and the player, and returns what happened as data. It waits for the player's
// hand-over, not on a fixed poll: the loop turns when a frame comes, and at least every
// loop_period for the progress and a stop request. Printing and signals are the command
// line's: summary_lines gives the figures every run ends with, as lines to print.
//
// Thread: the [consumer thread], never the fast thread.
#pragma once

#include "host/frames/frame_sink.h"
#include "host/run/run_input.h"
#include "host/session/player.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kg_run {

// The longest the loop waits without a frame: how often the views' progress moves, and how
// soon a stop request is seen.
inline constexpr std::chrono::milliseconds loop_period{10};

struct loop_result_t {
    kg_session::player_stats_t stats;
    bool interrupted = false;
    double wall_seconds = 0;
    std::vector<kg_frames::sink_outcome_t> outcomes; // one a sink, in their order
    std::vector<kg_midi::timed_midi_t> recording;     // live input, when the player records it
    std::uint64_t start_host_time = 0, end_host_time = 0; // the input event's start and end
};

// Returns: how long a run's sinks get to end together once the input has ended: an LED
// output's final state and its all-off frame each wait for their turn (1/fps at fps frames a
// second), and its sends take a little while (network sends time out at 200 ms); a sink still
// working then is given up (frame_sink.h).
std::chrono::milliseconds finish_bound(unsigned fps);

// Returns: whether some of sinks wants every frame: the player must then keep them all.
bool sinks_want_every_frame(std::span<kg_frames::frame_sink_t* const> sinks);

// Effects: runs player with sinks (which outlive the call) until it finishes or
// stop_requested (when set) returns true; then input's stop (when input is set: live input
// closes its port there, so nothing arrives afterwards) and the player stops early; then
// finishes the sinks, all at once, each given up when it has not ended within finish_within;
// then the player. Each sink gets every frame when it wants them all and the
// player keeps them (player_config_t::keep_frames), otherwise the newest of each hand-over.
// input, when set, is the run's input: its messages count in the progress, and its turn runs
// on every turn of the loop.
loop_result_t run_loop(kg_session::player_t& player, std::span<kg_frames::frame_sink_t* const> sinks,
                       run_input_t* input = nullptr, const std::function<bool()>& stop_requested = {},
                       std::chrono::milliseconds finish_within = finish_bound(60));

// Returns: the figures of a run, one a line: MIDI messages delivered, blobs received, notes
// still sounding, the agent's log lines and those dropped, frames lost (when any), each sink's
// summary line and the wall time.
std::vector<std::string> summary_lines(const loop_result_t& result);

} // namespace kg_run

// A run of `keyglow-host play` or `keyglow-host live`: a player and its frame sinks, between
// the set-up and the summary.
//
// kg_session::run_session starts the sinks and the player, and feeds the frames that the
// player hands over to the sinks (frame_sink.h), with the run's progress, until the player
// finishes or Ctrl-C (or SIGTERM) asks to stop; a second Ctrl-C gives up at once, after the
// give-up function (the terminal view's cursor). Then it finishes every sink (the final state
// shown, files written, LEDs all off) and the player. print_summary prints the figures every
// run ends with, and report_outcomes what the sinks had to say.
//
// Thread: the program's main thread, the consumer thread of the sinks; never the fast thread.
#pragma once

#include "host/frames/frame_sink.h"
#include "host/session/midi_inbox.h"
#include "host/session/player.h"

#include <functional>
#include <span>
#include <vector>

namespace kg_session {

struct session_result_t {
    player_stats_t stats;
    bool interrupted = false;
    double wall_seconds = 0;
    std::vector<kg_frames::sink_outcome_t> outcomes; // one a sink, in their order
    std::vector<kg_midi::timed_midi_t> recording;     // live input, when the player records it
    std::uint64_t start_host_time = 0, end_host_time = 0; // the input event's start and end
};

// Returns: whether some of sinks wants every frame: the player must then keep them all.
bool sinks_want_every_frame(std::span<kg_frames::frame_sink_t* const> sinks);

// Effects: runs player with sinks (which outlive the call) until it finishes or a stop is
// asked for, in which case it calls stop_input (when set: live input closes its port there, so
// nothing arrives afterwards) and stops the player early; then finishes the sinks and the
// player. Each sink gets every frame when it wants them all and the player keeps them
// (player_config_t::keep_frames), otherwise the newest of each hand-over. inbox, when set, is
// the live input whose received messages the progress counts. give_up, when set, is
// async-signal-safe and runs before a second stop signal ends the process.
session_result_t run_session(player_t& player, std::span<kg_frames::frame_sink_t* const> sinks,
                             const midi_inbox_t* inbox = nullptr, const std::function<void()>& stop_input = {},
                             void (*give_up)() noexcept = nullptr);

// Effects: prints the figures of a run on standard output, one a line: MIDI messages
// delivered, blobs received, notes still sounding, the agent's log lines and those dropped,
// frames lost (when any), each sink's summary line and the wall time.
void print_summary(const session_result_t& result);

// Effects: prints each sink's failure on standard error after "keyglow-host SUBCOMMAND: ".
// Returns: the highest exit status they call for (0 without one).
int report_outcomes(const char* subcommand, const session_result_t& result);

} // namespace kg_session

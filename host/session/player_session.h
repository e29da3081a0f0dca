// Running a player with its live view: the part of `keyglow-host play` and `keyglow-host live`
// between the set-up and the summary.
//
// kghost::live_view_t shows the agent's LED matrix while the player runs: on a terminal, the
// keyboard (keyboard_view.h) fitted to the terminal's width and redrawn in place at most 30
// times a second, with the cursor hidden meanwhile; on output that is not a terminal, no escape
// codes, one summary line a second; nothing when quiet. kghost::run_session starts a player and
// feeds the view from the frames it hands over until the player finishes or Ctrl-C (or SIGTERM)
// asks to stop; a second Ctrl-C gives up at once, with the cursor shown again. print_summary
// prints the figures every run ends with.
//
// Thread: the program's main thread, never the fast thread.
#pragma once

#include "host/frames/led_frame.h"
#include "host/session/midi_inbox.h"
#include "host/session/player.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kghost {

// What the view shows beside the keys.
struct view_status_t {
    std::uint64_t elapsed_us = 0;
    std::uint64_t total_us = 0; // a piece's length; unused for live input
    std::uint64_t messages = 0; // live input: MIDI messages received so far
};

class live_view_t {
public:
    // Effects: a view of keys keys from MIDI note lowest_note; live: the status shows the time
    // since the start and the messages received instead of the progress through a piece.
    live_view_t(bool quiet, bool live, unsigned lowest_note, std::size_t keys);
    // Effects: close().
    ~live_view_t();

    live_view_t(const live_view_t&) = delete;
    live_view_t& operator=(const live_view_t&) = delete;

    // Effects: takes the newest matrix of frames and redraws when it is time to, or at once
    // when forced.
    void show(const std::vector<kg_frames::led_frame_t>& frames, const view_status_t& status, bool force);

    // Effects: shows the cursor again. Idempotent.
    void close();

private:
    void draw_terminal(const view_status_t& status);
    void print_line(const view_status_t& status);

    bool live_;
    unsigned lowest_;
    std::vector<std::uint8_t> matrix_;
    bool terminal_ = false;
    bool lines_ = false;
    bool truecolor_ = false;
    std::size_t drawn_columns_ = 0; // terminal width of the last drawing; 0: none yet
    std::chrono::steady_clock::time_point last_{};
};

struct session_result_t {
    std::vector<kg_frames::led_frame_t> frames; // every frame, when the player keeps them
    khost_play::player_stats_t stats;
    std::uint64_t start_host_time = 0; // the input event's start
    std::uint64_t end_host_time = 0;   // and end: the piece's end, or the stop
    bool interrupted = false;
    double wall_seconds = 0;
};

// Effects: starts player, shows its frames on view until it finishes or a stop is asked for,
// in which case it calls stop_input (when set: live input closes its port there, so nothing
// arrives afterwards) and stops the player early; then draws the last state, closes the view
// and finishes the player. Keeps every frame when the player keeps them (keep_frames). inbox,
// when set, is the live input whose received messages the view counts.
session_result_t run_session(khost_play::player_t& player, live_view_t& view,
                             const khost_play::midi_inbox_t* inbox = nullptr,
                             const std::function<void()>& stop_input = {});

// Effects: prints the figures of a run on standard output, one a line: MIDI messages
// delivered, blobs received, notes still sounding, the agent's log lines and those dropped,
// frames the view could not take (when any) and the wall time.
void print_summary(const session_result_t& result);

} // namespace kghost

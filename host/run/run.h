// A run of keyglow-host: one pipeline from a resolved set-up to the outcome, for every input.
//
// kg_run::run_t owns everything a command runs with: the set-up as the command line resolved
// it, the output files (--log, --frames, --svg, --record), the frame sinks (the terminal view,
// the files, the LED outputs, the web page), the player, the loop and the outcome. Its input is
// a strategy (run_input.h): a piece from a file, a MIDI input port, a practice session. A
// command parses its own options into a run_request_t and hands it to a run with its input;
// the run then
//   prepare   gets the input ready, sets up every LED output (hosts resolved, ports opened),
//             starts the web page and sees it answer, checks every output file and creates
//             them, warns of what would surprise, and makes the views and files: all before
//             anything plays, so that a run that cannot start changes nothing;
//   play      makes the player, plays it through the loop (run_loop.h) until the input ends or
//             a stop is asked for, writes the files, and returns the outcome as data: what
//             failed (each with the exit status it calls for) and the summary's lines.
// Printing them, the exit status and the signals that ask for a stop are the command line's.
//
// Thread: the [consumer thread]. prepare throws what cannot be set
// up: kg_setup::setup_error, kg_leds::output_setup_error, kg_frames::output_error,
// kg_live::midi_port_error, run_error, or what reading the input throws; the command line maps
// each to its exit status in one place.
#pragma once

#include "host/frames/output_file.h"
#include "host/frames/svg_roll.h"
#include "host/live/midi_out.h"
#include "host/run/run_input.h"
#include "host/run/run_sinks.h"
#include "host/run/run_web.h"
#include "host/setup/setup.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kg_run {

// What a command hands a run: the set-up and the options every run shares. An empty path is
// an output not asked for.
struct run_request_t {
    kg_setup::setup_t setup;
    std::string config_path;  // the set-up file, an input of the run; empty: none
    double speed = 1;         // a piece's
    bool fast = false;        // a piece as fast as possible (no view, no waiting)
    bool quiet = false;       // no terminal view
    std::string log_path;     // the agent's log lines
    std::string frames_path;  // every frame, as CSV
    std::string svg_path;     // the piano roll
    std::string record_path;  // what live input played, as a MIDI file; empty or holding %N:
                              // a numbered take (recording_take.h), when record is set
    bool record = false;      // live input is recorded (--record)
    std::string midi_out;     // the port the piece's messages go to (midi_out.h); empty: none
    std::string midi_out_label; // where midi_out came from, for messages ("--midi-out")
    std::uint16_t midi_out_channels = 0xFFFF; // the channels sent there (bit c - 1: channel c)
    unsigned svg_height = kg_frames::svg_default_max_height;
    std::optional<web_request_t> web;
    warn_t warn; // prints a warning (required)
    // A command that keeps its page across runs (serve): page_sink, which outlives the run, is
    // fed after the run's own sinks; on_player is called with the run's player and its LED
    // outputs' controls once the player is made, and with nullptrs before the player goes, so
    // that the page's set-up changes reach the run that plays.
    kg_frames::frame_sink_t* page_sink = nullptr;
    std::function<void(kg_session::player_t*, kg_leds::led_controls_t*)> on_player;
};

// Something that failed in a run, to report on standard error.
struct run_failure_t {
    std::string message; // ready to show after "keyglow-host COMMAND: "
    int status = 0;      // the exit status it calls for
};

// What a run came to.
struct run_outcome_t {
    bool interrupted = false;           // stopped early, by a stop request
    std::vector<run_failure_t> failures; // in the order found
    std::vector<std::string> summary;    // for standard output: "played: ...", then the figures
};

// Contract: prepare once, then play once. Not copyable.
class run_t {
public:
    // input must outlive the run.
    run_t(run_request_t request, run_input_t& input);
    ~run_t();
    run_t(const run_t&) = delete;
    run_t& operator=(const run_t&) = delete;

    // Effects: sets the run up (see the file's comment). Throws what cannot be set up.
    void prepare();

    // Returns: the set-up as prepared (the input may bring part of it).
    const kg_setup::setup_t& setup() const noexcept { return request_.setup; }
    // Returns: the web page, for its addresses and token; enabled() only with --web.
    const run_web_t& web() const noexcept { return web_; }

    // Effects: plays the input until it ends, or until stop_requested (when set) returns true,
    // which the loop asks every turn. Returns: the outcome.
    run_outcome_t play(const std::function<bool()>& stop_requested);

private:
    // The output files of a run, in the order of create_output_files.
    enum output_index_t : std::size_t { log_output, frames_output, svg_output, record_output };

    void add_file_sinks();

    run_request_t request_;
    run_input_t& input_;
    run_sinks_t sinks_;
    run_web_t web_;
    std::vector<kg_frames::output_file_t> files_;
    bool numbered_take_ = false; // the record file is a take created for the run
    kg_live::midi_out_t* midi_out_ = nullptr; // among sinks_, when the run has one
    bool keep_frames_ = false;
};

} // namespace kg_run

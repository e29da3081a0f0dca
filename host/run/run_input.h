// Where the notes of a run come from: the one thing in which `play`, `live` and the modes that
// follow them differ.
//
// kg_run::run_input_t is the strategy that a run (run.h) plays: a piece from a file
// (piece_input.h), a MIDI input port (port_input.h), and next a practice session, which reads
// what the player plays and lights the keys to play. The run sets up everything else the same
// way for every input (the set-up, the output files, the views, the LED outputs, the web page)
// and asks the input only for what is its own: to get ready, to make the player that plays it
// (host/session/player.h), to drive it while it plays, its names for the views and the
// summary, and its lines of the summary.
//
// Contract: the run calls prepare once, before anything plays; then make_player once; turn on
// every turn of the run's loop while the player plays; stop at most once, when a stop is asked
// for; finish once, after the player has stopped; summary after finish.
// Thread: every member runs on the [consumer thread].
#pragma once

#include "host/colour/palette.h"
#include "host/frames/frame_sink.h"
#include "host/midi/midi_sequence.h"
#include "host/session/player.h"
#include "host/setup/setup.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kg_web {
class practice_backend_t;
}

namespace kg_run {

// Prints a warning of the run (the command line's: "keyglow-host play: warning: ...").
using warn_t = std::function<void(std::string_view message)>;

class run_input_t {
public:
    virtual ~run_input_t() = default;

    // Effects: gets the input ready before anything plays: reads its file, opens its port,
    // warns of what is damaged. May change setup where the input brings its own (the demo
    // piece its scale, unless the set-up names one). Throws what cannot be played (the run's
    // error mapping gives its exit status).
    virtual void prepare(kg_setup::setup_t& setup, const warn_t& warn) = 0;

    // Returns: the files the input reads, which no output of the run may be. After prepare.
    virtual std::vector<std::string> files() const { return {}; }

    // Returns: whether the input plays in real time with no end of its own (a port); false:
    // it has a length, and may play as fast as possible.
    virtual bool live() const noexcept = 0;

    // Returns: the piece played, when the input is one: its channels and track names name the
    // legend, its length bounds the --frames file. nullptr for live input. After prepare.
    virtual const kg_midi::midi_sequence_t* piece() const noexcept { return nullptr; }

    // Returns: the names of what is played: title, of the views and the piano roll ("song.mid",
    // "live: Piano"); page, of the web page ("song.mid", "'Piano' (ALSA)"); played, of the
    // summary's first line ("songs/song.mid", "live input from 'Piano' (ALSA)"). After prepare.
    virtual std::string title() const = 0;
    virtual std::string page_name() const = 0;
    virtual std::string played() const = 0;

    // Effects: warns, once before the run, of what would surprise in playing this input with
    // setup (a piece whose notes miss the keyboard); with_outputs: the run writes files or
    // lights LEDs.
    virtual void warn_before_run(const kg_setup::setup_t& setup, bool with_outputs, const warn_t& warn) const
    {
        (void)setup, (void)with_outputs, (void)warn;
    }

    // Returns: the player of this input, made with config (which the run fills in).
    virtual std::unique_ptr<kg_session::player_t> make_player(const kg_session::player_config_t& config) = 0;

    // Returns: the MIDI messages received so far, for the run's progress; 0 for a piece.
    virtual std::uint64_t messages_received() const noexcept { return 0; }

    // Effects: a turn of the run's loop while the player plays, after the frames were handed to
    // the sinks: an input that drives the agent from the consumer side does it here.
    virtual void turn(kg_session::player_t& player) { (void)player; }

    // Effects: a stop was asked for (Ctrl-C): closes what feeds the player, so that nothing
    // arrives that is not fed; the player then stops early.
    virtual void stop() {}

    // Effects: the player has stopped: closes what is still open.
    virtual void finish() {}

    // Effects: appends the lines of the run's summary that a player wants first (live input:
    // the time and the notes played), after the "played:" line and before the take.
    virtual void player_summary(std::vector<std::string>& lines) const { (void)lines; }

    // Effects: appends the input's lines of the run's summary (after the player's lines and the
    // take: the engineers' counts).
    virtual void summary(std::vector<std::string>& lines) const { (void)lines; }

    // Returns: what each colour of setup stands for, for the views' legends; empty: the run's
    // own (the set-up's channels, named after the piece's tracks, its scale and keys). After
    // prepare.
    virtual std::vector<kg_colour::legend_entry_t> legend(const kg_setup::setup_t& setup) const
    {
        (void)setup;
        return {};
    }

    // Returns: what the web page may steer of the input beyond the set-up (a practice: its
    // panel, host/web/practice_backend.h); nullptr: nothing. Owned by the input, which outlives
    // the page. After prepare.
    virtual kg_web::practice_backend_t* practice_panel() { return nullptr; }

    // Effects: adds to status what the input's own transport shows (paused, the tempo), for the
    // views. [consumer thread]
    virtual void transport_status(kg_frames::run_status_t& status) const { (void)status; }

    // Effects: appends what failed in the input that the run reports (a file it wrote), each
    // with the exit status it calls for. After finish.
    virtual void failures(std::vector<std::pair<std::string, int>>& out) const { (void)out; }
};

} // namespace kg_run

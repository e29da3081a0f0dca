// A run's input that is a practice: a piece, and a player playing it, whose keys decide how the
// piece moves on (`keyglow-host practice PIECE.mid`).
//
// kg_practice::practice_input_t reads the piece when the run is prepared, finds its hands
// (hands.h), counts its bars and makes its steps (practice_piece.h), and gives the set-up what
// the practice lights with: the hands' colours, their dimmed colours for the steps ahead (new
// palette codes at a quarter of the brightness), the wrong key's and the hint's; the channels
// on which the hand not practised lights (channel 1 the right hand, 2 the left; every other
// channel dark); and, unless the set-up ranks the sources otherwise, the direct notes (what to
// play) over the MIDI notes (what the piece plays by itself). The player's input comes from a
// MIDI input port, watched as live's is (it may come and go), or from a recorded take
// (--player TAKE.mid), played at its own timing from the run's start, which ends the practice
// where it ends.
//
// On the fast thread it is the player's fast input (player.h): every tick it gives the
// practice engine (practice_engine.h) the commands queued, the player's messages and the time,
// and the engine lights the keys through the agent's direct notes, sends the notes of the hand
// not practised to the agent's input, and the sounds to the player's message tap (the run's
// --midi-out), allocating nothing once started (which makes the agent's entries of every note
// once, before anything is lit). On the consumer thread, each turn of the run takes the
// terminal's keys (terminal_keys.h) as commands, and the passages' scores, which it appends to
// the history file (practice_report.h) as they come. It gives the run no piece (piece() is
// null): the run's time is the session's, not the piece's, so the piano roll draws no bars and
// the size of the --frames file is not foretold.
//
// With --web, the page's practice panel (practice_page.h) reaches the practice through command
// and status, as the terminal's keys do.
//
// Thread: as run_input_t, the [consumer thread], but for the fast input's members, which the
// player runs on the [fast thread], and command and status, [any thread] but the fast thread
// (the terminal's keys on the consumer thread and the page's requests on the server threads
// queue commands at once: command serialises them under a mutex that the fast thread, which
// takes them off the queue, never takes).
#pragma once

#include "host/handover/spsc_ring.h"
#include "host/live/port_watch.h"
#include "host/practice/practice_engine.h"
#include "host/practice/practice_report.h"
#include "host/practice/terminal_keys.h"
#include "host/run/run_input.h"
#include "host/session/midi_inbox.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kg_practice {

class practice_page_t;

// An option's text and where it came from ("--right", "FILE:LINE: practice.right"), for errors.
struct option_text_t {
    std::string text;
    std::string label;
};

// A practice to run. The options' fields are filled by take_practice_options
// (practice_options.h), which gives each the label of where it came from.
struct practice_request_t {
    std::string piece_path;
    std::string title;               // the piece's name in the summary and the history; empty: its file's
    std::string take_path;           // --player; empty: the port
    std::string port;                // --port: the port's selector; empty: the first port
    option_text_t right, left;       // parts; empty text: found
    std::optional<unsigned> split;   // a MIDI note
    option_text_t bars;              // "A-B"; empty: the whole piece
    engine_options_t engine;         // mode, hands, hidden, look-ahead, tempi, loop, windows, play-along
    std::string hands_label = "--hands"; // where engine.hands came from
    std::uint64_t step_window_us = default_step_window_us;
    option_text_t right_colour{"azure", ""}, left_colour{"orange", ""}, wrong_colour{"red", ""},
        hint_colour{"white", ""};
    option_text_t history{"", "--history"}; // the history file's path; empty: none
    bool keys = true;                // read the terminal's keys
    bool priorities_given = false;   // the set-up ranks the sources itself
    kg_live::port_watch_t::say_t say; // what the port watch says
    // The MIDI systems the port watch looks at; empty: the real ones (rtmidi_input_ports).
    std::function<std::unique_ptr<kg_live::input_ports_t>()> ports;
};

// The most passages whose scores wait for the consumer thread (in a run played as fast as
// possible, every one of them).
inline constexpr std::size_t max_waiting_scores = 4096;

class practice_input_t final : public kg_run::run_input_t,
                               private kg_session::fast_input_t,
                               private engine_output_t {
public:
    explicit practice_input_t(practice_request_t request);
    ~practice_input_t() override;

    // Effects: reads the piece and the take, finds the hands and the passage, opens the history
    // file and the port, and gives setup the practice's colours (see the file's comment).
    // Throws kg_midi::midi_file_error, kg_run::run_error (status 2: a part, a passage, a colour,
    // a history file that will not do), kg_live::midi_port_error.
    void prepare(kg_setup::setup_t& setup, const kg_run::warn_t& warn) override;

    // Effects: checks request as prepare would against its piece and setup (the piece read, its
    // hands and passage found, its colours resolved), opening nothing else. Throws as prepare:
    // kg_midi::midi_file_error, kg_run::run_error naming the option.
    static void check(const practice_request_t& request, kg_setup::setup_t setup);
    std::vector<std::string> files() const override;
    bool live() const noexcept override { return request_.take_path.empty(); }
    std::vector<kg_colour::legend_entry_t> legend(const kg_setup::setup_t& setup) const override;
    std::string title() const override;
    std::string page_name() const override { return title(); }
    // Returns: the practice's piece, the hands of its passages in turn, and the player's input.
    std::string played() const override;
    void warn_before_run(const kg_setup::setup_t& setup, bool with_outputs, const kg_run::warn_t& warn) const override;
    std::unique_ptr<kg_session::player_t> make_player(const kg_session::player_config_t& config) override;
    std::uint64_t messages_received() const noexcept override { return inbox_.received(); }
    // Effects: the terminal's keys become commands; the scores of passages ended go to the
    // history file.
    void turn(kg_session::player_t& player) override;
    void stop() override;
    void finish() override;
    // Effects: the score of every passage played, and the history's rows.
    void player_summary(std::vector<std::string>& lines) const override;
    void summary(std::vector<std::string>& lines) const override;
    void failures(std::vector<std::pair<std::string, int>>& out) const override;
    // Effects: whether the practice is paused, and its tempo.
    void transport_status(kg_frames::run_status_t& status) const override;

    // Returns: what the run says before it plays: how the hands were found, the passage.
    const std::vector<std::string>& intro() const noexcept { return intro_; }
    // Returns: the practice as it was asked for.
    const practice_request_t& request() const noexcept { return request_; }

    // Effects: queues a command for the fast thread. Returns: false when the queue is full.
    // [any thread] but the fast thread; takes a mutex that only producers take.
    bool command(const engine_command_t& command)
    {
        const std::lock_guard lock(producers_);
        return commands_.try_push([&command](engine_command_t& slot) { slot = command; });
    }

    // Returns: where the practice is, as the fast thread last published it. [any thread];
    // wait-free.
    engine_status_t status() const noexcept;

    // The practice as prepare set it up, for the page's panel. After prepare; [any thread].
    // Returns: the engine's options (mode, colours, tempo, the passage first asked for).
    const engine_options_t& options() const noexcept { return options_; }
    // Returns: the note ons of each hand (hand_map_t::notes): a hand with none cannot be played.
    unsigned hand_notes(hand_t hand) const noexcept { return hands_.notes[unsigned(hand)]; }
    // Returns: the piece's bars, as --bars counts them.
    std::size_t bar_count() const noexcept { return prepared_.bars.count(); }
    // Returns: the lowest and the highest note the piece plays; {1, 0} when it plays none.
    std::pair<unsigned, unsigned> note_range() const noexcept { return note_range_; }

    // Returns: the page's panel of this practice. After prepare.
    kg_web::practice_backend_t* practice_panel() override;

private:
    // The fast input. [fast thread]
    void started(std::uint64_t start, port_t& port) noexcept override;
    bool ticked(std::uint64_t to, port_t& port) noexcept override;
    void ended(std::uint64_t time, port_t& port) noexcept override;
    std::uint64_t next_tick(std::uint64_t now) noexcept override;
    std::uint64_t position_us() const noexcept override;
    std::uint64_t length_us() const noexcept override { return piece_.duration_us; }
    // The engine's output. [fast thread]
    void light(std::uint8_t note, std::uint8_t code) override;
    void to_agent(const std::uint8_t* bytes, std::size_t size) override;
    void to_sound(const std::uint8_t* bytes, std::size_t size) override;
    void loop_ended(const loop_score_t& score) override;

    void publish(std::uint64_t now) noexcept;
    void take_scores();
    void close_port();

    practice_request_t request_;
    kg_midi::midi_sequence_t piece_, take_;
    hand_map_t hands_;
    practice_piece_t prepared_;
    std::unique_ptr<practice_engine_t> engine_;
    engine_options_t options_;
    std::vector<std::string> intro_;
    std::vector<std::string> warnings_at_run_;

    kg_session::midi_inbox_t inbox_;
    std::optional<kg_live::port_watch_t> watch_;
    terminal_keys_t* keys_ = nullptr; // while the player plays
    std::unique_ptr<terminal_keys_t> keys_owner_;
    history_file_t history_;
    std::vector<loop_score_t> scores_; // taken, in order
    std::string history_failure_;

    std::unique_ptr<practice_page_t> page_;
    std::pair<unsigned, unsigned> note_range_{1, 0};

    std::mutex producers_; // command's: one producer at a time on commands_
    kg_handover::spsc_ring_t<engine_command_t> commands_{64};
    kg_handover::spsc_ring_t<loop_score_t> waiting_scores_{max_waiting_scores};

    // The fast thread's: the port of the call under way, its time, the take's next message,
    // the run's start, the player's tap.
    port_t* port_ = nullptr;
    std::uint64_t now_ = 0;
    std::size_t next_take_ = 0;
    std::uint64_t start_ = 0;
    kg_session::message_tap_t* tap_ = nullptr;
    std::uint8_t enable_ = 1;

    // Published by the fast thread for status(), each on its own.
    std::atomic<std::uint64_t> piece_us_{0};
    std::atomic<std::uint32_t> bar_{1}, tempo_{100}, loops_{0}, right_{0}, wrong_{0}, missed_{0};
    std::atomic<std::uint32_t> first_bar_{1}, last_bar_{0}, steps_{0}, steps_played_{0};
    std::atomic<std::uint8_t> flags_{0}, hands_now_{0}, hidden_now_{0};
};

} // namespace kg_practice

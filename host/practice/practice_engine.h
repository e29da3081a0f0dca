// The practice engine: what the player plays against the piece, on the fast thread.
//
// kg_practice::practice_engine_t moves through a prepared piece (practice_piece.h) as the
// player plays, and says what to light, what to sound and how it went:
//
//  - Wait mode (the default): the step to play now is lit in its hands' colours and the piece
//    stops at it until every note of it is held at once; a key pressed and released alone does
//    not unlight it, and every note must be struck anew for its step (a key still held from the
//    step before does not count). Then the piece goes on at the tempo, the next step being lit
//    at once: playing ahead of the piece is allowed, the piece never goes faster than the tempo.
//  - Follow mode: the piece keeps time. A step is lit when its time comes and can be played
//    from follow_window_us before it to follow_window_us after (in the player's time); each
//    note struck in that window is right, with its timing error, and unlit; each note not
//    struck when the window closes is missed.
//  - Both modes: a key struck that no step wants is wrong, lit in the wrong colour while held,
//    and the keys of the step (steps) to play are then hinted (in the hint colour, hidden hands
//    included) until that step is played or passes. The next look_ahead steps are lit dimmed,
//    nearer ones over farther ones. A hidden hand's keys are lit only as hints. The hands not
//    practised play by themselves: their notes go to the agent on their hand's light channel
//    (unless hidden) and, with every message of the parts of neither hand, to the sound output.
//    With play_along_percent, the practised hands' own messages sound too, their note ons at
//    that percentage of their velocity.
//  - The passage (bars first to last, default the whole piece) ends where its last bar ends; a
//    score is given then (loop_ended). With loop on, it starts over, the tempo raised by
//    tempo_up_percent (up to 100) after a loop without a wrong or missed note or a skip.
//    Choosing other hands or other bars starts a new passage (other hands from the start of the
//    bar under way, which counts as a skip; other bars from their first), the one under way
//    scored first as stopped, as stop scores it, when anything was played in it.
//
// Lights are by MIDI note, as the agent's direct notes take them (output_t::light): the colour
// code a note shows, or its base colour (the set-up's scale) when the practice lights nothing
// there. Input notes are the keys the player presses; a key of note k is note k - transpose of
// the piece, as the agent lights a direct note n on the keys of n + transpose.
//
// Times: every call gives the host time now, in microseconds, never going back. The piece's
// time advances from the host's at the tempo (percent): piece = anchor + (now - host_anchor) *
// tempo / 100, exactly, re-anchored at each change.
//
// Thread: construction allocates (every bit of state the run needs, sized from the piece) and
// runs on the [consumer thread]. Every other member is [fast thread]: one thread at a time, no
// allocation, no lock, no system call, bounded work (at most the notes of the steps lit, the
// piece's messages due, and a scan of the piece's messages on a jump).
#pragma once

#include "host/practice/practice_piece.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "host/midi/note_release.h"

namespace kg_practice {

enum class mode_t : std::uint8_t { wait, follow };

// The colour codes of the lights, as the agent takes them (1 to 255).
struct light_codes_t {
    std::array<std::uint8_t, 2> now{12, 5};    // by hand: the keys to play now
    std::array<std::uint8_t, 2> ahead{18, 19}; // by hand: the steps ahead, dimmed
    std::uint8_t wrong = 1;
    std::uint8_t hint = 17;
};

struct engine_options_t {
    mode_t mode = mode_t::wait;
    hands_t hands = hands_t::both;  // the hands the player plays
    hands_t hidden = hands_t::none; // the hands whose keys are dark but for hints
    unsigned look_ahead = 1;        // steps shown dimmed ahead, 0 to max_look_ahead
    unsigned tempo_percent = 100;   // min_tempo to max_tempo
    unsigned tempo_up_percent = 0;  // after a clean loop, up to 100
    bool loop = false;
    bar_range_t bars{1, 0};         // last 0: to the piece's last bar
    std::uint64_t follow_window_us = 150000;
    int transpose = 0;              // the set-up's: keys play note + transpose
    unsigned play_along_percent = 0; // 0: the practised hands are not sounded
    light_codes_t codes;
    std::array<std::uint8_t, 2> light_channel{0, 1}; // by hand: the agent's channel (from 0) of
                                                     // the notes of a hand not practised
    std::array<std::uint8_t, 128> base{};            // by note: the colour with no practice light
};

inline constexpr unsigned min_tempo = 10, max_tempo = 200, tempo_key_step = 5, max_look_ahead = 8;

// How a passage went.
struct loop_score_t {
    unsigned loop = 0;          // from 1
    bar_range_t bars;
    hands_t hands = hands_t::both;
    mode_t mode = mode_t::wait;
    unsigned tempo_percent = 100;
    std::uint32_t steps = 0;    // the passage's steps
    std::uint32_t steps_played = 0;
    std::uint32_t right = 0, wrong = 0, missed = 0;
    std::uint64_t time_us = 0;  // host time from the passage's start to its end, less its pauses
    bool complete = false;      // played to the passage's end (false: the practice stopped first)
    bool skipped = false;       // a jump skipped part of it
    std::uint32_t timed = 0;    // follow mode: notes with a timing error
    std::int64_t median_error_us = 0; // signed: negative is early
    std::int64_t p90_error_us = 0;    // of the errors' sizes

    // Returns: right notes of all notes, right, wrong and missed, in percent (100 with none).
    double accuracy() const noexcept;
    bool clean() const noexcept { return complete && !skipped && wrong == 0 && missed == 0; }
};

// Where the practice is, for a view or a web page.
struct engine_status_t {
    std::uint64_t piece_us = 0;
    std::size_t bar = 1;
    bar_range_t bars;
    unsigned tempo_percent = 100;
    hands_t hands = hands_t::both, hidden = hands_t::none;
    bool loop = false, paused = false, waiting = false, finished = false;
    unsigned loops = 0; // passages ended so far
    std::uint32_t steps = 0, steps_played = 0;      // of the passage under way
    std::uint32_t right = 0, wrong = 0, missed = 0; // of the passage under way
};

// What the engine asks for. Thread: [fast thread], each call; none may block or allocate.
class engine_output_t {
public:
    // Effects: note (MIDI note of the piece) shows code (0: dark) as a direct note.
    virtual void light(std::uint8_t note, std::uint8_t code) = 0;
    // Effects: passes a MIDI message to the agent's input (the notes of a hand not practised).
    virtual void to_agent(const std::uint8_t* bytes, std::size_t size) = 0;
    // Effects: passes a MIDI message to the sound output.
    virtual void to_sound(const std::uint8_t* bytes, std::size_t size) = 0;
    // Effects: a passage ended, or the practice stopped in one.
    virtual void loop_ended(const loop_score_t& score) = 0;

protected:
    ~engine_output_t() = default;
};

// A command from the player's keys or a web page, applied on the fast thread.
struct engine_command_t {
    enum class kind_t : std::uint8_t {
        pause,      // pause or resume
        bar_back,   // to the start of the bar before (of this one, when well into it)
        bar_ahead,  // to the start of the next bar
        loop,       // loop on or off
        tempo_up,   // tempo + tempo_key_step
        tempo_down, // tempo - tempo_key_step
        set_tempo,  // value: percent
        set_hands,  // value: hands_t (not none); a new passage from this bar
        set_hidden, // value: hands_t
        set_bars,   // value, value2: first and last bar; a new passage
        set_paused, // value: 1 paused, 0 playing (pause's absolute form, for a page)
        set_loop,   // value: 1 loop on, 0 off
        quit,
    };
    kind_t kind = kind_t::pause;
    std::uint32_t value = 0, value2 = 0;
};

class practice_engine_t {
public:
    // Effects: the engine for piece (which must outlive it) with options, options.bars checked
    // and clamped to the piece's bars. Allocates. [consumer thread]
    practice_engine_t(const practice_piece_t& piece, const engine_options_t& options);

    practice_engine_t(const practice_engine_t&) = delete;
    practice_engine_t& operator=(const practice_engine_t&) = delete;

    // Effects: starts the passage at now: lights its first steps. Call once, first.
    void start(std::uint64_t now, engine_output_t& out);

    // Effects: the piece advances to now: messages due go out, steps open and close (follow),
    // a passage ends (and starts over, with loop on).
    void advance(std::uint64_t now, engine_output_t& out);

    // Effects: advances to now, then takes a message the player played (note ons and offs act;
    // other messages are passed over).
    void input(std::uint64_t now, const std::uint8_t* bytes, std::size_t size, engine_output_t& out);

    // Effects: advances to now, then applies command.
    void command(const engine_command_t& command, std::uint64_t now, engine_output_t& out);

    // Effects: ends the practice at now: the passage under way is scored (not complete) when
    // anything was played in it, every note sounding is released and every light put back.
    void stop(std::uint64_t now, engine_output_t& out);

    // Returns: the host time at which advance next has something to do, at or after now;
    // UINT64_MAX when only the player's input or a command can move the piece on.
    std::uint64_t next_due(std::uint64_t now) const noexcept;

    bool finished() const noexcept { return finished_; }
    engine_status_t status(std::uint64_t now) const noexcept;

private:
    const step_list_t& list() const noexcept { return piece_.steps_of(hands_); }
    std::uint64_t piece_at(std::uint64_t now) const noexcept;
    std::uint64_t limit() const noexcept;
    std::uint64_t host_at(std::uint64_t piece_us) const noexcept;
    void rebase(std::uint64_t now) noexcept;
    void begin_passage(std::uint64_t now, std::uint64_t from_us, engine_output_t& out);
    void jump_to(std::uint64_t piece_us, std::uint64_t now, engine_output_t& out);
    void set_section(std::size_t first_bar, std::size_t last_bar) noexcept;
    bool played_any() const noexcept;
    void score_passage(std::uint64_t now, bool complete, engine_output_t& out);
    void end_passage(std::uint64_t now, bool complete, engine_output_t& out);
    void play_cues(std::uint64_t song, engine_output_t& out);
    void play_cue(const cue_t& cue, engine_output_t& out);
    void chase(std::uint64_t piece_us, engine_output_t& out);
    void release(engine_output_t& out);
    void open_and_close(std::uint64_t song) noexcept;
    void note_on(std::uint8_t note, std::uint64_t now) noexcept;
    void note_off(std::uint8_t note) noexcept;
    void complete_step(std::uint64_t now) noexcept;
    void refresh_lights(std::uint64_t now, engine_output_t& out);
    bool hidden(hand_t hand) const noexcept { return has(hidden_, hand); }
    std::uint64_t window_piece_us() const noexcept;

    const practice_piece_t& piece_;
    const engine_options_t options_;

    // The passage: bars, steps [first_step_, end_step_) of list(), times.
    bar_range_t bars_;
    std::size_t first_step_ = 0, end_step_ = 0;
    std::uint64_t start_us_ = 0, end_us_ = 0;

    hands_t hands_, hidden_;
    unsigned tempo_;
    bool loop_;
    bool paused_ = false, finished_ = false, started_ = false;

    // The piece's clock.
    std::uint64_t piece_anchor_ = 0, host_anchor_ = 0;

    // Steps: wait mode plays current_; follow mode has [open_first_, open_end_) open.
    std::size_t current_ = 0, open_first_ = 0, open_end_ = 0;
    std::vector<std::uint8_t> note_state_; // by note of list(): struck_bit, counted_bit
    static constexpr std::uint8_t struck_bit = 1, counted_bit = 2;
    bool hint_ = false;
    std::size_t hint_until_ = 0; // follow: hints last until this step closes

    std::bitset<128> held_, wrong_held_;
    std::array<std::uint8_t, 128> shown_{}; // what each note shows now

    // The piece's messages: the next one due, and what sounds of them.
    std::size_t next_cue_ = 0;
    kg_midi::note_release_t agent_notes_, sound_notes_;
    std::array<std::array<std::int16_t, 130>, 16> chased_{}; // scratch of chase: controllers, then program

    // The passage's score.
    loop_score_t score_;
    std::uint64_t passage_host_start_ = 0;
    std::uint64_t passage_paused_us_ = 0; // the passage's pauses ended so far
    std::uint64_t paused_since_ = 0;      // while paused: when the pause (or the passage) began
    std::vector<std::int64_t> errors_; // follow mode's timing errors, room for every step note
    std::uint32_t error_count_ = 0;
    unsigned loops_ = 0;
};

} // namespace kg_practice

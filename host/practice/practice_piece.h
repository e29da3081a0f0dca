// The piece as a practice plays it, prepared before the run.
//
// kg_practice::practice_piece_t holds everything the practice engine reads while it runs, so
// that the engine allocates nothing then: the steps of each choice of hands (the right hand,
// the left, both), every message of the piece with its role (which hand's, or neither's), and
// the bars. A step is the notes of the practised hands that start within a window (default
// 30 ms) of its first note; it holds each note once, in ascending order, with the hand that
// plays it (the first to, when both hands strike the same note).
//
// Set-up code, [any thread]: prepare_piece allocates; the result is read-only afterwards and
// may then be read from any thread.
#pragma once

#include "host/midi/midi_sequence.h"
#include "host/midi/bar_map.h"
#include "host/practice/bars.h"
#include "host/practice/hands.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kg_practice {

inline constexpr std::uint64_t default_step_window_us = 30000;

struct step_note_t {
    std::uint8_t note = 0; // MIDI note
    hand_t hand = hand_t::right;
    friend bool operator==(const step_note_t&, const step_note_t&) = default;
};

struct step_t {
    std::uint64_t time_us = 0; // its first note's start, in the piece's time
    std::uint32_t first = 0;   // its notes: notes[first] to notes[first + count - 1] of its list
    std::uint32_t count = 0;
};

struct step_list_t {
    std::vector<step_t> steps; // in time order
    std::vector<step_note_t> notes;
};

// A message of the piece and whose it is.
struct cue_t {
    std::uint64_t time_us = 0;
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t size = 0;
    role_t role = role_t::other;
};

struct practice_piece_t {
    std::array<step_list_t, 3> steps; // by hands practised: right, left, both
    std::vector<cue_t> cues;          // every message of the piece, in time order
    kg_midi::bar_map_t bars;
    std::uint64_t duration_us = 0;

    // Returns: the steps when hands (not none) practise.
    const step_list_t& steps_of(hands_t hands) const { return steps[unsigned(hands) - 1]; }
    // Returns: the most notes of any step list: the room the engine's bookkeeping takes.
    std::size_t most_step_notes() const;
};

// Returns: piece prepared with its hands (hands.roles parallel to piece.messages), notes within
// window_us of a step's first note joining it.
practice_piece_t prepare_piece(const kg_midi::midi_sequence_t& piece, const hand_map_t& hands,
                               std::uint64_t window_us = default_step_window_us);

} // namespace kg_practice

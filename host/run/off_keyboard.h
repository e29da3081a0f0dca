// The notes of a piece that no key plays, said once before the run: how many, and how to move
// them onto the keyboard.
//
// A note falls off the keyboard when, transposed, it is no key's note (setup.h's note_of_key);
// the player drops it without a light. Only the notes of channels that light count: a dark
// channel's notes (the drums, by default) show nowhere anyway. notes_off_keyboard counts them;
// notes_off_keyboard_warning says it in a line for the run's warnings, with the piece's range,
// the keyboard's and what would fit the notes: a --transpose by whole octaves (the notes keep
// their names) and a --lowest whose keys hold the piece, when the keys are one run of notes
// that can.
//
// Thread: set-up code, [consumer thread]; pure functions.
#pragma once

#include "host/midi/midi_sequence.h"
#include "host/setup/setup.h"

#include <cstddef>
#include <string>

namespace kg_run {

struct notes_off_keyboard_t {
    std::size_t notes = 0; // the note ons of channels that light
    std::size_t off = 0;   // of them, those that no key plays
    unsigned lowest = 127, highest = 0; // the range of those notes, before transposition
};

// Returns: the note ons of piece on channels that light in setup, and those that no key plays.
notes_off_keyboard_t notes_off_keyboard(const kg_midi::midi_sequence_t& piece, const kg_setup::setup_t& setup);

// Returns: the warning that some notes of piece (named title) fall off setup's keyboard, e.g.
// "14 of 100 notes of song.mid (14%) fall off the keyboard: its notes go from A0 to C8, the keys
// from C2 to C7; --transpose +12 or --lowest C1 moves them onto it"; empty when none does.
std::string notes_off_keyboard_warning(const std::string& title, const kg_midi::midi_sequence_t& piece,
                                       const kg_setup::setup_t& setup);

} // namespace kg_run

// Names and shapes of piano keys by MIDI note number.
//
// MIDI note 60 is C4 (middle C), so note 0 is C-1 and note 127 is G9. The keyboard view and the
// piano roll use these to tell black keys from white ones and to label octaves. Pure functions,
// [any thread].
#pragma once

#include <string>

namespace kg_frames {

// True for the notes of the black keys: C#, D#, F#, G#, A#.
bool is_black_key(unsigned midi_note);

// "C4", "F#2", "A0", "C-1"; sharps, never flats.
std::string note_name(unsigned midi_note);

} // namespace kg_frames

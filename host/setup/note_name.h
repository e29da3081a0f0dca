// Note names: MIDI note numbers as musicians write them.
//
// A note name is a letter A to G (either case), then up to two sharps (# or ♯) or flats (b
// or ♭), then an octave from -1 to 9, in scientific pitch notation with middle C = C4 = MIDI
// note 60: A0 = 21, C8 = 108, C#4 = C♯4 = Db4 = D♭4 = 61, Cb4 = 59, G9 = 127, C-1 = 0. A plain number 0 to 127 is
// taken as the MIDI note itself. Pure functions, [any thread].
#pragma once

#include "host/frames/piano_keys.h"

#include <optional>
#include <string>
#include <string_view>

namespace kg_setup {

inline constexpr unsigned max_midi_note = 127;

// Returns: the MIDI note that text names (a note name or a number), or nothing when text is
// neither or falls outside 0 to 127.
std::optional<unsigned> parse_note(std::string_view text);

// Returns: the name of MIDI note note (0 to 127), with sharps: 60 gives "C4", 61 "C#4". The one
// note_name of the host, the keyboard view's and the piano roll's (piano_keys.h).
using kg_frames::note_name;

// The accepted forms, for error messages: "a note from 0 to 127 or a name from C-1 to G9 (C4 = 60)".
inline constexpr const char* note_forms = "a note from 0 to 127 or a name from C-1 to G9 (C4 = 60)";

} // namespace kg_setup

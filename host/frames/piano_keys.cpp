/*
 * Works out a key's colour and name from its note number, by its place in the octave of twelve.
 */
#include "host/frames/piano_keys.h"

namespace kg_frames {

bool is_black_key(unsigned midi_note)
{
    switch (midi_note % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10: return true;
    default: return false;
    }
}

std::string note_name(unsigned midi_note)
{
    static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};
    // The cast comes before the subtraction, so note 0 gives octave -1 instead of wrapping round.
    return names[midi_note % 12] + std::to_string(int(midi_note / 12) - 1);
}

} // namespace kg_frames

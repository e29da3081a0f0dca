// The embedded demo piece that `keyglow-host play` plays when it is given no file.
//
// A 26-second piece in C major at 120 beats a minute, generated in code: a melody on MIDI
// channel 0, a bass line on channel 1 and chords on channel 2 (the agent's channels 1, 2 and
// 3), over the progression C, Am, F, G played three times and a closing C. The three parts
// keep to separate note ranges, so no two channels ever sound the same note. Underneath, the
// player lights a scale as direct notes: the C major pentatonic notes of the melody's range,
// on which every melody note falls. Pure function, [any thread].
#pragma once

#include <cstdint>
#include <vector>

#include "host/midi/midi_sequence.h"

namespace kg_midi {

// One note of the lit scale: a MIDI note number (0 to 127; the agent numbers notes from 1, so
// the player passes note + 1) and the colour code to light it with.
struct scale_note_t {
    uint8_t note = 0;
    uint8_t colour = 0;
    friend bool operator==(const scale_note_t&, const scale_note_t&) = default;
};

// Colour code of the scale. Codes 1 to 3 are the channels' default colours and the only codes
// a new agent enables, so the player enables this code for the direct-note source.
inline constexpr uint8_t demo_scale_colour = 4;

struct demo_piece_t {
    midi_sequence_t sequence; // note on and note off messages only; track_count 0
    std::vector<scale_note_t> scale;
};

demo_piece_t make_demo_piece();

} // namespace kg_midi

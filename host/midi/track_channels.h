// A piece's tracks on channels of their own, so that a run lights it by track instead of by
// channel (`keyglow-host play --color-by track`): a piano file whose right-hand and left-hand
// tracks share channel 1 then lights its hands in two colours.
//
// channels_by_track moves the messages of each track that plays notes outside the drum channel
// (MIDI channel 10) to a channel of that track's own: the first such track, in file order, to
// channel 1, the next to 2, and so on, passing over 10, and from 1 again after 16 (the 16th
// such track shares channel 1 with the first). The drum channel's messages, and those of tracks
// that play no notes, stay where they are. channel_names then name each channel after its track
// (the tracks that share one, after the first of them that has a name). A generated piece,
// which has no tracks, is left as it is. Pure function, set-up code: [any thread], allocates.
#pragma once

#include "host/midi/midi_sequence.h"

namespace kg_midi {

// Returns: piece, each track's messages on its own channel (see the file's comment).
midi_sequence_t channels_by_track(const midi_sequence_t& piece);

} // namespace kg_midi

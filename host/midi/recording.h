// A live performance as a Standard MIDI File, for `keyglow-host live --record FILE.mid`.
//
// recording_midi_bytes turns the messages a live run fed to the agent, each with its time from
// the run's start, into a format-1 file of two tracks: the first holds the tempo (120 beats a
// minute, 500 ticks a beat: a tick is a millisecond) and the track's name, the second the
// messages, with a note off at the end for every note still held then, so that any player
// ends it; a message with a data byte of 0x80 or more (a sender's fault) is left out. The take
// starts at the first message played (the first channel message): the wait
// before it is left out. take_length_us is how long the take lasts. Pure functions, set-up
// code: [any thread], allocate.
#pragma once

#include "host/midi/midi_sequence.h"

#include <cstdint>
#include <vector>

namespace kg_midi {

// Returns: the file's bytes; end_us is the run's length, at or after the last message.
std::vector<std::uint8_t> recording_midi_bytes(const std::vector<timed_midi_t>& messages, std::uint64_t end_us);

// Returns: the time from the first message played to end_us; 0 when none was played.
std::uint64_t take_length_us(const std::vector<timed_midi_t>& messages, std::uint64_t end_us);

} // namespace kg_midi

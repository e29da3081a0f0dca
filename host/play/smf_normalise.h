// Checking a Standard MIDI File and rewriting it into the form the MIDI file reader handles.
//
// libsmf, which reads our MIDI files, trusts the chunk lengths of a file, aborts on an empty or
// track-less buffer, misreads meta events longer than 127 bytes and running status after a
// meta event, and asserts on 0xF7 escape events. Rather than hand it arbitrary bytes, the
// loader (midi_file.h) first walks the whole file here: every length is checked against the
// bytes present, and a file that is cut short or malformed is refused with the reason. A sound
// file is rewritten into a plain equivalent that libsmf reads exactly: a 6-byte header, the
// declared number of track chunks and nothing else, every channel message with its status
// byte, no bytes after a track's end-of-track event, and without the events that the player
// never uses and libsmf cannot read (meta events over 127 bytes, tempo, time and key
// signature events of the wrong length, escape events, stray system common and real-time
// bytes). Delta times of dropped events carry over to the next event, so every kept event keeps
// its tick. Pure function of its input; safe on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kg_play {

struct smf_normalised_t {
    // Empty for a sound file; otherwise why the file was refused, for example
    // "the file is cut short in track 2 (its chunk claims 120 bytes, 64 remain)".
    std::string defect;
    // The rewritten file (empty when refused).
    std::vector<uint8_t> bytes;
    // Per track, the number of events written, the end-of-track event included: what a reader
    // of bytes must find.
    std::vector<int> track_event_counts;
};

// Files above this size are refused: MIDI files are small, and the reader takes an int length.
inline constexpr size_t max_smf_size = size_t(64) << 20;

smf_normalised_t normalise_smf(const uint8_t* data, size_t size);

} // namespace kg_play

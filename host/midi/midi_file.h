// Loading Standard MIDI Files into timed MIDI messages.
//
// The reader walks the file once and keeps only what the player plays: every channel voice
// message of every track, with its time in microseconds from the start (the tempo map applied),
// in one list sorted by time, with the track each comes from (midi_sequence.h). Time and memory
// grow linearly with the file: the tracks' messages are stored as they are read (16 bytes each,
// and 2 for the track) and then merged pairwise, one pass per doubling of the number of tracks,
// at most 16 passes. It reads formats 0 and 1 (the
// tracks play together, tempo changes of any track apply to all), and format 2 (independent
// sequences, each with its own tempo map: they play one after the other, in file order);
// metrical and SMPTE time division (24, 25, 29.97 and 30 frames a second); running status, also
// across meta and system exclusive events; the tempo map and the time signatures, timed (for
// counting bars); system exclusive messages and their escape form, and meta events other than
// tempo and time signature, are read and left out, but for each track's first name, which
// names the track and the channels it plays notes on (midi_sequence_t::track_names and
// channel_names; at most 64 bytes of UTF-8, other bytes read as Latin-1); an RMID file (a RIFF
// file of type RMID) is unwrapped to the MIDI file in its data chunk.
//
// Lenient where a damaged file still holds music: a track without an end-of-track event, a
// track whose events stop at a malformed one (the rest of that track is left out), fewer tracks
// than the header declares, and a file cut short play what is there, each with one warning in
// the result (midi_sequence_t::warnings). Refused with midi_file_error, whose text names the
// file and the reason, only what cannot be read at all: a path that is not a readable regular
// file, an empty or oversized file, a file that is not MIDI, a header that is cut short or
// invalid (unknown format, no tracks, a time division of 0 or an unknown SMPTE frame rate), and
// a file that holds no track. No input makes the loader crash, hang or write to the terminal.
//
// Set-up code: [any thread]; loads on several threads run independently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/midi/midi_sequence.h"

namespace kg_midi {

// A MIDI file that cannot be loaded. what() is "<file>: <reason>", ready to show to the user.
class midi_file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files above this size are refused: it bounds the memory a load takes (up to about 18 bytes
// for every 2 bytes of the file, twice over while tracks are merged).
inline constexpr std::size_t max_midi_file_size = std::size_t(64) << 20;

// Events after this time (300 hours) are left out with a warning; the piece ends there.
inline constexpr std::uint64_t max_piece_us = std::uint64_t(300) * 3600 * 1000000;

// Loads the file at path. Throws midi_file_error.
midi_sequence_t load_midi_file(const std::filesystem::path& path);

// Loads a file held in memory; name stands for the file in errors and warnings. Throws
// midi_file_error. Safe on any bytes.
midi_sequence_t load_midi_bytes(const std::uint8_t* data, std::size_t size, const std::string& name = "<memory>");

} // namespace kg_midi

// Timed MIDI messages: the plain form in which `keyglow-host play` holds a piece.
//
// A piece is a list of channel voice messages, each stamped with its time in microseconds from
// the start of the piece, in playing order. MIDI files (midi_file.h) and the embedded demo
// piece (demo_piece.h) both produce it; the player feeds it to the agent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kg_midi {

// One MIDI channel voice message (status 0x80 to 0xEF) at a time. bytes[0] is the status byte;
// size is 2 for program change (0xCn) and channel pressure (0xDn), 3 for the others; unused
// bytes are 0.
struct timed_midi_t {
    uint64_t time_us = 0;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t size = 0;

    friend bool operator==(const timed_midi_t&, const timed_midi_t&) = default;
};

// A tempo change of a file: from time_us on, a quarter note lasts us_per_quarter microseconds.
struct tempo_change_t {
    uint64_t time_us = 0;
    uint32_t us_per_quarter = 500000;
    friend bool operator==(const tempo_change_t&, const tempo_change_t&) = default;
};

// A time signature of a file: from time_us on, bars of numerator beats of a 1/denominator note
// (denominator 1, 2, 4, ... 128).
struct time_signature_t {
    uint64_t time_us = 0;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    friend bool operator==(const time_signature_t&, const time_signature_t&) = default;
};

// A whole piece. messages are sorted by time_us; messages with equal times keep the order in
// which they were written (for files: track by track, then in track order).
struct midi_sequence_t {
    std::vector<timed_midi_t> messages;
    uint64_t duration_us = 0;   // end of the piece, at or after the last message
    unsigned channel_count = 0; // distinct MIDI channels that the messages use
    unsigned track_count = 0;   // tracks read from the source file; 0 for a generated piece
    // What loading the file passed over, one line each ("<file>: <what>"), for the caller to
    // show; empty for a sound file and for a generated piece.
    std::vector<std::string> warnings;
    // The names of the file's tracks (their first track name event), in file order, "" for a
    // track without one; and of each MIDI channel 0 to 15: the name of the first named track
    // that plays notes on it. Empty for a generated piece.
    std::vector<std::string> track_names;
    std::array<std::string, 16> channel_names;
    // The track (from 0, in file order) that each message comes from, parallel to messages;
    // empty for a generated piece.
    std::vector<uint16_t> message_tracks;
    // The file's tempo map and time signatures, of every track, in time order, timed as the
    // messages are; empty for a generated piece, a format 2 file (whose sequences each have
    // their own) and a file in SMPTE time (which has no beats).
    std::vector<tempo_change_t> tempo_changes;
    std::vector<time_signature_t> time_signatures;
};

} // namespace kg_midi

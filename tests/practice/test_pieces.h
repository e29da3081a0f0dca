// Small pieces for the practice tests, made with the MIDI writer and read back by the reader:
// a conductor track first (one tick a millisecond, 4/4, so a bar is 1920 ms), then tracks of
// notes, each with a name (an empty one: none) and a channel.
#pragma once

#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kg_practice_test {

struct note_spec_t {
    std::uint32_t ms, length_ms;
    std::uint8_t note;
};

// Returns: a track named name (none when empty) of notes on channel (from 0).
inline kg_midi::midi_track_t track(const std::string& name, std::uint8_t channel, const std::vector<note_spec_t>& notes)
{
    kg_midi::midi_track_t t;
    if (!name.empty()) {
        kg_midi::track_event_t title{0, {0xFF, 0x03}};
        title.bytes.insert(title.bytes.end(), name.begin(), name.end());
        t.events.push_back(title);
    }
    for (const note_spec_t& n : notes) {
        t.events.push_back({n.ms, {std::uint8_t(0x90 | channel), n.note, 100}});
        t.events.push_back({n.ms + n.length_ms, {std::uint8_t(0x80 | channel), n.note, 0}});
    }
    return t; // the writer puts the events in tick order
}

// Returns: the conductor track and tracks after it, as a piece's file holds them.
inline std::vector<kg_midi::midi_track_t> with_conductor(std::vector<kg_midi::midi_track_t> tracks)
{
    tracks.insert(tracks.begin(),
                  kg_midi::midi_track_t{{kg_midi::tempo_event(0, 480000), kg_midi::time_signature_event(0, 4, 2)}});
    return tracks;
}

// Returns: the piece of the conductor track and tracks, as the reader reads it.
inline kg_midi::midi_sequence_t piece_of(std::vector<kg_midi::midi_track_t> tracks)
{
    const std::vector<std::uint8_t> bytes =
        kg_midi::write_midi_bytes(with_conductor(std::move(tracks)), {1, 480, false});
    return kg_midi::load_midi_bytes(bytes.data(), bytes.size(), "piece.mid");
}

// Effects: writes the piece of the conductor track and tracks to path.
inline void write_piece(const std::filesystem::path& path, std::vector<kg_midi::midi_track_t> tracks)
{
    kg_midi::write_midi_file(path, with_conductor(std::move(tracks)), {1, 480, false});
}

} // namespace kg_practice_test

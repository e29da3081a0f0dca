// Writing Standard MIDI Files byte by byte.
//
// Tests and benchmarks make their own MIDI files with this writer: format 0, 1 or 2, any number
// of tracks, channel messages, meta events (tempo among them) and system exclusive messages, with
// or without running status. It is written by hand, independently of the MIDI file reader, so that
// the two check each other. Set-up code only: it allocates and reports misuse by throwing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kg_midi {

// One event of a track at an absolute time in ticks. bytes is one of:
// - a channel message: status 0x80 to 0xEF followed by its 1 or 2 data bytes;
// - a meta event: 0xFF, the meta type, then the payload (the writer inserts the length);
// - a system exclusive message: 0xF0 or 0xF7, then the payload (the writer inserts the length).
struct track_event_t {
    uint32_t tick = 0;
    std::vector<uint8_t> bytes;
};

// A track. Events are written in tick order; events with equal ticks keep their list order.
// The writer ends the track with an end-of-track meta event at end_tick or at the last event's
// tick, whichever is later.
struct midi_track_t {
    std::vector<track_event_t> events;
    uint32_t end_tick = 0;
};

struct midi_writer_options_t {
    uint16_t format = 1;
    uint16_t ticks_per_quarter = 480;
    // Leave out a channel message's status byte when it repeats the previous one. Meta and
    // system exclusive events cancel running status, so the next channel message after them
    // carries its status byte again.
    bool running_status = false;
};

// A tempo meta event: microseconds per quarter note (24 bits).
track_event_t tempo_event(uint32_t tick, uint32_t us_per_quarter);

// A time signature meta event: numerator beats of a 2^denominator_power note (4, 2: 4/4), a
// metronome click every quarter, eight 32nd notes a quarter.
track_event_t time_signature_event(uint32_t tick, uint8_t numerator, uint8_t denominator_power);

// The bytes of a Standard MIDI File holding the tracks in order.
// Throws std::invalid_argument for an event whose bytes are none of the kinds above (a channel
// message of the wrong length or with a data byte of 0x80 or more, an empty event, a system
// common or real-time status), a tempo beyond 24 bits, more than 65535 tracks, or ticks_per_quarter
// of 0 or above 0x7FFF.
std::vector<uint8_t> write_midi_bytes(const std::vector<midi_track_t>& tracks,
                                      const midi_writer_options_t& options = {});

// Writes write_midi_bytes(tracks, options) to a file. Throws std::runtime_error, naming the
// path, when the file cannot be written.
void write_midi_file(const std::filesystem::path& path, const std::vector<midi_track_t>& tracks,
                     const midi_writer_options_t& options = {});

} // namespace kg_midi

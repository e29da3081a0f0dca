/*
 * Builds the whole track in memory, then hands it to the MIDI writer.
 */
#include "bench/long_midi_file.h"

#include "host/midi/midi_writer.h"

#include <vector>

namespace kgbench {

void write_long_midi_file(const std::filesystem::path& path)
{
    constexpr std::uint32_t notes = long_file_messages / 2;
    kg_midi::midi_track_t track;
    track.events.reserve(long_file_messages);
    for (std::uint32_t i = 0; i < notes; ++i) {
        // 7 and 88 share no factor, so each run of 88 notes covers 21 to 108 once.
        const auto note = static_cast<std::uint8_t>(21 + i * 7 % 88);
        track.events.push_back({i * 10, {0x90, note, 100}});
        track.events.push_back({i * 10 + 35, {0x80, note, 0}});
    }
    kg_midi::write_midi_file(path, {track}, {0, 480, false});
}

} // namespace kgbench

// The long MIDI file of benchmarks 6 and 7: a 10 MB single-track file of 2.6 million messages,
// the size at which a reader that is not linear in its input shows it.
//
// Format 0, 480 ticks a quarter note at the default tempo; 1.3 million notes on channel 1, one
// every 10 ticks, each held 35 ticks (so four sound at a time and every message falls on a
// time of its own), written without running status: 4 bytes a message. Set-up code: it
// allocates and throws std::runtime_error when the file cannot be written.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kgbench {

inline constexpr std::uint64_t long_file_messages = 2'600'000;

// Effects: writes the file to path with the MIDI writer.
void write_long_midi_file(const std::filesystem::path& path);

} // namespace kgbench

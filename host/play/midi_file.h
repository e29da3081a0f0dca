// Loading Standard MIDI Files into timed MIDI messages.
//
// A file is read whole, checked and made plain (smf_normalise.h), and decoded with libsmf,
// which applies the tempo map: every channel voice message of every track comes out with its
// time in microseconds from the start, merged into one list sorted by time (midi_sequence.h).
// Meta events and system exclusive messages are dropped. Any file that cannot be read — a path
// that is not a readable regular file, an empty file, a file that is not MIDI, a file cut short
// or malformed — raises midi_file_error whose text names the file and the reason; no input
// makes the loader crash, hang or write to the terminal (libsmf's own warnings are caught and
// only feed the reason).
//
// Set-up code: [any thread]. Loads from several threads are serialised, because libsmf's
// warnings are caught through a process-wide log handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/play/midi_sequence.h"

namespace kg_play {

// A MIDI file that cannot be loaded. what() is "<file>: <reason>", ready to show to the user.
class midi_file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads the file at path. Throws midi_file_error.
midi_sequence_t load_midi_file(const std::filesystem::path& path);

// Loads a file held in memory; name stands for the file in error messages. Throws
// midi_file_error. Safe on any bytes.
midi_sequence_t load_midi_bytes(const uint8_t* data, size_t size,
                                const std::string& name = "<memory>");

} // namespace kg_play

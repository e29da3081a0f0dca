// The fuzz target of the MIDI file loader of `keyglow-host play` on arbitrary bytes (up to 1 MiB: see
// fuzz-run in the Makefile), and the note bookkeeping on what it loads.
//
// Every input must either load or be refused with kg_midi::midi_file_error; any other
// exception, a crash, a leak, a hang or a sanitizer report is a finding. What loads must be a
// valid piece: channel voice messages of the right size, in time order, within the duration,
// and warnings that name the file. Its messages, passed through the note bookkeeping without
// sustain and with, must stay within the bookkeeping's bounds and leave nothing sounding after
// a release.
#include "fuzz/fuzz_inputs.h"
#include "host/midi/midi_file.h"
#include "host/midi/note_release.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kgfuzz {

result_t midi_input(const std::uint8_t* data, std::size_t size)
{
    kg_midi::midi_sequence_t piece;
    try {
        piece = kg_midi::load_midi_bytes(data, size, "fuzz.mid");
    } catch (const kg_midi::midi_file_error& e) {
        if (std::string(e.what()).rfind("fuzz.mid: ", 0) != 0)
            return {0, std::string("a refusal that does not name the file: ") + e.what()};
        return {};
    }
    std::uint64_t previous = 0;
    for (const kg_midi::timed_midi_t& m : piece.messages) {
        const std::uint8_t status = m.bytes[0];
        const std::size_t expected = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        if (status < 0x80 || status >= 0xF0 || m.size != expected || m.time_us < previous || m.time_us > piece.duration_us)
            return {0, "a message that is no channel message of its size, out of time order or past the end"};
        previous = m.time_us;
    }
    if (piece.duration_us > kg_midi::max_piece_us)
        return {0, "a piece longer than a piece may be"};
    for (const std::string& w : piece.warnings)
        if (w.rfind("fuzz.mid: ", 0) != 0)
            return {0, "a warning that does not name the file: " + w};

    for (const bool sustain : {false, true}) {
        kg_midi::note_release_t notes(sustain);
        std::size_t passed = 0;
        auto count = [&passed](const std::uint8_t*, std::size_t) { ++passed; };
        for (const kg_midi::timed_midi_t& m : piece.messages) {
            passed = 0;
            notes.take(m.bytes, m.size, count);
            if (passed > kg_midi::note_release_t::max_per_message)
                return {0, "the note bookkeeping passed more messages than its bound"};
        }
        passed = 0;
        notes.release_all(count);
        if (passed > kg_midi::note_release_t::max_release || notes.sounding() != 0)
            return {0, "the release passed more than its bound or left notes sounding"};
    }
    return {};
}

} // namespace kgfuzz

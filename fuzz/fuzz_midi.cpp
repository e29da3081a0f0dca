// Fuzzes the MIDI file loader of `keyglow-host play` on arbitrary bytes.
//
// Every input must either load or be refused with kg_play::midi_file_error; any other
// exception, a crash, a leak, a hang or a sanitizer report is a finding. What loads must be a
// valid piece: channel voice messages of the right size, in time order, within the duration.
#include "host/play/midi_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kg_play::midi_sequence_t piece;
    try {
        piece = kg_play::load_midi_bytes(data, size, "fuzz.mid");
    } catch (const kg_play::midi_file_error&) {
        return 0;
    }
    std::uint64_t previous = 0;
    for (const kg_play::timed_midi_t& m : piece.messages) {
        const std::uint8_t status = m.bytes[0];
        const std::size_t expected = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        if (status < 0x80 || status >= 0xF0 || m.size != expected || m.time_us < previous || m.time_us > piece.duration_us)
            std::abort();
        previous = m.time_us;
    }
    return 0;
}

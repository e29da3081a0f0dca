// The libFuzzer entry point of fuzz_midi: the MIDI file loader of `keyglow-host play` on arbitrary
// bytes (midi_input.cpp runs and checks an input).
#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return kgfuzz::entry_point_result("fuzz_midi", kgfuzz::midi_input(data, size));
}

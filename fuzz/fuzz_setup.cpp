// The libFuzzer entry point of fuzz_setup: the set-up model's TOML files and JSON patches on arbitrary
// text (setup_input.cpp runs and checks an input).
#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return kgfuzz::entry_point_result("fuzz_setup", kgfuzz::setup_input(data, size));
}

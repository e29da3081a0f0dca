// The libFuzzer entry point of fuzz_script: `keyglow-host script` on arbitrary text: the parser, the
// runner, the manual host and the agent (script_input.cpp runs and checks an input).
#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return kgfuzz::entry_point_result("fuzz_script", kgfuzz::script_input(data, size));
}

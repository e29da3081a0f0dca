// The libFuzzer entry point of fuzz_agent: the agent's decoder and lighting state through the host's
// operations (agent_input.cpp runs and checks an input).
#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return kgfuzz::entry_point_result("fuzz_agent", kgfuzz::agent_input(data, size));
}

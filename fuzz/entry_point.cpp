/*
 * Ends the process on a finding; otherwise passes the target's value through.
 */
#include "fuzz/fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>

namespace kgfuzz {

int entry_point_result(const char* fuzzer, const result_t& result)
{
    if (!result.finding.empty()) {
        std::fprintf(stderr, "%s: %s\n", fuzzer, result.finding.c_str());
        // stderr is not fully buffered, so the line is out by now.
        std::abort();
    }
    return result.libfuzzer;
}

} // namespace kgfuzz

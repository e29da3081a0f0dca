// The fuzzers' check that an input gives back every non-blocking block it took.
//
// The non-blocking allocator keeps its slabs reachable, so the leak checker cannot see a block
// lost there. kgfuzz::blocks_not_back(before) compares the allocator's blocks in use with
// before, the count taken when the input began. Thread: the fuzzer's thread, once the input's
// work is over on every thread.
#pragma once

#include "kucross/kuc_nbmalloc.h"

#include <cstdint>
#include <string>

namespace kgfuzz {

// Returns: empty when the blocks in use are before again, else a finding that says how many.
inline std::string blocks_not_back(std::int64_t before)
{
    const std::int64_t after = kuc::nb_stats().blocks_in_use;
    if (after == before)
        return {};
    return "non-blocking blocks in use went from " + std::to_string(before) + " to " + std::to_string(after);
}

} // namespace kgfuzz

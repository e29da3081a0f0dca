// The fuzzers' check that an input gives back every non-blocking block it took.
//
// The non-blocking allocator keeps its slabs reachable, so the leak checker cannot see a block
// lost there. kgfuzz::abort_unless_blocks_back(fuzzer, before) compares the allocator's blocks
// in use with before, the count taken when the input began, and on a difference writes both to
// standard error under the fuzzer's name and aborts, which libFuzzer reports as a crash with the
// input saved. Thread: the fuzzer's thread, once the input's work is over on every thread.
#pragma once

#include "kucross/kuc_nbmalloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kgfuzz {

inline void abort_unless_blocks_back(const char* fuzzer, std::int64_t before)
{
    const std::int64_t after = kuc::nb_stats().blocks_in_use;
    if (after == before)
        return;
    std::fprintf(stderr, "%s: non-blocking blocks in use went from %lld to %lld\n", fuzzer,
                 static_cast<long long>(before), static_cast<long long>(after));
    std::abort();
}

} // namespace kgfuzz

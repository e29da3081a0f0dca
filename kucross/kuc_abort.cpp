/*
 * Reports a failed check through one atomic handler pointer, then aborts unless the handler
 * throws.
 */
#include "kucross/kuc_abort.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kuc {

namespace {
std::atomic<abort_handler_t> g_handler{nullptr};
}

void maybe_abort(const char* message, const char* file, int line)
{
    // Loaded once, so a concurrent set_abort_handler cannot swap the pointer between test and
    // call.
    if (abort_handler_t handler = g_handler.load(std::memory_order_acquire))
        handler(message, file, line);
    std::fprintf(stderr, "%s (%s:%d)\n", message, file, line);
    std::fflush(stderr);
    std::abort();
}

abort_handler_t set_abort_handler(abort_handler_t handler)
{
    return g_handler.exchange(handler, std::memory_order_acq_rel);
}

} // namespace kuc

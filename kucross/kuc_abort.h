// Invariant failures of the framework.
//
// A broken internal invariant is reported with kuc::maybe_abort, which never returns. The
// default handler writes the message with its file and line to standard error and aborts the
// process. A process-wide handler may be installed instead (tests install one that throws, so
// that an assertion path can be observed); a handler that returns is followed by abort().
//
// KUC_ASSERT(expr) reports "assertion failure: " followed by the text of the failed expression,
// with __FILE__ and __LINE__. KUC_ASSERT_AT(expr, file, line) reports it with the given place:
// the framework's own assertions whose report hosts know ("./kucross/kuc_ref" line 46 for an
// empty reference, "./kuw/kuw_data" line 220 for blob access to a value that is no blob).
#pragma once

#include "kucross/kuc_export.h"

namespace kuc {

// A handler receives the message, the file and the line of the failed check. It must not return
// (throwing is allowed).
using abort_handler_t = void (*)(const char* message, const char* file, int line);

// Effects: reports the failure to the installed handler, or to standard error, and aborts.
// Thread: [any thread]. Never returns.
[[noreturn]] KUC_EXPORT void maybe_abort(const char* message, const char* file, int line);

// Effects: installs handler for the whole process (nullptr restores the default) and returns the
// previous one. Thread: [any thread]; meant for process set-up and tests.
KUC_EXPORT abort_handler_t set_abort_handler(abort_handler_t handler);

} // namespace kuc

#define KUC_ASSERT(expr)                                                                           \
    do {                                                                                           \
        if (!(expr)) [[unlikely]]                                                                  \
            ::kuc::maybe_abort("assertion failure: " #expr, __FILE__, __LINE__);                   \
    } while (0)

#define KUC_ASSERT_AT(expr, file, line)                                                            \
    do {                                                                                           \
        if (!(expr)) [[unlikely]]                                                                  \
            ::kuc::maybe_abort("assertion failure: " #expr, file, line);                           \
    } while (0)

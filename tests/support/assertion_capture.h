// Observing framework invariant failures in the tests.
//
// kg_test::failure_of(f) installs a kuc abort handler that throws for the duration of f and
// returns the assertion failure that f raised: its text, file and line (empty, and a test
// failure, when f raised none); assertion_of(f) returns its text only. The previous handler is
// back when they return. Thread: the calling test's thread; the handler is process-wide, so no
// other thread may fail an assertion meanwhile.
#pragma once

#include "kucross/kuc_abort.h"

#include <gtest/gtest.h>

#include <string>

namespace kg_test {

struct assertion_t {
    std::string message;
    std::string file;
    int line = 0;
};

// The handler that failure_of installs.
[[noreturn]] inline void throwing_handler(const char* message, const char* file, int line)
{
    throw assertion_t{message, file, line};
}

template <class F>
assertion_t failure_of(F&& f)
{
    struct restore_t {
        kuc::abort_handler_t previous = kuc::set_abort_handler(throwing_handler);
        ~restore_t() { kuc::set_abort_handler(previous); }
    } restore;
    try {
        f();
    } catch (const assertion_t& a) {
        return a;
    }
    ADD_FAILURE() << "no assertion failure was reported";
    return {};
}

template <class F>
std::string assertion_of(F&& f)
{
    return failure_of(f).message;
}

} // namespace kg_test

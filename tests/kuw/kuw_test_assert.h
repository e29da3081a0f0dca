// Observing framework invariant failures in the kuw tests.
//
// kuw_test::assertion_of(f) installs a kuc abort handler that throws for the duration of f and
// returns the text of the assertion failure that f raised ("" and a test failure when f raised
// none). The previous handler is back when it returns. Thread: the calling test's thread; the
// handler is process-wide, so no other thread may fail an assertion meanwhile.
#pragma once

#include "kucross/kuc_abort.h"

#include <gtest/gtest.h>

#include <string>

namespace kuw_test {

struct assertion_t {
    std::string message;
};

[[noreturn]] inline void throwing_handler(const char* message, const char*, int)
{
    throw assertion_t{message};
}

template <class F>
std::string assertion_of(F&& f)
{
    struct restore_t {
        kuc::abort_handler_t previous = kuc::set_abort_handler(throwing_handler);
        ~restore_t() { kuc::set_abort_handler(previous); }
    } restore;
    try {
        f();
    } catch (const assertion_t& a) {
        return a.message;
    }
    ADD_FAILURE() << "no assertion failure was reported";
    return {};
}

} // namespace kuw_test

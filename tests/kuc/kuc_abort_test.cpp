// Tests of kuc::maybe_abort, kuc::set_abort_handler and KUC_ASSERT: the texts, files and lines
// that a failed invariant reports, and the default handler's report and abort.
#include "kucross/kuc_abort.h"
#include "tests/support/assertion_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using kg_test::assertion_t;
using kg_test::failure_of;

// Failing checks run through failure_of, which returns the reported message, file and line for
// comparison. The default handler ends the process, so its tests run the failing statement in a
// child process and match what it writes to standard error. A test that replaces the handler in
// this process puts the old one back, while a change made in a child ends with that child.
TEST(abort_test, failed_assert_reports_the_expression_text_file_and_line)
{
    const int value = 3;
    // The assert must stay on the line directly below, or the expected number no longer fits.
    const int line = __LINE__ + 1;
    const assertion_t a = failure_of([&] { KUC_ASSERT(value == 4); });
    EXPECT_EQ(a.message, "assertion failure: value == 4");
    EXPECT_EQ(a.file, __FILE__);
    EXPECT_EQ(a.line, line);
}

TEST(abort_test, passing_assert_evaluates_its_expression_once_and_reports_nothing)
{
    int evaluations = 0;
    // The increment makes evaluations countable: a second one would leave 2.
    KUC_ASSERT(++evaluations == 1);
    EXPECT_EQ(evaluations, 1);
}

TEST(abort_test, maybe_abort_hands_message_file_and_line_to_the_handler_unchanged)
{
    const assertion_t a = failure_of([] { kuc::maybe_abort("any text", "some/file.cpp", 77); });
    EXPECT_EQ(a.message, "any text");
    EXPECT_EQ(a.file, "some/file.cpp");
    EXPECT_EQ(a.line, 77);
}

TEST(abort_test, set_abort_handler_returns_the_handler_it_replaces)
{
    const kuc::abort_handler_t before = kuc::set_abort_handler(kg_test::throwing_handler);
    EXPECT_EQ(kuc::set_abort_handler(nullptr), &kg_test::throwing_handler);
    // The null pointer comes back as it was passed, not as the default handler's address. This
    // call also restores the handler found at the start.
    EXPECT_EQ(kuc::set_abort_handler(before), nullptr);
}

void returning_handler(const char* message, const char*, int)
{
    std::fprintf(stderr, "handler saw <%s>\n", message);
}

// Death tests fork; "threadsafe" re-executes the binary, which the sanitizers prefer.
class abort_death_test : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(abort_death_test, default_handler_writes_message_file_and_line_and_aborts)
{
    // The plus sign and parentheses are escaped because the text is a regular expression.
    // Directory and line number stay open, so moving the test does not break it.
    EXPECT_DEATH(KUC_ASSERT(1 + 1 == 3), "assertion failure: 1 \\+ 1 == 3 \\(.*kuc_abort_test\\.cpp:[0-9]+\\)");
}

TEST_F(abort_death_test, handler_that_returns_is_followed_by_the_default_report_and_abort)
{
    // The pattern spans both lines and so fixes their order: the handler's output first, then the
    // default report.
    EXPECT_DEATH(
        {
            kuc::set_abort_handler(returning_handler);
            kuc::maybe_abort("lost", "f.cpp", 5);
        },
        "handler saw <lost>\nlost \\(f\\.cpp:5\\)");
}

TEST_F(abort_death_test, nullptr_handler_restores_the_default)
{
    // The throwing handler goes in first so that nullptr has something to replace; if it stayed,
    // the statement would throw instead of dying.
    EXPECT_DEATH(
        {
            kuc::set_abort_handler(kg_test::throwing_handler);
            kuc::set_abort_handler(nullptr);
            kuc::maybe_abort("restored", "g.cpp", 9);
        },
        "restored \\(g\\.cpp:9\\)");
}

} // namespace

// Tests of kuc::msg_t and kuc::log: decimal formatting of every integer type and its limits,
// strings, the text staying in non-blocking memory, and lines going to the calling thread's
// logger or, without one, to standard error as "log:TEXT\n".
#include "kucross/kuc_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages are built piece by piece with operator<< and read back through text(), first for their
// format, then for where the text is stored, and last for where log() sends it. Each format case
// pairs a function that fills a message with the exact text expected. The storage tests compare
// allocator statistics taken before and after building. The logger is set per thread, so the
// fixture installs one for the test's own thread and puts the previous one back, while a new
// thread starts without one.
struct format_case_t {
    const char* name;
    std::function<void(kuc::msg_t&)> build;
    std::string expected;
};

// GoogleTest finds this overload by argument type and prints the case name when it describes the
// parameter, instead of the raw bytes of the struct.
void PrintTo(const format_case_t& c, std::ostream* os) { *os << c.name; }

class msg_format_test : public testing::TestWithParam<format_case_t> {};

TEST_P(msg_format_test, writes_the_expected_text)
{
    kuc::msg_t msg;
    GetParam().build(msg);
    // The comparison is between std::string objects with their own lengths, so an embedded NUL
    // does not cut it short.
    EXPECT_EQ(std::string(msg.text()), GetParam().expected);
}

// The lengths around 112 are chosen by sum. 100 + 14 characters cross the end with the negative
// number; 88 + 20 = 108 still fits. After 95 characters a number of 20 digits would reach 115, but
// 12345 ends at 100. The smallest 64-bit integer has its own case because its magnitude does not
// fit the signed type, so it cannot simply be negated.
INSTANTIATE_TEST_SUITE_P(
    cases, msg_format_test,
    testing::Values(
        format_case_t{"empty", [](kuc::msg_t&) {}, ""},
        format_case_t{"zero", [](kuc::msg_t& m) { m << 0; }, "0"},
        format_case_t{"decimal", [](kuc::msg_t& m) { m << 1234567; }, "1234567"},
        format_case_t{"negative", [](kuc::msg_t& m) { m << -42; }, "-42"},
        format_case_t{"max_u64", [](kuc::msg_t& m) { m << std::numeric_limits<std::uint64_t>::max(); },
                      "18446744073709551615"},
        format_case_t{"min_i64", [](kuc::msg_t& m) { m << std::numeric_limits<std::int64_t>::min(); },
                      "-9223372036854775808"},
        format_case_t{"max_i64", [](kuc::msg_t& m) { m << std::numeric_limits<std::int64_t>::max(); },
                      "9223372036854775807"},
        format_case_t{"unsigned_char_is_a_number", [](kuc::msg_t& m) { m << static_cast<unsigned char>(200); },
                      "200"},
        format_case_t{"signed_char_is_a_number", [](kuc::msg_t& m) { m << static_cast<signed char>(-5); },
                      "-5"},
        format_case_t{"short_and_unsigned", [](kuc::msg_t& m) { m << short(-300) << " " << 7u; }, "-300 7"},
        format_case_t{"c_string", [](kuc::msg_t& m) { m << "plain text"; }, "plain text"},
        format_case_t{"string_view_with_nul",
                      [](kuc::msg_t& m) { m << std::string_view("a\0b", 3); }, std::string("a\0b", 3)},
        format_case_t{"std_string", [](kuc::msg_t& m) { m << std::string("owned"); }, "owned"},
        format_case_t{"mixed",
                      [](kuc::msg_t& m) { m << "signal " << 3 << " at " << std::uint64_t(1000000) << " us"; },
                      "signal 3 at 1000000 us"},
        // Lines about as long as the inline buffer (112 bytes): text and numbers that fill it
        // exactly, cross its end, or come after the line has moved out of it.
        format_case_t{"text_filling_the_inline_buffer", [](kuc::msg_t& m) { m << std::string(112, 'a'); },
                      std::string(112, 'a')},
        format_case_t{"text_crossing_the_inline_buffer",
                      [](kuc::msg_t& m) { m << std::string(100, 'a') << std::string(20, 'b') << "c"; },
                      std::string(100, 'a') + std::string(20, 'b') + "c"},
        format_case_t{"number_crossing_the_inline_buffer",
                      [](kuc::msg_t& m) { m << std::string(100, 'a') << std::int64_t(-1234567890123) << 5u; },
                      std::string(100, 'a') + "-12345678901235"},
        format_case_t{"number_too_near_the_end_to_write_in_place_that_still_fits",
                      [](kuc::msg_t& m) { m << std::string(95, 'a') << 12345u << "b"; },
                      std::string(95, 'a') + "12345b"},
        format_case_t{"number_at_the_end_of_the_inline_buffer",
                      [](kuc::msg_t& m) { m << std::string(88, 'a') << std::uint64_t(18446744073709551615u); },
                      std::string(88, 'a') + "18446744073709551615"}),
    [](const testing::TestParamInfo<format_case_t>& info) { return std::string(info.param.name); });

TEST(msg_test, a_line_of_usual_length_allocates_nothing)
{
    const kuc::nb_stats_t before = kuc::nb_stats();
    kuc::msg_t msg;
    // The pieces add up to exactly 112 characters: 12 + 1 + 12 + 20 + 67. One more space would no
    // longer fit the inline buffer. The temporary std::string uses the standard allocator and does
    // not enter these statistics.
    msg << "input_signal" << 1u << " timestamp: " << std::uint64_t(18446744073709551615u) << std::string(67, ' ');
    const kuc::nb_stats_t during = kuc::nb_stats();
    EXPECT_EQ(during.allocations, before.allocations);
    EXPECT_EQ(msg.text().size(), 112u);
}

TEST(msg_test, long_text_lives_in_non_blocking_memory_without_system_allocations)
{
    auto build = [] {
        kuc::msg_t msg;
        for (int i = 0; i < 100; ++i)
            msg << "segment " << i << "; ";
        return std::string(msg.text());
    };
    // The result is dropped; what counts is that the allocator has already met these block sizes,
    // so the measured run below needs no new memory from the system.
    build(); // warm-up of the size classes the growing text passes through
    const kuc::nb_stats_t before = kuc::nb_stats();
    kuc::msg_t msg;
    // Ten segments of 11 characters and ninety of 12 make 1190, far beyond the inline buffer, so
    // the text has to move to allocated memory.
    for (int i = 0; i < 100; ++i)
        msg << "segment " << i << "; ";
    const kuc::nb_stats_t during = kuc::nb_stats();
    EXPECT_GT(during.allocations, before.allocations);
    EXPECT_EQ(during.system_allocations, before.system_allocations);
    // The text may pass through several blocks as it grows, but only the current one may remain:
    // each smaller block must have been given back.
    EXPECT_EQ(during.blocks_in_use, before.blocks_in_use + 1);
    EXPECT_EQ(kuc::nb_allocation_class(msg.text().data()), kuc::lck_class);
    EXPECT_EQ(std::string(msg.text()), build());
}

// A logger that keeps the lines it is given.
class collecting_logger_t final : public kuc::logger_t {
public:
    // The view is copied into a string, because the test reads the lines after the message it
    // points into is gone.
    void write(std::string_view text) noexcept override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// Installs a collecting logger on the test's thread and restores the previous one.
class thread_logger_test : public testing::Test {
protected:
    void SetUp() override { previous_ = kuc::set_thread_logger(&logger_); }
    // Runs before the fixture's members are destroyed, so the thread is never left with a pointer
    // to a dead logger.
    void TearDown() override { kuc::set_thread_logger(previous_); }

    collecting_logger_t logger_;
    kuc::logger_t* previous_ = nullptr;
};

TEST_F(thread_logger_test, log_hands_the_text_to_the_thread_logger_without_a_newline)
{
    // Standard error is captured to show that a line given to a logger is not written there as
    // well.
    testing::internal::CaptureStderr();
    kuc::log(kuc::msg_t() << "first " << 1);
    // An empty message still counts as a line: the logger must receive an empty string.
    kuc::log(kuc::msg_t());
    kuc::log(kuc::msg_t() << "second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(logger_.lines, (std::vector<std::string>{"first 1", "", "second"}));
}

TEST_F(thread_logger_test, set_thread_logger_returns_the_previous_logger)
{
    EXPECT_EQ(kuc::thread_logger(), &logger_);
    collecting_logger_t other;
    EXPECT_EQ(kuc::set_thread_logger(&other), &logger_);
    kuc::log(kuc::msg_t() << "to other");
    // The fixture's logger goes back before the local one leaves its scope, and the return value
    // confirms which one was installed until now.
    EXPECT_EQ(kuc::set_thread_logger(&logger_), &other);
    EXPECT_EQ(other.lines, (std::vector<std::string>{"to other"}));
    EXPECT_TRUE(logger_.lines.empty());
}

TEST_F(thread_logger_test, another_thread_without_a_logger_writes_to_standard_error)
{
    testing::internal::CaptureStderr();
    // The logger installed by the fixture belongs to the test's thread only, so the new thread
    // finds none. The join ensures its line is written before the capture is read.
    std::thread([] {
        EXPECT_EQ(kuc::thread_logger(), nullptr);
        kuc::log(kuc::msg_t() << "from thread " << 2);
    }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "log:from thread 2\n");
    EXPECT_TRUE(logger_.lines.empty());
}

TEST(stderr_log_test, without_a_logger_lines_go_to_standard_error)
{
    // The NUL case gives its lengths explicitly, 10 for the text and 15 with the prefix and
    // newline; built from a plain literal, both strings would end at the NUL.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"hello", "log:hello\n"},
        {"", "log:\n"},
        {"value -7", "log:value -7\n"},
        {std::string("nul\0inside", 10), std::string("log:nul\0inside\n", 15)},
    };
    // A logger left on this thread would take the lines and leave the capture empty, so the test
    // stops at once if there is one.
    ASSERT_EQ(kuc::thread_logger(), nullptr);
    for (const auto& c : cases) {
        // Each case has its own capture, so its text is compared alone and not after the output of
        // earlier cases.
        testing::internal::CaptureStderr();
        kuc::log(kuc::msg_t() << c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written);
    }
}

} // namespace

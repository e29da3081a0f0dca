// The fast thread's logger: whole lines, cut lines, drops that never block the writer and are
// reported where they happened.
#include "host/runtime/khost_logger.h"
#include "runtime_test_support.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kg_test::lines_of;

using khost::nb_logger_t;
using khost_test::recording_file_t;

struct length_case_t {
    const char* name;
    std::size_t length;
};
void PrintTo(const length_case_t& c, std::ostream* os) { *os << c.name; }

class NbLoggerLine : public ::testing::TestWithParam<length_case_t> {};

TEST_P(NbLoggerLine, IsWrittenWithANewlineAndCutToMaxLine)
{
    const std::size_t length = GetParam().length;
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);

    recording_file_t file;
    nb_logger_t logger(file.file(), nb_logger_t::min_capacity);
    logger.start();
    logger.write(text);
    logger.write("next");
    logger.stop();

    const std::size_t kept = std::min(length, nb_logger_t::max_line);
    EXPECT_EQ(file.text(), text.substr(0, kept) + "\nnext\n");
    EXPECT_EQ(logger.cut(), length > nb_logger_t::max_line ? 1u : 0u);
    EXPECT_EQ(logger.written(), 2u);
    EXPECT_EQ(logger.dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NbLoggerLine,
                         ::testing::Values(length_case_t{"empty", 0}, length_case_t{"one", 1},
                                           length_case_t{"one_short_of_max", nb_logger_t::max_line - 1},
                                           length_case_t{"max", nb_logger_t::max_line},
                                           length_case_t{"one_over_max", nb_logger_t::max_line + 1},
                                           length_case_t{"far_over_max", 4 * nb_logger_t::max_line}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NbLogger, FullRingDropsLinesAndTheCountIsReportedOnce)
{
    recording_file_t file;
    nb_logger_t logger(file.file(), 300);
    ASSERT_EQ(logger.capacity(), 512u);
    EXPECT_EQ(nb_logger_t(nullptr, SIZE_MAX).capacity(), nb_logger_t::max_capacity);

    // Nothing drains yet: the ring takes 16 lines of 32 bytes each (a header and a text of up
    // to 16 characters), the writer drops the rest and returns.
    for (int i = 0; i < 28; ++i)
        logger.write("line " + std::to_string(i));
    EXPECT_EQ(logger.dropped(), 12u);
    EXPECT_EQ(logger.written(), 0u);

    logger.flush();
    logger.write("after");
    logger.flush();

    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected += "line " + std::to_string(i) + "\n";
    expected += "log: 12 lines dropped\nafter\n";
    EXPECT_EQ(file.text(), expected);
    EXPECT_EQ(logger.written(), 17u);
    EXPECT_EQ(logger.dropped(), 12u);
}

TEST(NbLogger, WriterNeverWaitsForAStuckDrainAndDropsAreReportedWhereTheyHappened)
{
    constexpr int first_batch = 100;
    constexpr int total = 2000;
    recording_file_t file(/*gated=*/true);
    nb_logger_t logger(file.file(), nb_logger_t::min_capacity); // 16 lines of "line N"

    logger.start();

    // The producer: every line is "line N".
    std::atomic<bool> first_batch_written{false};
    std::atomic<bool> go_on{false};
    std::thread producer([&] {
        for (int i = 0; i < first_batch; ++i)
            logger.write("line " + std::to_string(i));
        first_batch_written.store(true);
        while (!go_on.load())
            std::this_thread::yield();
        for (int i = first_batch; i < total; ++i)
            logger.write("line " + std::to_string(i));
    });

    // The drain thread is stuck in its first write, so no slot comes back: the ring holds the
    // first 16 lines and the writer dropped the others without waiting.
    ASSERT_TRUE(khost_test::eventually([&] { return first_batch_written.load(); }));
    EXPECT_EQ(logger.dropped(), std::uint64_t(first_batch - 16));
    EXPECT_TRUE(khost_test::eventually([&] { return file.writer_waiting(); }));
    EXPECT_EQ(logger.written(), 0u);

    file.open_gate();
    go_on.store(true);
    producer.join();
    logger.stop();

    // Between two printed lines, the drop reports add up to exactly the lines missing there.
    int next = 0;
    std::uint64_t reported_here = 0;
    std::uint64_t reported = 0;
    std::uint64_t printed = 0;
    for (const std::string& line : lines_of(file.text())) {
        std::uint64_t count = 0;
        int n = 0;
        if (line.starts_with("log: ") && line.ends_with(" lines dropped")) {
            const char* digits = line.data() + 5;
            ASSERT_EQ(std::from_chars(digits, line.data() + line.size(), count).ec, std::errc());
            reported_here += count;
            reported += count;
        } else {
            ASSERT_TRUE(line.starts_with("line ")) << line;
            ASSERT_EQ(std::from_chars(line.data() + 5, line.data() + line.size(), n).ec, std::errc()) << line;
            ASSERT_GE(n, next) << "out of order: " << line;
            EXPECT_EQ(reported_here, std::uint64_t(n - next)) << "before " << line;
            reported_here = 0;
            next = n + 1;
            ++printed;
        }
    }
    EXPECT_EQ(reported_here, std::uint64_t(total - next)) << "after the last line";
    EXPECT_LT(next, total + 1);
    EXPECT_EQ(reported, logger.dropped());
    EXPECT_EQ(printed, logger.written());
    EXPECT_EQ(printed + logger.dropped(), std::uint64_t(total));
}

// Lines of every length reach the ring's end at many different offsets: the ones that do not
// fit before the end start again at its beginning, and every line comes out whole and in order.
TEST(NbLogger, LinesComeOutWholeWhereverTheRingsEndFalls)
{
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 100, nb_logger_t::max_line};
    recording_file_t file;
    nb_logger_t logger(file.file(), nb_logger_t::min_capacity);
    std::string expected;
    auto write = [&](std::size_t length, int i) {
        const std::string text(length, static_cast<char>('a' + i % 26));
        logger.write(text);
        expected += text + "\n";
    };
    // One line at a time, any length; then bursts of three lines of up to 33 characters, which
    // fit the ring together whatever it has to skip at its end.
    for (int i = 0; i < 300; ++i) {
        write(lengths[i % std::size(lengths)], i);
        logger.flush();
    }
    for (int i = 0; i < 300; ++i) {
        for (int j = 0; j < 3; ++j)
            write(lengths[(i + j) % 7], i + j);
        logger.flush();
    }
    EXPECT_EQ(logger.dropped(), 0u);
    EXPECT_EQ(logger.written(), 1200u);
    EXPECT_EQ(file.text(), expected);
}

TEST(NbLogger, WithoutAFileLinesAreCountedAndDiscarded)
{
    nb_logger_t logger(nullptr, nb_logger_t::min_capacity);
    logger.start();
    for (int i = 0; i < 3; ++i)
        logger.write("discarded");
    logger.flush();
    EXPECT_EQ(logger.written(), 3u);
    EXPECT_EQ(logger.dropped(), 0u);
    logger.stop();
}

} // namespace

// The scenario runner's input queues (made on a signal's first write, growing with what is
// written, refusing undelivered data beyond their limit, a datum without memory) and its
// reading of a scenario stream (a read error; the output of the lines read so far out while it
// waits for more input).
#include "host/runtime/khost_manual.h"
#include "host/script/scn_parser.h"
#include "host/script/scn_runner.h"
#include "host/script/scn_source.h"
#include "kucross/kuc_nbmalloc_test_hook.h"
#include "kuw/kuw_data.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace {

using kg_script::runner_t;
using kg_script::run_error_t;
using kg_script::script_result_t;

// A runner printing into a temporary file.
class runner_fixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(out_, nullptr); }
    void TearDown() override
    {
        runner_.reset();
        std::fclose(out_);
    }

    void run(const std::string& line)
    {
        kg_script::parsed_line_t parsed = kg_script::parse_line(line);
        ASSERT_EQ(parsed.status, kg_script::parsed_line_t::status_t::command) << line;
        runner_->run(parsed.command);
    }

    std::FILE* out_ = std::tmpfile();
    std::unique_ptr<runner_t> runner_ = std::make_unique<runner_t>(out_);
};

TEST_F(runner_fixture, input_queue_has_room_again_once_its_data_are_delivered)
{
    run("agent 1");
    run("open kbd");
    run("start kbd 1 0");
    for (std::size_t i = 0; i < kg_script::input_queue_capacity; ++i)
        run("midi kbd 1 f8");
    run("tick 1"); // delivers every one of them
    for (std::size_t i = 0; i < kg_script::input_queue_capacity; ++i)
        run("midi kbd 2 f8");
    kg_script::parsed_line_t one_more = kg_script::parse_line("midi kbd 2 f8");
    EXPECT_THROW(runner_->run(one_more.command), run_error_t);
}

// A datum that finds no memory makes its line throw std::bad_alloc (which run_script reports
// as `out of memory`), not a datum that holds no value. The allocator's test hook fails the next
// system allocation; in a fresh process (the threadsafe style runs the test in one), a blob of
// 20,000 bytes needs one, as no block of its size was taken before.
TEST(runner_death_test, datum_without_memory_throws_bad_alloc)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::FILE* out = std::tmpfile();
            runner_t runner(out);
            for (const char* line : {"agent 1", "open kbd", "start kbd 1 0"})
                runner.run(kg_script::parse_line(line).command);
            std::string line = "data kbd 2 0";
            for (int i = 0; i < 20000; ++i)
                line += " 5a";
            const kg_script::parsed_line_t big = kg_script::parse_line(line);
            kuc::nb_test_fail_system_allocations(1);
            try {
                runner.run(big.command);
            } catch (const std::bad_alloc&) {
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");
}

TEST(host_source, queue_is_made_on_the_first_write_of_its_signal_and_grows_without_losing_data)
{
    khost::manual_host_t host;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        kg_script::output_t out(file);
        kg_script::host_source_t source("kbd", out);
        source.evtsource()->event_start(1, kuw::data_nb_t(), kg_script::host_source_t::fresh_buffer());
        const kuw::xevent_data_buffer_t buffer = source.evtsource()->event_buffer();
        for (unsigned s = 1; s <= kuw::signal_count; ++s)
            EXPECT_FALSE(buffer.queue(s)) << "signal " << s;

        source.write(5, kuw::makenone_nb(0));
        const kuw::dataqueue_t& queue = buffer.queue(5);
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue.capacity(), kg_script::input_queue_initial_capacity);
        EXPECT_FALSE(buffer.queue(1));

        for (std::uint64_t t = 1; t < kg_script::input_queue_capacity; ++t)
            source.write(5, kuw::makenone_nb(t));
        EXPECT_EQ(queue.capacity(), kg_script::input_queue_capacity);
        EXPECT_EQ(queue.oldest(), 0u); // every datum still there, as in a ring of the full size
        for (std::uint64_t i = 0; i < queue.written(); ++i)
            ASSERT_EQ(queue.at(i).time(), i);
        EXPECT_EQ(source.undelivered(5), kg_script::input_queue_capacity);
        EXPECT_EQ(source.undelivered(6), 0u);

        source.write(5, kuw::makenone_nb(4096)); // at its limit, the ring overwrites its oldest
        EXPECT_EQ(queue.capacity(), kg_script::input_queue_capacity);
        EXPECT_EQ(queue.oldest(), 1u);
    }
    std::fclose(file);
}

TEST(run_script, reports_a_stream_that_cannot_be_read)
{
    std::FILE* in = std::fopen("/", "r"); // a directory opens, but reading it fails
    ASSERT_NE(in, nullptr);
    std::FILE* out = std::tmpfile();
    script_result_t result = kg_script::run_script(in, out);
    EXPECT_EQ(result.status, script_result_t::status_t::read_error);
    EXPECT_FALSE(result.message.empty());
    std::fclose(out);
    std::fclose(in);
}

// A runner fed through a pipe writes out the output of the lines it has read before it waits
// for more, so whoever feeds it sees what each line did. The output goes to a pipe too (no
// terminal, so nothing is written line by line otherwise).
TEST(run_script, writes_its_output_out_before_it_waits_for_input)
{
    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    std::FILE* in = fdopen(in_pipe[0], "r");
    std::FILE* out = fdopen(out_pipe[1], "w");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    script_result_t result;
    std::thread runner([&] { result = kg_script::run_script(in, out); });

    const std::string lines = "agent 1\nopen kbd\nstart kbd 1 7\n";
    ASSERT_EQ(write(in_pipe[1], lines.data(), lines.size()), ssize_t(lines.size()));
    const std::string expected = "log event_start: seq=1 time: 7\nout-start kbd 1 7\n";
    std::string seen;
    pollfd ready{out_pipe[0], POLLIN, 0};
    // The input stays open: the output can only come from the flush before the next read.
    while (seen.size() < expected.size() && poll(&ready, 1, 10'000) == 1) {
        char chunk[256];
        const ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        seen.append(chunk, std::size_t(n));
    }
    EXPECT_EQ(seen, expected);

    close(in_pipe[1]); // the end of the input ends the run
    runner.join();
    EXPECT_EQ(result.status, script_result_t::status_t::ok);
    std::fclose(in);
    std::fclose(out);
    close(out_pipe[0]);
}

} // namespace

// The scenario runner's input queues and its reading of a scenario stream.
#include "host/script/scn_parser.h"
#include "host/script/scn_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using kgscript::runner_t;
using kgscript::run_error_t;
using kgscript::script_result_t;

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
        kgscript::parsed_line_t parsed = kgscript::parse_line(line);
        ASSERT_EQ(parsed.status, kgscript::parsed_line_t::status_t::command) << line;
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
    for (std::size_t i = 0; i < kgscript::input_queue_capacity; ++i)
        run("midi kbd 1 f8");
    run("tick 1"); // delivers every one of them
    for (std::size_t i = 0; i < kgscript::input_queue_capacity; ++i)
        run("midi kbd 2 f8");
    kgscript::parsed_line_t one_more = kgscript::parse_line("midi kbd 2 f8");
    EXPECT_THROW(runner_->run(one_more.command), run_error_t);
}

TEST(run_script, reports_a_stream_that_cannot_be_read)
{
    std::FILE* in = std::fopen("/", "r"); // a directory opens, but reading it fails
    ASSERT_NE(in, nullptr);
    std::FILE* out = std::tmpfile();
    script_result_t result = kgscript::run_script(in, out);
    EXPECT_EQ(result.status, script_result_t::status_t::read_error);
    EXPECT_FALSE(result.message.empty());
    std::fclose(out);
    std::fclose(in);
}

} // namespace

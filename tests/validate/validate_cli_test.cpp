// keyglow-host validate as a user runs it: a short run on the real-time host passes, reports
// what it did and leaves the allocator's blocks where they were; bad usage exits 2 with one
// message line.
#include "tests/support/program_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class validate_cli : public kg_test::program_test_t {
protected:
    validate_cli() : program_test_t(KEYGLOW_HOST, "kg_validate_cli") {}
};

TEST_F(validate_cli, a_short_run_passes_and_reports_what_it_did)
{
    const kg_test::run_result_t r = run("validate --seconds 3 --seed 11");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"validate: 3 s, seed 11\n", "setter calls: ", "wire open/close cycles: ",
                             "agent open/close cycles: ", "bad data: 0\n", "non-blocking blocks in use: 0 before, 0 after\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_TRUE(r.out.ends_with("validate: passed\n")) << r.out;
}

TEST_F(validate_cli, refuses_bad_usage_with_exit_status_2)
{
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--seconds 0", "--seconds: must be a number from 1 to 86400, not '0'"},
        {"--seconds 1.5", "--seconds: must be a number from 1 to 86400, not '1.5'"},
        {"--seed -1", "--seed: must be a number from 0 to 18446744073709551615, not '-1'"},
        {"--seconds", "--seconds: needs a value"},
        {"--loud", "unknown option '--loud' (keyglow-host validate --help lists them)"},
    };
    for (const auto& c : cases) {
        const kg_test::run_result_t r = run(std::string("validate ") + c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_TRUE(r.err.starts_with(std::string("keyglow-host validate: ") + c.message)) << c.arguments << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
}

} // namespace

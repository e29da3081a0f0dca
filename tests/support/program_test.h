// A GoogleTest fixture for tests that run a program as a user would: each test gets a scratch
// directory of its own, and runs the program there with its standard input from /dev/null and
// its standard output and error captured whole, and tells how much memory the run took.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kg_test {

struct run_result_t {
    int status = -1; // exit status; -1 when the program did not exit normally (a crash)
    std::string out, err;
    long max_rss_kib = 0; // the peak resident memory of the program (or of its shell, if larger)
};

// Contract: derived fixtures name the program and a prefix for the scratch directories; the
// directory exists from SetUp to TearDown, which removes it. Thread: the test's thread.
class program_test_t : public ::testing::Test {
protected:
    program_test_t(std::string program, std::string scratch_prefix);

    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    // Returns: how the program ended, run with arguments (words separated by spaces, none
    // quoted: the shell splits them) and its output captured; standard output goes to the file
    // stdout_to instead when one is given (out is then empty).
    run_result_t run(const std::string& arguments, const std::string& stdout_to = {}) const;

private:
    const std::string program_;
    const std::string scratch_prefix_;
    std::filesystem::path dir_;
};

} // namespace kg_test

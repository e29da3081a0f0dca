// A GoogleTest fixture for tests that run a program as a user would: each test gets a scratch
// directory of its own, and runs the program there with its standard input from /dev/null (or
// a file of its choosing) and its standard output and error captured whole (or standard output
// sent to a file of its choosing, /dev/full say), optionally with a limit on its address space
// or in a network of its own, and tells how much memory the run took; or starts it in the
// background (running_program.h).
#pragma once

#include "tests/support/scratch_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kg_test {

class running_program_t; // running_program.h

struct run_result_t {
    int status = -1; // exit status; -1 when the program did not exit normally (a crash)
    std::string out, err;
    long max_rss_kib = 0; // the peak resident memory of the program (or of its shell, if larger)
};

// Where a run's standard input comes from and its standard output goes, and the limit of its
// address space.
struct run_options_t {
    std::string input = "/dev/null";
    std::string output;         // empty: captured into run_result_t::out
    long address_space_kib = 0; // 0: no limit (ulimit -v)
    // In a network namespace of its own with only a loopback that is down (unshare -rn): no
    // name it looks up and no packet it sends leaves it.
    bool own_network = false;
};

// Contract: derived fixtures name the program and a prefix for the scratch directories; the
// directory exists from SetUp to TearDown, which removes it (scratch_test.h). Thread: the
// test's thread.
class program_test_t : public scratch_test_t {
protected:
    program_test_t(std::string program, std::string scratch_prefix);

    // Returns: how the program ended, run with arguments (words separated by spaces, none
    // quoted: the shell splits them) and its output captured.
    run_result_t run(const std::string& arguments, const run_options_t& options = {}) const;

    // Returns: the program started in the background with arguments (each one word), its
    // standard output and error going to stdout.txt and stderr.txt of the scratch directory.
    running_program_t start(const std::vector<std::string>& arguments) const;

private:
    const std::string program_;
};

} // namespace kg_test

// A program run in the background, as a user starts one and later stops it with Ctrl-C: the
// test goes on while it runs, sends it signals, and then waits for its end.
//
// kg_test::running_program_t starts a program (no shell between: each argument is one word),
// with standard input from /dev/null, standard output and error into files of the test's, and
// this process's environment. Thread: the test's thread.
#pragma once

#include "tests/support/program_test.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kg_test {

// Contract: the program runs from construction until it exits; wait() reaps it, and destruction
// kills (SIGKILL) and reaps it if it still runs. A program that cannot be started fails the test.
class running_program_t {
public:
    running_program_t(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& out, const std::filesystem::path& err);
    ~running_program_t();

    running_program_t(const running_program_t&) = delete;
    running_program_t& operator=(const running_program_t&) = delete;

    // Effects: sends the signal (SIGINT for Ctrl-C) to the program, unless it has been reaped.
    void signal(int number) const;
    // Returns: whether the program has exited (reaping it when it has).
    bool exited();
    // Returns: how the program ended, with what it wrote; when it has not ended before timeout,
    // it is killed, the test fails and status is -1.
    run_result_t wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

private:
    bool reap(int options);

    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    run_result_t result_;
};

} // namespace kg_test

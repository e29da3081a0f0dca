// A program run in the background, as a user starts one and later stops it with Ctrl-C: the
// test goes on while it runs, sends it signals, and then waits for its end.
//
// kg_test::spawn_program starts a program (no shell between: each argument is one word) with
// its standard input, output and error where the test says (program_io_t): /dev/null, a file,
// a pipe or a pseudo-terminal, and this process's environment or one of the test's.
// kg_test::running_program_t is such a program with standard input from /dev/null, standard
// output and error into files of the test's, and this process's environment, reaped by it.
// Thread: the test's thread.
#pragma once

#include "tests/support/program_test.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kg_test {

// Where a program started in the background reads and writes, and what it sees of the
// environment. The descriptors stay the test's: the program gets copies.
struct program_io_t {
    int input = -1;                // standard input from this descriptor (a terminal's); -1: /dev/null
    int output = -1;               // standard output to this descriptor (a pipe's, a terminal's); -1: out_file
    std::filesystem::path out_file; // made anew, when output is -1
    std::filesystem::path err_file; // standard error, made anew
    int keep_from_program = -1;    // a descriptor the program must not inherit (a terminal's master side)
    std::optional<std::vector<std::string>> environment; // "NAME=value" each; none: this process's
};

// Returns: the process id of program started with arguments, as io says; -1, the test failed
// saying why, when it cannot start. The caller reaps it.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& arguments, const program_io_t& io);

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

// Effects: stops program as Ctrl-C does (SIGINT) and waits for its end. Returns: how it ended
// and what it wrote, for a failure's message ("; the program ended with status 130, saying: ...").
std::string stopped(running_program_t& program);

} // namespace kg_test

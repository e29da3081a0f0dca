/*
 * Runs a program either to its end through a shell, which does the redirections and limits, or in
 * the background without one. Both ways write to the same two files in the scratch directory, so a
 * later run in the same test overwrites the earlier output.
 */
#include "tests/support/program_test.h"

#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace kg_test {

program_test_t::program_test_t(std::string program, std::string scratch_prefix)
    : scratch_test_t(std::move(scratch_prefix)), program_(std::move(program))
{
}

running_program_t program_test_t::start(const std::vector<std::string>& arguments) const
{
    return running_program_t(program_, arguments, path("stdout.txt"), path("stderr.txt"));
}

run_result_t program_test_t::run(const std::string& arguments, const run_options_t& options) const
{
    const std::filesystem::path out = path("stdout.txt"), err = path("stderr.txt");
    // The limit is set in the shell itself, so unshare and the program inherit it; with && the
    // program does not start if setting it fails.
    const std::string limit = options.address_space_kib > 0 ? "ulimit -v " + std::to_string(options.address_space_kib) + " && " : "";
    const std::string network = options.own_network ? "unshare -rn " : "";
    const std::string command = limit + network + program_ + " " + arguments + " <'" + options.input + "' >'" +
                                (options.output.empty() ? out.string() : options.output) + "' 2>'" + err.string() + "'";
    // The shell runs the command, and wait4 reports the larger peak of the shell and the
    // children it waited for, the program among them.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
    run_result_t result;
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) {
        int raw = 0;
        rusage usage{};
        pid_t waited;
        // A signal can interrupt the wait before the child ends, so only EINTR repeats it.
        while ((waited = ::wait4(pid, &raw, 0, &usage)) == -1 && errno == EINTR) {
        }
        if (waited == pid && WIFEXITED(raw))
            result.status = WEXITSTATUS(raw);
        result.max_rss_kib = usage.ru_maxrss;
    }
    // With a destination chosen by the caller, result.out stays empty.
    if (options.output.empty())
        result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

} // namespace kg_test

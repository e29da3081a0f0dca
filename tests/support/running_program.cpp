/*
 * Starts a child process with redirected descriptors and follows it until it is reaped. Waiting
 * polls without blocking until a deadline, then kills; destruction kills at once. Both go through
 * one reaping function, which records the result and sets the flag that stops further signals and
 * waits on that process id.
 */
#include "tests/support/running_program.h"

#include "tests/support/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kg_test {

pid_t spawn_program(const std::string& program, const std::vector<std::string>& arguments, const program_io_t& io)
{
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into words, which must therefore be complete before this loop and outlive
    // the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = io.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added.
    if (io.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, io.input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (io.output >= 0)
        posix_spawn_file_actions_adddup2(&actions, io.output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, io.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, io.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Added last, after the descriptors have been duplicated onto 0 and 1.
    if (io.keep_from_program >= 0)
        posix_spawn_file_actions_addclose(&actions, io.keep_from_program);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), io.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message uses that value and not errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
        return -1;
    }
    return pid;
}

running_program_t::running_program_t(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::filesystem::path& out, const std::filesystem::path& err)
    : out_(out), err_(err)
{
    program_io_t io;
    io.out_file = out_;
    io.err_file = err_;
    pid_ = spawn_program(program, arguments, io);
    // A failed start counts as already reaped, so no later call passes -1 to kill or wait4, where
    // it would address many processes instead of one.
    reaped_ = pid_ < 0;
}

running_program_t::~running_program_t()
{
    if (reaped_)
        return;
    ::kill(pid_, SIGKILL);
    reap(0);
}

void running_program_t::signal(int number) const
{
    // Once reaped, the id may belong to another process, so nothing is sent.
    if (!reaped_)
        ::kill(pid_, number);
}

bool running_program_t::reap(int options)
{
    int raw = 0;
    rusage usage{};
    pid_t done;
    while ((done = ::wait4(pid_, &raw, options, &usage)) == -1 && errno == EINTR) {
    }
    // With WNOHANG, wait4 returns 0 while the child still runs; that and an error both leave the
    // state unchanged.
    if (done != pid_)
        return false;
    reaped_ = true;
    result_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result_.max_rss_kib = usage.ru_maxrss;
    return true;
}

bool running_program_t::exited() { return reaped_ || reap(WNOHANG); }

run_result_t running_program_t::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms; killed";
            ::kill(pid_, SIGKILL);
            reap(0);
            // Overrides the status reap stored, since the program may have exited by itself just
            // before the kill.
            result_.status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result_.out = read_file(out_);
    result_.err = read_file(err_);
    return result_;
}

// A program that SIGINT kills outright shows status -1; one that handles it and exits shows its
// own code. If it was already reaped, the signal is skipped and the stored result is used.
std::string stopped(running_program_t& program)
{
    program.signal(SIGINT);
    const run_result_t r = program.wait();
    return "; the program ended with status " + std::to_string(r.status) + ", saying:\n" + r.out + r.err;
}

} // namespace kg_test

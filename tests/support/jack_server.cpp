#include "tests/support/jack_server.h"

#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

namespace kg_test {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto start_timeout = std::chrono::seconds(10);
constexpr auto stop_timeout = std::chrono::seconds(10);
constexpr auto lock_timeout = std::chrono::seconds(120);

std::atomic<unsigned> servers_made{0};

// libjack's own messages (every failed attempt to reach a server that is still starting says
// so) stay out of the tests' output; what failed is told by the calls' results.
void silent(const char*) {}

// Returns: the last lines of the text, at most count.
std::string last_lines(const std::string& text, std::size_t count)
{
    const std::vector<std::string> lines = lines_of(text);
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += (tail.empty() ? "" : " | ") + lines[i];
    return tail.empty() ? "no output" : tail;
}

// Returns: whether the process pid has exited (reaping it, its status in status) within wait.
bool reaped(pid_t pid, int& status, clock_type::duration wait)
{
    const auto deadline = clock_type::now() + wait;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string exit_text(int status)
{
    if (WIFEXITED(status))
        return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "an unknown end";
}

bool write_proc(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// Effects: gives this process, and the servers and programs it starts from now on, a /dev/shm of
// its own: a tmpfs in a mount namespace of its own (in a user namespace of its own first, where
// this process may not make a mount namespace alone), once a process; a server after another
// finds what the first left. See jack_server.h for why. Returns: empty when done, or why not.
std::string make_private_shm()
{
    static std::string outcome = [] {
        if (::unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return std::string("no mount namespace: ") + std::strerror(errno);
            if (!write_proc("/proc/self/setgroups", "deny") ||
                !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
                !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
                return std::string("no user namespace of one's own");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        if (::mount("kg-jack-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            return std::string("no tmpfs on /dev/shm: ") + std::strerror(errno);
        return std::string();
    }();
    return outcome;
}

// Returns: the path of the program name on the PATH, or empty.
std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : std::string(".")) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

} // namespace

jack_server_t::jack_server_t(const options_t& options)
    : options_(options),
      name_("kg" + std::to_string(::getpid()) + "_" + std::to_string(servers_made.fetch_add(1)))
{
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    log_path_ = (std::filesystem::temp_directory_path() / ("kg_jackd_" + name_ + ".log")).string();
    if (!make_private_shm().empty() && !lock_shared_shm())
        return;
    start();
    if (!running())
        return;
    if (const char* previous = std::getenv("JACK_DEFAULT_SERVER"))
        saved_default_ = previous;
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

jack_server_t::jack_server_t() : jack_server_t(options_t{}) {}

jack_server_t::~jack_server_t()
{
    if (running()) {
        if (saved_default_)
            ::setenv("JACK_DEFAULT_SERVER", saved_default_->c_str(), 1);
        else
            ::unsetenv("JACK_DEFAULT_SERVER");
    }
    stop();
}

void jack_server_t::start()
{
    const std::string rate = std::to_string(options_.rate), period = std::to_string(options_.period_frames),
                      wait_us = std::to_string(unsigned(period_us() + 0.5));
    // A few ports are all a test uses; the server's shared memory grows with --port-max. In sync
    // mode each cycle waits for every client: without real-time scheduling, on a loaded machine,
    // a client that is late would otherwise miss its cycle and the MIDI messages moved in it.
    std::vector<std::string> words = {"jackd", "--no-realtime", "--sync", "--name", name_, "--port-max", "64",
                                      "-d", "dummy", "--rate", rate, "--period", period, "--wait", wait_us,
                                      "--capture", "0", "--playback", "0"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string program = on_path("jackd");
    if (program.empty()) {
        failure_ = "jackd is not installed (scripts/install-deps installs jackd2)";
        return;
    }
    // The server dies with the thread that starts it, the test's, even when the test is killed.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child of a process that may have threads: only calls safe after fork.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        failure_ = "jackd cannot be started: " + std::string(std::strerror(errno));
        return;
    }

    const auto deadline = clock_type::now() + start_timeout;
    while (clock_type::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "jackd ended with " + exit_text(status) + " before it answered: " +
                       last_lines(read_file(log_path_), 5) + " (its log: " + log_path_ + ")";
            return;
        }
        jack_status_t opened{};
        if (jack_client_t* probe = jack_client_open("kg-probe", jack_options_t(JackNoStartServer | JackServerName),
                                                    &opened, name_.c_str())) {
            jack_client_close(probe);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    failure_ = "jackd did not answer within 10 s: " + last_lines(read_file(log_path_), 5) + " (its log: " +
               log_path_ + ")";
}

void jack_server_t::stop()
{
    std::string unclean; // how jackd ended, when it did not end as asked
    if (pid_ > 0) {
        int status = 0;
        ::kill(pid_, SIGTERM);
        if (!reaped(pid_, status, stop_timeout)) {
            ::kill(pid_, SIGKILL);
            reaped(pid_, status, stop_timeout);
            unclean = "jackd did not end within " + std::to_string(stop_timeout.count()) + " s of SIGTERM";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            unclean = "jackd ended with " + exit_text(status);
        }
        pid_ = -1;
    }
    // The log is what tells why: kept when the server did not start (failure_ names it), did not
    // end cleanly, or served a test that failed.
    std::error_code ignored;
    if (failure_.empty()) {
        const std::string kept = !unclean.empty()              ? unclean
                                 : ::testing::Test::HasFailure() ? std::string("the test failed")
                                                                 : std::string();
        if (kept.empty())
            std::filesystem::remove(log_path_, ignored);
        else
            std::cerr << "jackd's log is kept at " << log_path_ << ": " << kept << '\n';
    }
    // The server's socket and semaphores carry its name between underscores; a server that did
    // not end cleanly leaves them behind.
    const std::string mark = "_" + name_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().find(mark) != std::string::npos)
            std::filesystem::remove_all(entry.path(), ignored);
    if (lock_fd_ >= 0) {
        ::close(lock_fd_); // releases the lock
        lock_fd_ = -1;
    }
}

bool jack_server_t::lock_shared_shm()
{
    const std::string path = (std::filesystem::temp_directory_path() / "kg-jack-tests.lock").string();
    lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0) {
        failure_ = "no private /dev/shm, and the lock " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    const auto deadline = clock_type::now() + lock_timeout;
    while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (clock_type::now() >= deadline) {
            ::close(lock_fd_);
            lock_fd_ = -1;
            failure_ = "no private /dev/shm, and another test's JACK server held " + path + " for " +
                       std::to_string(lock_timeout.count()) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void jack_program_test_t::SetUp()
{
    program_test_t::SetUp();
    server_.emplace(server_options());
    if (server_->running())
        return;
    const char* require = std::getenv("KEYGLOW_REQUIRE_JACK");
    if (require && *require)
        FAIL() << "no JACK server (KEYGLOW_REQUIRE_JACK is set): " << server_->failure();
    GTEST_SKIP() << "no JACK server: " << server_->failure();
}

void jack_program_test_t::TearDown()
{
    server_.reset();
    program_test_t::TearDown();
}

} // namespace kg_test

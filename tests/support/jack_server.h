// A real MIDI system for the tests: a private JACK server, and the fixture that gives each test
// one of its own.
//
// kg_test::jack_server_t runs `jackd` with the dummy back end (no sound card), without real-time
// scheduling and in sync mode (each cycle waits for every client, so that a client late on a
// loaded machine loses no MIDI), under a server name of its own (this process's id and a count),
// and waits until it answers a client. While it lives, JACK_DEFAULT_SERVER names it in this process's environment,
// so a program that the test runs, and every JACK client of the test, reaches this server.
// Tests in parallel (ctest -j) stay apart: JACK keeps its sockets and shared memory in /dev/shm,
// where jackd2 names a client's socket after the client alone (two tests' "keyglow-host"
// clients would take each other's) and holds at most 8 servers a machine, so the test process
// (and the server and programs it starts) gets a /dev/shm of its own, a tmpfs in a mount
// namespace of its own. Where it may not make one, the servers that share /dev/shm take turns:
// each holds a lock file in the temporary directory while it runs. Destroying the server stops
// it and removes what it left in /dev/shm; a test process that is killed takes its server with
// it (the server gets SIGKILL when the thread that started it ends). jackd writes its output to
// a log in the temporary directory (kg_jackd_NAME.log), removed when the server stops cleanly
// and kept when it tells why something failed: failure() names it when the server did not
// start, and standard error when it did not end cleanly or the test that it served failed.
//
// kg_test::jack_program_test_t is a program_test_t (program_test.h) whose every test has such a
// server. A test whose server cannot start is skipped with the reason (GoogleTest's skip, which
// CTest reports as "Skipped"), or fails when KEYGLOW_REQUIRE_JACK is set and not empty: CI sets
// it, since scripts/install-deps installs the server there.
//
// Thread: the test's thread. One server at a time in a process: it owns JACK_DEFAULT_SERVER.
#pragma once

#include "tests/support/program_test.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace kg_test {

// Contract: after construction either running() and the server answers at name(), or failure()
// says why it is not running; destruction stops a running server (SIGTERM, then SIGKILL after
// 10 s), waits for it and removes its log unless it is kept (see the file's comment). Clients of
// the server should be closed before it is destroyed, or the server waits for them before it
// exits.
class jack_server_t {
public:
    struct options_t {
        unsigned rate = 48000;       // frames a second
        unsigned period_frames = 32; // frames a cycle: 0.67 ms at 48 kHz, below a MIDI message's 1 ms
    };

    // Effects: starts the server and waits up to 10 s until it answers.
    explicit jack_server_t(const options_t& options);
    jack_server_t();
    ~jack_server_t();

    jack_server_t(const jack_server_t&) = delete;
    jack_server_t& operator=(const jack_server_t&) = delete;

    bool running() const { return pid_ > 0 && failure_.empty(); }
    // Returns: why the server is not running (jackd's last lines of output included), or empty.
    const std::string& failure() const { return failure_; }
    const std::string& name() const { return name_; }
    // Returns: the length of one cycle, in microseconds: MIDI between clients moves once a cycle.
    double period_us() const { return 1e6 * options_.period_frames / options_.rate; }

private:
    void start();
    void stop();
    // Effects: waits (up to 2 minutes) for the machine-wide lock of the servers that share
    // /dev/shm. Returns: whether it holds it; when not, failure_ says why.
    bool lock_shared_shm();

    options_t options_;
    std::string name_;
    std::string log_path_; // jackd's standard output and error, in the temporary directory
    std::optional<std::string> saved_default_; // JACK_DEFAULT_SERVER as it was, if it was set
    int lock_fd_ = -1; // the lock of a shared /dev/shm, while held
    pid_t pid_ = -1;
    std::string failure_;
};

// Contract: from SetUp to TearDown each test has a running server(); a test whose server cannot
// start is skipped in SetUp (or fails there under KEYGLOW_REQUIRE_JACK), and its body does not
// run. Clients and programs that the body makes end before TearDown stops the server.
class jack_program_test_t : public program_test_t {
protected:
    using program_test_t::program_test_t;

    void SetUp() override;
    void TearDown() override;

    const jack_server_t& server() const { return *server_; }

    // The server's options, for a fixture that needs other ones.
    virtual jack_server_t::options_t server_options() const { return {}; }

private:
    std::optional<jack_server_t> server_;
};

} // namespace kg_test

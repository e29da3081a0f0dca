// The scenario runner: one key-lighting agent inside the embedded host, driven line by line.
//
// kg_script::runner_t owns a manual-mode host (the thread that makes the runner is its fast
// thread, so every fast-thread call runs inline and time moves only by `tick`), the output
// consumer, the input side (a root control connected to the agent's input cookie) and one
// host source per NAME, made by the first `open` or `start` that names it, which lives for the
// whole run. run() checks one command against what ran before and then carries it out; a
// command the host cannot carry out (no agent yet, a second agent, an unknown source, no live
// wire, no current event, input queues full of undelivered data) throws run_error_t before
// any of it has run. Without memory it throws std::bad_alloc, possibly having run part of it.
//
// kg_script::run_script reads a whole scenario (line_reader_t: every line bounded), parses and
// runs it line by line, and stops at the first bad line, at a line that runs out of memory
// (`out of memory`), at a failed read or at a failed write of the output. The output goes out
// in large blocks (line by line on a terminal), and always before the runner waits for input
// and before run_script returns, so what the caller then prints on standard error comes after
// it; nothing more is printed after a bad line, and tearing the host down at the end prints
// nothing.
//
// Thread: a runner is made, used and destroyed on one thread, which becomes the host's fast
// thread. One runner at a time per process (the host is the process's default host).
#pragma once

#include "host/script/scn_command.h"
#include "host/script/scn_consumer.h"
#include "host/script/scn_output.h"
#include "host/script/scn_source.h"
#include "host/runtime/khost_manual.h"
#include "kuw/kuw_root.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace keyglow_plg {
class keyglow_t;
}

namespace kg_script {

// A command that the host cannot carry out; message without the line number.
struct run_error_t {
    std::string message;
};

class runner_t {
public:
    // out must outlive the runner.
    explicit runner_t(std::FILE* out);
    // Effects: mutes the output, destroys the agent, the sources and the consumer.
    ~runner_t();

    runner_t(const runner_t&) = delete;
    runner_t& operator=(const runner_t&) = delete;

    // Effects: checks command, then carries it out. Throws: run_error_t, having run nothing.
    void run(const command_t& command);

    // Effects: nothing more is printed.
    void mute() noexcept { out_.mute(); }

    // Effects: writes out what is printed so far. Returns: !output_failed().
    bool flush() noexcept { return out_.flush(); }
    // Returns: whether writing the output failed, and then its errno.
    bool output_failed() const noexcept { return out_.failed(); }
    int output_error() const noexcept { return out_.error(); }

private:
    void need_agent(const command_t& command) const;
    host_source_t& known_source(const command_t& command);
    host_source_t& named_source(const command_t& command); // made if new
    host_source_t& source_with_event(const command_t& command);

    void make_agent(const command_t& command);
    void open(const command_t& command);
    void write_datum(const command_t& command);
    void call_setter(const command_t& command);

    khost::manual_host_t host_;
    output_t out_;
    log_printer_t logger_;
    kuc::logger_t* previous_logger_;
    consumer_root_t consumer_;
    kuw::root_ctl_t input_;
    std::map<std::string, std::unique_ptr<host_source_t>> sources_;
    std::unique_ptr<keyglow_plg::keyglow_t> agent_;
    bool had_agent_ = false;
};

struct script_result_t {
    enum class status_t {
        ok,         // every line ran
        bad_line,   // line `line` was rejected with `message` (line 0: before the first line)
        read_error, // reading failed; `message` is the system's reason
    };
    status_t status = status_t::ok;
    unsigned long line = 0;
    std::string message;
    int write_error = 0; // the errno of a failed write of the output (which stopped the run)
};

// Effects: runs the scenario read from in, printing to out, until the end of in, the first
// bad line, a failed read or a failed write (out is flushed, not closed). Thread: as runner_t.
script_result_t run_script(std::FILE* in, std::FILE* out);

} // namespace kg_script

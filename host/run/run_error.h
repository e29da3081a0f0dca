// A run that cannot be set up as asked.
//
// kg_run::run_error is what the run throws for a request it cannot carry out before anything
// plays (an address the web page cannot listen on, an option that needs what the run does not
// do), with the exit status it calls for; the command line maps it, with every other error,
// to its status in one place (host/app/exit_status.h). Thread: [any thread].
#pragma once

#include <stdexcept>
#include <string>

namespace kg_run {

class run_error : public std::runtime_error {
public:
    // what: ready to show after "keyglow-host COMMAND: "; status: 2 for bad usage or input, 1 for
    // a missing environment.
    run_error(const std::string& what, int status) : std::runtime_error(what), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

} // namespace kg_run

// The exit statuses of keyglow-host, and the one mapping from a command's errors to them.
//
// Every subcommand runs through run_guarded: an exception that leaves it is reported as
// "keyglow-host NAME: WHAT" on standard error (report_error) and becomes the exit status that
// exit_status_of gives it, the same for every command:
//   1  a missing environment: no MIDI system, no such MIDI port or one that does not open
//      (kg_live::midi_port_error), or an LED output or a run error that says so;
//   2  bad usage or bad input: everything else (an option, a set-up file, an output file, an
//      LED output that cannot be set up, a piece that cannot be read).
// A run interrupted by Ctrl-C exits 130; one that did its work, 0.
//
// Thread: the [consumer thread].
#pragma once

#include "host/app/subcommands.h"

#include <exception>

namespace kg_app {

inline constexpr int exit_done = 0;
inline constexpr int exit_missing_environment = 1;
inline constexpr int exit_bad_usage = 2;
inline constexpr int exit_interrupted = 130;

// Returns: the exit status that e calls for (see the file's comment).
int exit_status_of(const std::exception& e) noexcept;

// Effects: runs command with the arguments after its name. Returns: its exit status, or that
// of the exception it threw, having reported it.
int run_guarded(const subcommand_t& command, int argc, char** argv);

} // namespace kg_app

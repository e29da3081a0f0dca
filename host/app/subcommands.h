// The subcommands of keyglow-host.
//
// Each subcommand is one entry of the table in main.cpp: its name, a one-line summary for
// `keyglow-host --help`, and its entry point, which gets the arguments after the subcommand's
// name (its own --help among them) and returns the process's exit status, or throws: main
// maps what it throws to the exit status (exit_status.h), the message on standard error,
// prefixed `keyglow-host NAME: ` (cli.h).
//
// Thread: the entry points run on the [consumer thread].
#pragma once

namespace kg_app {

struct subcommand_t {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// `keyglow-host script FILE|-`: runs a scenario (cmd_script.cpp).
extern const subcommand_t script_subcommand;

// `keyglow-host play [FILE.mid]`: plays a piece through the agent in real time (cmd_play.cpp).
extern const subcommand_t play_subcommand;

// `keyglow-host live [--port NAME|NUMBER] [--list]`: plays a MIDI input port through the agent
// in real time until Ctrl-C (cmd_live.cpp).
extern const subcommand_t live_subcommand;

// `keyglow-host practice PIECE.mid`: the keys show what to play, and the piece follows the
// player (cmd_practice.cpp).
extern const subcommand_t practice_subcommand;

extern const subcommand_t serve_subcommand;

// `keyglow-host validate [--seconds N] [--seed S]`: the agent under load and faults, then a
// check of its state (cmd_validate.cpp).
extern const subcommand_t validate_subcommand;

} // namespace kg_app

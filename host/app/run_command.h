// The command line that every run shares (`play`, `live`, and the modes that follow them), and
// how a command runs it.
//
// kg_app::run_command_t adds to a subcommand's parser what every run takes besides the
// subcommand's own options: the set-up's options and --config (setup_options_t), and, in the
// subcommand's group, the outputs (--frames, --svg, --svg-height, --log) and --quiet, then the
// web page (--web, --web-token); the file's table of the subcommand ([play], [live]) may give
// them too, as the subcommand's own. After parsing, resolve builds the set-up and the run's
// request, every value checked (a usage_error names the option or the file's line). run plays
// a prepared kg_run::run_t with Ctrl-C handled (stop_signals.h), prints what it came to
// (failures on standard error, the summary on standard output) and gives the exit status.
// Every subcommand that runs (serve too) heads the groups of its own options that its table
// may give by table_group, and reads an address to listen on by listen_address_of; one that
// sounds on a MIDI output reads it by take_midi_out.
//
// Thread: the [consumer thread] (set-up code; it allocates and throws).
#pragma once

#include "host/app/cli.h"
#include "host/app/play_options.h"
#include "host/run/run.h"
#include "host/web/web_access.h"

#include <string>
#include <vector>

namespace kg_app {

// Returns: value, "[ADDRESS:]PORT", as an address to listen on (kg_web::parse_listen_address).
// Throws usage_error naming value's label and saying why not.
kg_web::listen_address_t listen_address_of(const run_value_t& value);

// Effects: takes --midi-out and --midi-out-channels into request, when given. Throws
// usage_error: a --midi-out without a port, channels without --midi-out or that are no channels.
void take_midi_out(const run_options_t& options, kg_run::run_request_t& request);

class run_command_t {
public:
    // Effects: adds the set-up's options and --config to cli's parser.
    explicit run_command_t(command_line_t& cli);

    // Returns: the subcommand's own options (and the shared ones), for it to add its own to and
    // read them after resolve.
    run_options_t& options() noexcept { return options_; }

    // Returns: the heading of a group of the subcommand's options that its table in the set-up
    // file may give too: "title (the set-up file's [play] table may give these too)".
    std::string table_group(const std::string& title) const;

    // Effects: adds --midi-out PORT, described as help, and --midi-out-channels LIST to group,
    // for take_midi_out to read.
    void add_midi_out(const std::string& group, const std::string& help);

    // Effects: adds the outputs and --quiet to group, the piano roll's time said as roll_time
    // ("the song's time") and a long input as longer ("song"); then the web page's options in
    // a group of their own, of the file's table.
    void add_shared_options(const std::string& group, const std::string& roll_time, const std::string& longer);

    // Effects: after cli.parse: resolves the set-up (the file's table of the subcommand taken
    // into the options, the other subcommands' tables in others left alone) and fills the
    // request of every option shared. Throws usage_error or kg_setup::setup_error.
    kg_run::run_request_t resolve(const std::vector<std::string>& others);

    // Returns: the set-up as resolve found it (scale_given, the file).
    const run_setup_t& setup() const noexcept { return setup_; }

    // Effects: plays run (prepared), printing announce first when not empty, then the web
    // page's address, until it ends or Ctrl-C; prints its failures and its summary. Returns:
    // the exit status: 130 when interrupted, else the highest a failure calls for (2 when
    // standard output cannot be written), else 0.
    int run(kg_run::run_t& run, const std::string& announce);

private:
    command_line_t& cli_;
    setup_options_t setup_options_;
    run_options_t options_;
    run_setup_t setup_;
};

} // namespace kg_app

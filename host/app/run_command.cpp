/*
 * Builds the request for a run from the command line and the set-up file, then plays it and turns
 * its outcome into an exit status. A subcommand constructs run_command_t, adds its options,
 * parses, and calls resolve, which merges the file's table into the options before reading them.
 * Each value carries a label saying where it came from, and the checks here put that label in
 * front of their usage_error. run prints the start-up lines, plays under the stop signals, and
 * reports failures before the summary.
 */
#include "host/app/run_command.h"

#include "host/app/exit_status.h"
#include "host/app/stop_signals.h"
#include "host/frames/terminal_view.h"
#include "host/live/midi_out.h"
#include "host/web/web_server.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kg_app {
namespace {

// Returns: --web and --web-token as the run takes them, when --web was given. Throws
// usage_error for a bad address or token, or a token without --web.
std::optional<kg_run::web_request_t> web_request(const run_options_t& options)
{
    // Either value may come from the file's table, so the errors use the labels and not fixed
    // option names.
    const run_value_t* web = options.value("web");
    const run_value_t* token = options.value("web-token");
    if (!web) {
        if (token)
            throw usage_error(token->label + ": needs --web");
        return std::nullopt;
    }
    kg_run::web_request_t request;
    request.label = web->label;
    request.options.listen = listen_address_of(*web);
    if (token) {
        const std::string& t = token->text;
        // The length is tested first, then find_first_not_of looks for a character outside the
        // listed set; npos means there is none.
        if (t.size() < 8 || t.size() > 128 || t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                  "0123456789-_") != std::string::npos)
            throw usage_error(token->label + ": must be 8 to 128 letters, digits, '-' or '_'");
        request.options.token = t;
    }
    return request;
}

} // namespace

// Rewraps the parser's std::invalid_argument as a usage_error that begins with the value's label,
// so the user sees which option or file line was wrong.
kg_web::listen_address_t listen_address_of(const run_value_t& value)
{
    try {
        return kg_web::parse_listen_address(value.text);
    } catch (const std::invalid_argument& e) {
        throw usage_error(value.label + ": " + e.what());
    }
}

// Call it once the file's table has been taken into options, or values from the file are missed;
// run_command_t::resolve does not call it. With neither option given, or neither ever added,
// request stays as it was.
void take_midi_out(const run_options_t& options, kg_run::run_request_t& request)
{
    const run_value_t* out = options.value("midi-out");
    if (out) {
        if (out->text.empty())
            throw usage_error(out->label + ": needs a port");
        request.midi_out = out->text;
        request.midi_out_label = out->label;
    }
    if (const run_value_t* v = options.value("midi-out-channels")) {
        // A channel list without a port is refused instead of ignored.
        if (!out)
            throw usage_error(v->label + ": needs --midi-out");
        try {
            request.midi_out_channels = kg_live::parse_midi_channels(v->text, v->label);
        } catch (const std::invalid_argument& e) {
            // The label went into parse_midi_channels, so it is not put in front again here.
            throw usage_error(e.what());
        }
    }
}

run_command_t::run_command_t(command_line_t& cli) : cli_(cli), setup_options_(cli) {}

// For the subcommand play, "Web page" becomes "Web page (the set-up file's [play] table may give
// these too)".
std::string run_command_t::table_group(const std::string& title) const
{
    return title + " (the set-up file's [" + cli_.name() + "] table may give these too)";
}

void run_command_t::add_midi_out(const std::string& group, const std::string& help)
{
    CLI::App& app = cli_.app();
    options_.add_value(app, "midi-out", "PORT", help, group);
    options_.add_value(app, "midi-out-channels", "LIST",
                       "only these channels to --midi-out: 1 to 16 and ranges, as 1,3-4\n"
                       "(default: every channel)",
                       group);
}

// These options are stored as plain text and nothing is checked while parsing. The limits quoted
// in the help are enforced in resolve and web_request, so a change to a range must be made in both
// places.
void run_command_t::add_shared_options(const std::string& group, const std::string& roll_time,
                                       const std::string& longer)
{
    CLI::App& app = cli_.app();
    options_.add_value(app, "frames", "FILE", "every LED blob with its host time, as CSV", group);
    options_.add_value(app, "svg", "FILE", "a piano roll of the LED matrix over " + roll_time, group);
    options_.add_value(app, "svg-height", "PX",
                       "the piano roll's most height, 100 to 30000 (default 4000): a\n"
                       "longer " + longer + " is drawn at fewer pixels a second",
                       group);
    options_.add_value(app, "log", "FILE", "the agent's log lines (default: counted and discarded)", group);
    options_.add_flag(app, "quiet", "no live view", group);
    const std::string web_group = table_group("Web page");
    options_.add_value(app, "web", "[ADDRESS:]PORT",
                       "serve a web page of the lights and the set-up while playing, at\n"
                       "PORT of ADDRESS (default 127.0.0.1; 0.0.0.0 for every network;\n"
                       "PORT 0: any free port); off loopback it asks for a token",
                       web_group);
    options_.add_value(app, "web-token", "TOKEN",
                       "the page's access token, 8 to 128 letters, digits, '-' or '_'\n"
                       "(default: a random one, printed at start, off loopback; none on it)",
                       web_group);
}

// Call it after parsing. The set-up comes first because it reads the file whose table the next
// step needs, and no option may be read before take_table has filled in the file's values. The
// MIDI output fields are left for take_midi_out.
kg_run::run_request_t run_command_t::resolve(const std::vector<std::string>& others)
{
    const std::string& name = cli_.name();
    setup_ = setup_options_.resolve(name, others);
    if (const kg_setup::doc_value_t* table = setup_.file.member(name))
        options_.take_table(*table, setup_.config_path, name);
    kg_run::run_request_t request;
    request.setup = setup_.setup;
    request.config_path = setup_.config_path;
    // Each option name is paired with the request field it fills; an option that was not given
    // leaves its path at the default.
    for (auto [option, path] : {std::pair{"frames", &request.frames_path}, std::pair{"svg", &request.svg_path},
                                std::pair{"log", &request.log_path}})
        if (const run_value_t* v = options_.value(option))
            *path = v->text;
    if (const run_value_t* v = options_.value("svg-height"))
        request.svg_height = parse_number<unsigned>(v->text, 100, 30000, v->label);
    request.quiet = options_.flag("quiet");
    request.web = web_request(options_);
    // Capturing name by copy gives the callback its own string, so it does not depend on the
    // reference held here once resolve has returned.
    request.warn = [name](std::string_view message) { report_warning(name, message); };
    return request;
}

// Returns the exit status. Standard output is closed before the return, so the caller can print
// nothing more to it.
int run_command_t::run(kg_run::run_t& run, const std::string& announce)
{
    const std::string& name = cli_.name();
    if (!announce.empty())
        std::printf("%s\n", announce.c_str());
    if (run.web().enabled()) {
        for (const std::string& url : run.web().page_urls())
            std::printf("web page: %s\n", url.c_str());
        // An empty token means the page asks for none, so there is nothing to print.
        if (!run.web().token().empty())
            std::printf("web page token: %s (open the address above once; the browser keeps it)\n",
                        run.web().token().c_str());
    }
    // When stdout is a pipe or a file it is fully buffered, and without this flush the address and
    // token could stay unseen until the run is over.
    std::fflush(stdout);

    kg_run::run_outcome_t outcome;
    {
        // The inner block ends the life of signals as soon as play returns, so the reporting below
        // runs without it; outcome is declared outside to survive the block.
        const stop_signals_t signals(kg_frames::show_cursor_after_signal);
        outcome = run.play(stop_signals_t::requested);
    }
    int status = exit_done;
    for (const kg_run::run_failure_t& failure : outcome.failures) {
        report_error(name, failure.message);
        // Every failure is reported, and the highest status wins: failures with 1 and 2 give 2.
        status = std::max(status, failure.status);
    }
    for (const std::string& line : outcome.summary)
        std::printf("%s\n", line.c_str());
    // Buffered output may fail as late as the close, for example on a full disk, so this comes
    // after the last printf and can still raise the status.
    if (const std::string failure = kg_frames::close_standard_output(); !failure.empty()) {
        report_error(name, failure);
        status = std::max(status, exit_bad_usage);
    }
    // An interrupted run returns exit_interrupted even if failures were reported above.
    return outcome.interrupted ? exit_interrupted : status;
}

} // namespace kg_app

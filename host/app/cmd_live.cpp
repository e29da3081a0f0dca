// `keyglow-host live [--port NAME|NUMBER] [--list]`: MIDI input from a port through the agent on
// the real-time host, with the live keyboard view, until Ctrl-C; then a summary, and what was
// played as --frames, --svg and --record files.
#include "host/app/exit_status.h"
#include "host/app/run_command.h"
#include "host/app/subcommands.h"
#include "host/frames/output_file.h"
#include "host/live/midi_port.h"
#include "host/live/port_listing.h"
#include "host/run/port_input.h"
#include "host/text/terminal_text.h"

#include <cstdio>
#include <optional>
#include <string>

namespace kg_app {
namespace {

// The help formatter prints this text as it stands, so the line breaks here are the ones the user
// sees.
const char live_description[] =
    "Plays what arrives at a MIDI input port in real time through the key-lighting agent, one\n"
    "input event from start to Ctrl-C, and shows the keys as the agent lights them, with a legend\n"
    "of what each colour stands for; --record keeps what was played as a MIDI file.";

// The statuses are written out as digits, so a change to the constants that the code returns must
// be repeated here.
const char live_footer[] =
    "Every output file is created before anything plays; none may be an existing MIDI file.\n"
    "Ctrl-C stops, prints the summary, writes the files and exits with status 130. Exit status 1:\n"
    "no MIDI system, no such port, or a port that cannot be opened, or an LED output that could\n"
    "not send every frame, or frames or recorded messages were lost; 2: bad usage, an output that\n"
    "cannot be written (standard output included), or an --out output that cannot be set up (an\n"
    "unknown host, a serial device that does not open, no such MIDI port). NO_COLOR (set and not\n"
    "empty) or TERM=dumb: a line a second instead of the keyboard.";

// Effects: prints the input ports, then the output ports (for --midi-out and --out midi:PORT),
// each under its heading and numbered from 0, with why each MIDI system found none. Returns:
// the exit status. Throws kg_live::midi_port_error, saying why, when no MIDI system works.
int list_ports()
{
    const kg_live::port_scan_t inputs = kg_live::scan_input_ports();
    const kg_live::port_scan_t outputs = kg_live::scan_output_ports();
    // One direction with a working MIDI system is enough for a listing; the other then shows why
    // it found nothing.
    if (!inputs.any_system && !outputs.any_system) {
        // Called for the exception it throws, not for its result; the return below counts only if
        // it comes back.
        kg_live::select_input_port(inputs, ""); // says why, system by system
        return exit_missing_environment;
    }
    const std::string listing = kg_live::port_listing(inputs, outputs);
    // Each line is escaped by itself, so the line breaks stay out of the escaping while port names
    // go through it. Every line of the listing, the last included, must end in a newline, because
    // the step to end + 1 relies on having found one: "a\nb\n" prints a from 0, b from 2, and
    // stops at 4.
    for (std::size_t at = 0, end; at < listing.size(); at = end + 1) {
        end = listing.find('\n', at);
        std::printf("%s\n", kg_text::escaped(std::string_view(listing).substr(at, end - at)).c_str());
    }
    // A listing that could not be written in full must not end with the status of success, so the
    // close is checked before returning.
    const std::string failure = kg_frames::close_standard_output();
    if (failure.empty())
        return exit_done;
    report_error("live", failure);
    return exit_bad_usage;
}

// Declares the options, parses, resolves them into a request, and only then creates the port input
// and the run. Bad usage found after the parse leaves as usage_error, for the caller to report.
int run_live(int argc, char** argv)
{
    command_line_t cli("live", "[OPTIONS]", live_description, live_footer);
    CLI::App& app = cli.app();
    run_command_t command(cli);
    run_options_t& options = command.options();
    // The options given this group's name appear together under its heading in the help.
    const std::string input = command.table_group("Input and recording");
    options.add_flag(app, "list",
                     "list the MIDI input ports, numbered from 0, then the output ports\n"
                     "for --midi-out and --out midi:PORT, and why a MIDI system has none; exit",
                     input);
    options.add_value(app, "port", "[NAME|NUMBER]",
                      "the port: its number in --list, its name, or a part of its\n"
                      "name that names one port; waited for until it appears, and\n"
                      "again when it goes away (default: the first port that appears)",
                      input);
    options.add_value(app, "record", "[FILE.mid]",
                      "what was played from the first note, with its timing, as a MIDI\n"
                      "file (format 1); without FILE, or with %N in it, a new numbered\n"
                      "take (take-001.mid, ...), never over another",
                      input);
    // Lets both options stand without a value; CLI11 would otherwise refuse a bare --record as
    // lacking one.
    for (const char* optional_value : {"--port", "--record"})
        app.get_option(optional_value)->expected(0, 1);
    command.add_shared_options(input, "the time played", "session");
    std::string file;
    // Without this positional, a file name would get the general message about an unexpected
    // argument instead of the one below, which points to play.
    app.add_option("FILE", file)->group(""); // only to say that live takes none
    // A status means that the help, the version or an error has been printed already, so nothing
    // may run.
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;
    if (!file.empty())
        throw usage_error("takes no FILE; it plays a MIDI input port (keyglow-host play plays files)");

    // Comes before the look at --list, so an exception from resolving the options takes precedence
    // over the listing.
    kg_run::run_request_t request = command.resolve({"play", "practice"});
    if (options.flag("list"))
        return list_ports();
    // The request keeps the wish to record apart from the path, since --record may come without a
    // FILE.
    if (const run_value_t* v = options.value("record")) {
        request.record = true;
        request.record_path = v->text;
    }
    const run_value_t* port = options.value("port");
    // Read now because the request is moved into the run below and must not be read after that.
    const bool quiet = request.quiet;
    // Declared before the run that is built on it, so it is destroyed after the run. Without
    // --port it gets an empty name.
    kg_run::port_input_t live(port ? port->text : "", [](const std::string& message) { report_error("live", message); });
    kg_run::run_t run(std::move(request), live);
    run.prepare();
    // Asked after prepare, and the label is used only when a port is connected: the port may still
    // be awaited, and the line then says only how to stop.
    const std::string announce = live.connected() ? "live: " + live.label() + "; Ctrl-C stops" : "live: Ctrl-C stops";
    // Under quiet the announcement is passed as an empty string.
    return command.run(run, quiet ? "" : announce);
}

} // namespace

// run_live has internal linkage, so this entry is the way to it from outside this namespace.
const subcommand_t live_subcommand = {"live", "play a MIDI input port through the agent until Ctrl-C", run_live};

} // namespace kg_app

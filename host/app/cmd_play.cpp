// `keyglow-host play [FILE.mid]`: plays a MIDI file, or the embedded demo piece, through the
// agent on the real-time host, with a live keyboard view, and prints a summary.
#include "host/app/run_command.h"
#include "host/app/subcommands.h"
#include "host/practice/terminal_keys.h"
#include "host/run/piece_input.h"

#include <unistd.h>

#include <optional>
#include <string>

namespace kg_app {
namespace {

const char play_description[] =
    "Plays FILE.mid (a Standard MIDI File), or the embedded demo piece without FILE, in real\n"
    "time through the key-lighting agent, one input event for the whole piece, and shows the\n"
    "keys as the agent lights them, with a legend of what each colour stands for. A damaged\n"
    "file plays as far as it can be read, with a warning on standard error for each defect.\n"
    "While it plays with standard input a terminal, in the foreground, not --fast: space pauses\n"
    "and resumes (the keys lit stay lit), left and right move a bar back or ahead, l loops the bar\n"
    "playing (again: no loop), + and - change the tempo by 5 %, from 25 to 200 % of --speed, q\n"
    "ends the piece there, as its end does.";

const char play_footer[] =
    "Every output file is created before the piece plays; none may be FILE.mid or another\n"
    "existing MIDI file. Ctrl-C stops early, still prints the summary and exits with status 130.\n"
    "Exit status 2: bad usage, or a file that cannot be read or written (standard output\n"
    "included); 1: LED frames for --frames or --svg were lost, which the files then miss (in real\n"
    "time: they came faster than they could be taken; a lower --speed, or --fast, keeps them\n"
    "all), or an LED output could not send every frame (the summary says how many it sent). An\n"
    "--out output that cannot be set up (an unknown host, a serial device that does not open, no\n"
    "such MIDI port) is bad usage; no MIDI system at all for a midi: output is status 1.\n"
    "With NO_COLOR set (and not empty), TERM=dumb, or output that is not a terminal, the view is\n"
    "a line a second instead of the keyboard.";

// Options are first declared, then parsed, then copied by hand into a run request; piece_input_t
// supplies the piece and run_t plays it. A bad value throws usage_error, which is not caught here
// but left to run_guarded to report, so nothing that needs cleaning up may be held in a raw handle
// along the way.
int run_play(int argc, char** argv)
{
    command_line_t cli("play", "[OPTIONS] [FILE.mid]", play_description, play_footer);
    CLI::App& app = cli.app();
    run_command_t command(cli);
    run_options_t& options = command.options();
    // The heading is kept in a variable because the speed, output, colour and shared options must
    // all carry the same text to be listed together.
    const std::string play = command.table_group("Playing");
    options.add_value(app, "speed", "X", "play X times as fast, 0.01 to 1000 (default 1)", play);
    options.add_flag(app, "fast", "no waiting: as fast as the host can go (no live view)", play);
    // The port is stored under the name midi-out: take_midi_out reads it below, and the --color-by
    // check looks it up by that name.
    command.add_midi_out(play, "send the piece's MIDI messages to this output port, in time with\n"
                               "the lights, so that an instrument plays it: its number or name\n"
                               "in keyglow-host live --list (not with --fast)");
    options.add_value(app, "color-by", "channel|track",
                      "light the notes in the colour of their MIDI channel (the default)\n"
                      "or of their track: each track that plays notes on a channel of\n"
                      "its own, 1, 2, ... (10 passed over), whose colour --channel-color\n"
                      "sets; not with --midi-out",
                      play);
    command.add_shared_options(play, "the song's time", "song");
    std::string file;
    app.add_option("FILE.mid", file, "the piece; the demo piece without it");
    // A value here means that the command ends at once with that status; an empty optional means
    // go on. The options hold what the user typed only after this call, so no value or flag may be
    // read above it.
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;

    kg_run::run_request_t request = command.resolve({"live", "practice"});
    // Values arrive as text and are range-checked here, with the label naming the option in the
    // message. Without --speed the pointer is null and the request keeps its own default.
    if (const run_value_t* v = options.value("speed"))
        request.speed = parse_real(v->text, 0.01, 1000, v->label);
    request.fast = options.flag("fast");
    take_midi_out(options, request);
    bool by_track = false;
    if (const run_value_t* v = options.value("color-by")) {
        // The word must match exactly: Track or tracks is refused just like any other text, so
        // by_track never comes from a misspelling.
        if (v->text != "channel" && v->text != "track")
            throw usage_error(v->label + ": must be channel or track, not '" + v->text + "'");
        by_track = v->text == "track";
        // Only track conflicts with the output port. An explicit --color-by channel together with
        // --midi-out passes, since it leaves by_track false, as when the option is absent.
        if (by_track && options.value("midi-out"))
            throw usage_error(v->label + ": track moves the tracks to channels of their own, which an instrument "
                                         "on --midi-out would play with the wrong sounds; not with --midi-out");
    }
    // An empty file name becomes nullopt, which stands for the demo piece, so an empty argument on
    // the command line selects the demo as well. scale_given is taken from the command's set-up,
    // which is why resolve has to come first.
    kg_run::piece_input_t input(file.empty() ? std::nullopt : std::optional<std::string>(file),
                                command.setup().scale_given, by_track);
    // Keys from a terminal, put back as it was when the command returns; not from a run in the
    // background of its controlling terminal, which setting the terminal would stop (SIGTTOU).
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    // tcgetpgrp gives -1 when standard input is not the controlling terminal; no SIGTTOU can then
    // come from it, so the choice is left to terminal_keys_t, and active() tells the outcome. With
    // a foreground group of 700 and this process in group 500 the argument is false and the keys
    // stay off.
    kg_practice::terminal_keys_t keys(!request.fast && (foreground < 0 || foreground == ::getpgrp()));
    // The function given to input refers to keys by reference. Both are locals of this function
    // and are declared before run, so they outlive it; keys is destroyed before input, however, so
    // the function must not be called once run is gone.
    if (keys.active())
        input.read_keys([&keys] {
            using kg_run::transport_key_t;
            // Indexed by the numeric value of key_t, so the entries must stand in the order of
            // that enumeration. Reordering or extending key_t without changing this table would
            // give a key another meaning or read past the end.
            static constexpr transport_key_t meaning[] = {transport_key_t::pause,     transport_key_t::bar_back,
                                                          transport_key_t::bar_ahead, transport_key_t::loop,
                                                          transport_key_t::faster,    transport_key_t::slower,
                                                          transport_key_t::quit};
            std::vector<transport_key_t> pressed;
            // Keys are translated in the order taken, so two presses of the same key between two
            // calls give two entries, not one.
            for (const kg_practice::key_t key : keys.take())
                pressed.push_back(meaning[unsigned(key)]);
            return pressed;
        });
    // request is moved from here and must not be read afterwards, which is why keys looked at
    // request.fast earlier.
    kg_run::run_t run(std::move(request), input);
    // An exception from prepare leaves the function before command.run begins, so a run that
    // cannot be prepared never starts playing.
    run.prepare();
    // The second argument is text to announce; practice passes its introduction there, and a plain
    // piece has none.
    return command.run(run, "");
}

} // namespace

// run_play is local to this file, so the program reaches it through the pointer in this entry.
const subcommand_t play_subcommand = {"play", "play a MIDI file (or the demo piece) through the agent", run_play};

} // namespace kg_app

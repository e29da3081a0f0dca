// `keyglow-host practice PIECE.mid`: the keys show what to play and the piece waits for the
// player (or keeps time), hands separately or together, passages looped, slowed and sped up,
// with a score; the player's input from a MIDI port or a recorded take.
#include "host/app/exit_status.h"
#include "host/app/run_command.h"
#include "host/app/subcommands.h"
#include "host/practice/practice_input.h"
#include "host/practice/practice_options.h"

#include <optional>
#include <string>

namespace kg_app {
namespace {

const char practice_description[] =
    "Lights the keys of PIECE.mid to play, in each hand's colour, and follows what the player\n"
    "plays on a MIDI input port (or in a recorded take, --player): the piece waits at each step\n"
    "until every key of it is held at once (--mode follow keeps time instead and scores how early\n"
    "or late each note is). The next steps show dimmed ahead, a wrong key red while held, then\n"
    "the keys it should have been as a hint. The hand not practised plays by itself, lit, and\n"
    "with --midi-out sounding on the instrument. Hands are found from the tracks' names (right,\n"
    "RH, treble, 'Piano R', ...; left, LH, bass, ...), from two parts (the higher one the right\n"
    "hand), or by splitting a single part where its notes suggest; --right, --left and --split\n"
    "choose them. A PART is a track's number (1: the file's first) or name, or ch:N (a channel).\n"
    "While practising: space pauses and resumes, left and right move a bar, l loops, + and -\n"
    "change the tempo, q ends.";

const char practice_footer[] =
    "After each passage and at the end: steps, notes right, wrong and missed, accuracy, time;\n"
    "in follow mode the median and 90th-percentile timing error. --history appends one row a\n"
    "passage to a CSV file (created with its header; an existing file must be such a history).\n"
    "The keys light by hand: --channel-color does not apply (the channels of a practice are the\n"
    "hands' lights); --scale lights under the practice as under a piece.\n"
    "Every output file is created before anything plays; none may be PIECE.mid, the take or\n"
    "another existing MIDI file. Ctrl-C stops, prints the score and exits with status 130. Exit\n"
    "status 1: no MIDI system, frames lost or an output that failed; 2: bad usage, a piece or\n"
    "take that cannot be read, hands that cannot be told apart, an output that cannot be written.";

// Effects: adds the practice table's options of group to app, in group's heading.
void add_practice_options(CLI::App& app, run_options_t& options, kg_practice::option_group_t group)
{
    using kg_practice::option_form_t;
    const std::string heading(kg_practice::group_title(group));
    // The whole table is walked for each group, so options keep the table's order within their
    // heading. run_practice calls this once each for hands, steps and sound; a group without such
    // a call would not appear on the command line.
    for (const kg_practice::practice_option_t& option : kg_practice::practice_options())
        if (option.group == group) {
            // Only the flag form is singled out: any other form is declared as an option that
            // takes a value, so a new form that takes none would need a branch of its own.
            if (option.form == option_form_t::flag)
                options.add_flag(app, std::string(option.name), std::string(option.help), heading);
            else
                options.add_value(app, std::string(option.name), std::string(option.value_name),
                                  std::string(option.help), heading);
        }
}

// The work goes in three stages: the command line is parsed, its values are checked and gathered
// into a run request and a practice request, and both are then moved into the objects that do the
// practice. The checks come before any of those objects exists, so a usage error found here has
// nothing to undo.
int run_practice(int argc, char** argv)
{
    command_line_t cli("practice", "[OPTIONS] PIECE.mid", practice_description, practice_footer);
    CLI::App& app = cli.app();
    run_command_t command(cli);
    run_options_t& options = command.options();
    // Also the heading for the shared options added further down, so they are listed with the port
    // and the take.
    const std::string input = command.table_group("The player");
    options.add_value(app, "port", "NAME|NUMBER",
                      "the player's MIDI input port: its number in keyglow-host live\n"
                      "--list, its name or a part of it; waited for until it appears\n"
                      "(default: the first port that appears)",
                      input);
    options.add_value(app, "player", "TAKE.mid",
                      "the player's input from a recorded performance instead, with its\n"
                      "timing from the start; the practice ends where the take ends",
                      input);
    options.add_flag(app, "fast", "with --player: as fast as the host can go (no view, no keys)", input);
    add_practice_options(app, options, kg_practice::option_group_t::hands);
    add_practice_options(app, options, kg_practice::option_group_t::steps);
    // Taken from the table's own title, so that --midi-out, which is not in the table, falls under
    // the same heading as the table's sound options added after it.
    const std::string sound(kg_practice::group_title(kg_practice::option_group_t::sound));
    command.add_midi_out(sound, "sound the parts not practised on this output port, waiting with\n"
                                "the piece: its number or name in keyglow-host live --list");
    add_practice_options(app, options, kg_practice::option_group_t::sound);
    command.add_shared_options(input, "the time practised", "practice");
    std::string piece;
    app.add_option("PIECE.mid", piece, "the piece to practise")->required();
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;

    kg_run::run_request_t request = command.resolve({"play", "live"});
    kg_practice::practice_request_t practice;
    practice.piece_path = piece;
    // Null means that the option was not given. Both pointers are kept because the checks below
    // depend on which of the two is present, not only on their text.
    const run_value_t* port = options.value("port");
    const run_value_t* take = options.value("player");
    // Refused rather than letting one win, since the assignments below would silently prefer the
    // take. With neither option both fields keep their defaults, and the first port that appears
    // is used.
    if (port && take)
        throw usage_error(take->label + ": the player's input is a port or a take, not both");
    if (take)
        practice.take_path = take->text;
    else if (port)
        practice.port = port->text;
    request.fast = options.flag("fast");
    // Without a take the input comes from a person in real time, so there is nothing to hurry. The
    // check also catches --fast combined with --port.
    if (request.fast && !take)
        throw usage_error("--fast: needs --player TAKE.mid (a port plays in real time)");

    // The practice options report errors with a type of their own, which is turned into
    // usage_error with the message unchanged, so that the command line's errors leave this
    // function as one type.
    try {
        // Parsing is left to the practice code, which gets two functions instead of the command
        // line itself. The first looks up an option and gives its text and label, or nullopt when
        // it was not given; the second gives its spelling for messages, so split becomes --split.
        // The names must be the ones under which add_practice_options declared them.
        kg_practice::take_practice_options(
            {[&options](const kg_practice::practice_option_t& option) -> std::optional<kg_practice::option_text_t> {
                 if (const run_value_t* v = options.value(std::string(option.name)))
                     return kg_practice::option_text_t{v->text, v->label};
                 return std::nullopt;
             },
             [](const kg_practice::practice_option_t& option) { return "--" + std::string(option.name); }},
            practice);
    } catch (const kg_practice::option_error& e) {
        throw usage_error(e.what());
    }
    take_midi_out(options, request);
    // Has to follow take_practice_options, which fills in the percentage. The arrow on
    // --play-along assumes that the option was given, which holds as long as its default is 0: a
    // nonzero default would reach this line with a null pointer.
    if (practice.engine.play_along_percent != 0 && !options.value("midi-out"))
        throw usage_error(options.value("play-along")->label + ": needs --midi-out");
    // A default set-up serves only for comparison: a source that differs from its source counts as
    // priorities given. This reads request.setup, so it must come before request is moved into
    // run.
    const kg_setup::setup_t defaults;
    practice.priorities_given = request.setup.source != defaults.source;
    // Captures nothing, so it stays valid wherever practice_input keeps it, however long.
    practice.say = [](const std::string& message) { report_error("practice", message); };

    // The last use of practice: every field must be set above this line. practice_input is
    // declared before run so that it is destroyed after it.
    kg_practice::practice_input_t practice_input(std::move(practice));
    kg_run::run_t run(std::move(request), practice_input);
    run.prepare();
    // Built after prepare and handed to command.run rather than printed here. The newline goes in
    // front of each further line, so the lines a and b give a, newline, b, with no newline at the
    // end.
    std::string announce;
    for (const std::string& line : practice_input.intro())
        announce += (announce.empty() ? "" : "\n") + line;
    return command.run(run, announce);
}

} // namespace

const subcommand_t practice_subcommand = {"practice", "practise a MIDI file: the keys show what to play, and wait",
                                          run_practice};

} // namespace kg_app

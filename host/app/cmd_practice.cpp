// `keyglow-host practice PIECE.mid`: the keys show what to play and the piece waits for the
// player (or keeps time), hands separately or together, passages looped, slowed and sped up,
// with a score; the player's input from a MIDI port or a recorded take.
#include "host/app/exit_status.h"
#include "host/app/run_command.h"
#include "host/app/subcommands.h"
#include "host/live/midi_out.h"
#include "host/practice/practice_input.h"
#include "host/setup/note_name.h"

#include <optional>
#include <stdexcept>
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

// Returns: the hands text names, or throws usage_error naming label.
kg_practice::hands_t hands_of(const run_value_t& v, bool allow_none)
{
    if (const std::optional<kg_practice::hands_t> h = kg_practice::parse_hands(v.text, allow_none))
        return *h;
    throw usage_error(v.label + ": must be right, left or both" + (allow_none ? std::string(" (or none)") : "") +
                      ", not '" + v.text + "'");
}

int run_practice(int argc, char** argv)
{
    command_line_t cli("practice", "[OPTIONS] PIECE.mid", practice_description, practice_footer);
    CLI::App& app = cli.app();
    run_command_t command(cli);
    run_options_t& options = command.options();
    const std::string input = "The player (the set-up file's [practice] table may give these too)";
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
    const std::string hands = "Hands";
    options.add_value(app, "hands", "right|left|both", "the hands the player plays (default both)", hands);
    options.add_value(app, "right", "PART", "the right hand's part (default: found, see above)", hands);
    options.add_value(app, "left", "PART", "the left hand's part (default: found)", hands);
    options.add_value(app, "split", "NOTE",
                      "split a part between the hands: NOTE and above the right hand\n"
                      "(default, for a single part: where its notes suggest, said at start)",
                      hands);
    options.add_value(app, "right-color", "COLOUR", "the right hand's keys (default azure)", hands);
    options.add_value(app, "left-color", "COLOUR", "the left hand's keys (default orange)", hands);
    options.add_value(app, "wrong-color", "COLOUR", "a wrong key, while held (default red)", hands);
    options.add_value(app, "hint-color", "COLOUR", "the keys to play after a wrong one (default white)", hands);
    options.add_value(app, "hide", "right|left|both",
                      "darken a hand's keys (playing from memory): shown only as a hint\n"
                      "after a wrong key",
                      hands);
    const std::string steps = "Steps, passages and tempo";
    options.add_value(app, "mode", "wait|follow",
                      "wait: the piece stops at each step until it is played (default);\n"
                      "follow: the piece keeps time, each note scored early or late",
                      steps);
    options.add_value(app, "chord-window", "MS",
                      "notes that start within MS ms of a step's first make one step,\n"
                      "1 to 500 (default 30)",
                      steps);
    options.add_value(app, "follow-window", "MS",
                      "follow mode: a note counts when played within MS ms of its time,\n"
                      "10 to 2000 (default 150)",
                      steps);
    options.add_value(app, "look-ahead", "N", "steps shown dimmed ahead, 0 to 8 (default 1)", steps);
    options.add_value(app, "bars", "A-B", "practise bars A to B (or one bar A), counted from 1 (default all)", steps);
    options.add_flag(app, "loop", "repeat the passage", steps);
    options.add_value(app, "tempo", "PERCENT", "of the piece's tempo, 10 to 200 (default 100)", steps);
    options.add_value(app, "tempo-up", "PERCENT",
                      "after a loop without a wrong or missed note, raise the tempo by\n"
                      "PERCENT, up to 100, 0 to 100 (default 0: never)",
                      steps);
    options.add_value(app, "history", "FILE.csv", "append one row a passage (date, piece, bars, hands, tempo, ...)",
                      steps);
    const std::string sound = "Sound";
    options.add_value(app, "midi-out", "PORT",
                      "sound the parts not practised on this output port, waiting with\n"
                      "the piece: its number or name in keyglow-host live --list",
                      sound);
    options.add_value(app, "midi-out-channels", "LIST",
                      "only these channels to --midi-out: 1 to 16 and ranges, as 1,3-4\n"
                      "(default: every channel)",
                      sound);
    options.add_flag(app, "play-along", "with --midi-out, the practised hands sound too, quietly, as a guide",
                     sound);
    command.add_shared_options(input, "the time practised", "practice");
    std::string piece;
    app.add_option("PIECE.mid", piece, "the piece to practise")->required();
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;

    kg_run::run_request_t request = command.resolve({"play", "live"});
    kg_practice::practice_request_t practice;
    practice.piece_path = piece;
    const run_value_t* port = options.value("port");
    const run_value_t* take = options.value("player");
    if (port && take)
        throw usage_error(take->label + ": the player's input is a port or a take, not both");
    if (take)
        practice.take_path = take->text;
    else if (port)
        practice.port = port->text;
    request.fast = options.flag("fast");
    if (request.fast && !take)
        throw usage_error("--fast: needs --player TAKE.mid (a port plays in real time)");

    kg_practice::engine_options_t& engine = practice.engine;
    if (const run_value_t* v = options.value("hands"))
        engine.hands = hands_of(*v, false);
    if (const run_value_t* v = options.value("hide"))
        engine.hidden = hands_of(*v, true);
    if (const run_value_t* v = options.value("mode")) {
        if (v->text != "wait" && v->text != "follow")
            throw usage_error(v->label + ": must be wait or follow, not '" + v->text + "'");
        engine.mode = v->text == "follow" ? kg_practice::mode_t::follow : kg_practice::mode_t::wait;
    }
    if (const run_value_t* v = options.value("chord-window"))
        practice.step_window_us = std::uint64_t(parse_number<unsigned>(v->text, 1, 500, v->label)) * 1000;
    if (const run_value_t* v = options.value("follow-window"))
        engine.follow_window_us = std::uint64_t(parse_number<unsigned>(v->text, 10, 2000, v->label)) * 1000;
    if (const run_value_t* v = options.value("look-ahead"))
        engine.look_ahead = parse_number<unsigned>(v->text, 0, kg_practice::max_look_ahead, v->label);
    if (const run_value_t* v = options.value("tempo"))
        engine.tempo_percent = parse_number<unsigned>(v->text, kg_practice::min_tempo, kg_practice::max_tempo, v->label);
    if (const run_value_t* v = options.value("tempo-up"))
        engine.tempo_up_percent = parse_number<unsigned>(v->text, 0, 100, v->label);
    engine.loop = options.flag("loop");
    for (auto [name, text] : {std::pair{"right", &practice.right}, std::pair{"left", &practice.left},
                              std::pair{"bars", &practice.bars}, std::pair{"right-color", &practice.right_colour},
                              std::pair{"left-color", &practice.left_colour},
                              std::pair{"wrong-color", &practice.wrong_colour},
                              std::pair{"hint-color", &practice.hint_colour}}) {
        if (const run_value_t* v = options.value(name))
            *text = {v->text, v->label};
        else
            text->label = std::string("--") + name;
    }
    if (const run_value_t* v = options.value("split")) {
        const std::optional<unsigned> note = kg_setup::parse_note(v->text);
        if (!note)
            throw usage_error(v->label + ": must be " + kg_setup::note_forms + ", not '" + v->text + "'");
        practice.split = *note;
    }
    if (const run_value_t* v = options.value("history"))
        practice.history_path = v->text;
    if (const run_value_t* v = options.value("midi-out")) {
        if (v->text.empty())
            throw usage_error(v->label + ": needs a port");
        request.midi_out = v->text;
        request.midi_out_label = v->label;
    }
    if (const run_value_t* v = options.value("midi-out-channels")) {
        if (!options.value("midi-out"))
            throw usage_error(v->label + ": needs --midi-out");
        try {
            request.midi_out_channels = kg_live::parse_midi_channels(v->text, v->label);
        } catch (const std::invalid_argument& e) {
            throw usage_error(e.what());
        }
    }
    if (options.flag("play-along")) {
        if (!options.value("midi-out"))
            throw usage_error("--play-along: needs --midi-out");
        engine.play_along_percent = 40;
    }
    const kg_setup::setup_t defaults;
    practice.priorities_given = request.setup.source != defaults.source;
    practice.say = [](const std::string& message) { report_error("practice", message); };

    kg_practice::practice_input_t practice_input(std::move(practice));
    kg_run::run_t run(std::move(request), practice_input);
    run.prepare();
    std::string announce;
    for (const std::string& line : practice_input.intro())
        announce += (announce.empty() ? "" : "\n") + line;
    return command.run(run, announce);
}

} // namespace

const subcommand_t practice_subcommand = {"practice", "practise a MIDI file: the keys show what to play, and wait",
                                          run_practice};

} // namespace kg_app

// `keyglow-host play [FILE.mid]`: plays a MIDI file, or the embedded demo piece, through the
// agent on the real-time host, with a live keyboard view, and prints a summary.
#include "host/app/led_options.h"
#include "host/app/play_options.h"
#include "host/app/run_checks.h"
#include "host/app/subcommands.h"
#include "host/app/web_options.h"
#include "host/frames/frames_file.h"
#include "host/frames/output_file.h"
#include "host/frames/svg_file.h"
#include "host/frames/terminal_view.h"
#include "host/midi/demo_piece.h"
#include "host/midi/midi_file.h"
#include "host/session/player.h"
#include "host/session/player_session.h"
#include "host/setup/colour_names.h"
#include "host/setup/setup_frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kg_app {
namespace {

const char play_description[] =
    "Plays FILE.mid (a Standard MIDI File), or the embedded demo piece without FILE, in real\n"
    "time through the key-lighting agent, one input event for the whole piece, and shows the\n"
    "keys as the agent lights them, with a legend of what each colour stands for. A damaged\n"
    "file plays as far as it can be read, with a warning on standard error for each defect.";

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

struct play_args_t {
    run_setup_t setup;
    std::optional<std::string> file;
    double speed = 1;
    bool fast = false;
    bool quiet = false;
    std::string frames_path, svg_path, log_path;
    unsigned svg_height = kg_frames::svg_default_max_height;
};

// The output files of a run, in the order of create_output_files.
enum output_index_t : std::size_t { log_output, frames_output, svg_output };

int run_play(int argc, char** argv)
{
    command_line_t cli("play", "[OPTIONS] [FILE.mid]", play_description, play_footer);
    CLI::App& app = cli.app();
    setup_options_t setup_options(cli);
    run_options_t run;
    const std::string play = "Playing (the set-up file's [play] table may give these too)";
    run.add_value(app, "speed", "X", "play X times as fast, 0.01 to 1000 (default 1)", play);
    run.add_flag(app, "fast", "no waiting: as fast as the host can go (no live view)", play);
    run.add_value(app, "frames", "FILE", "every LED blob with its host time, as CSV", play);
    run.add_value(app, "svg", "FILE", "a piano roll of the LED matrix over the song's time", play);
    run.add_value(app, "svg-height", "PX",
                  "the piano roll's most height, 100 to 30000 (default 4000): a\n"
                  "longer song is drawn at fewer pixels a second",
                  play);
    run.add_value(app, "log", "FILE", "the agent's log lines (default: counted and discarded)", play);
    run.add_flag(app, "quiet", "no live view", play);
    run_web_t::add_options(run, app, "Web page (the set-up file's [play] table may give these too)");
    std::string file;
    app.add_option("FILE.mid", file, "the piece; the demo piece without it");
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;

    play_args_t args;
    kg_midi::midi_sequence_t piece;
    run_sinks_t sinks;
    run_web_t web;
    std::vector<kg_frames::output_file_t> files;
    try {
        args.setup = setup_options.resolve("play", {"live"});
        if (const kg_setup::doc_value_t* table = args.setup.file.member("play"))
            run.take_table(*table, args.setup.config_path, "play");
        if (const run_value_t* v = run.value("speed"))
            args.speed = parse_real(v->text, 0.01, 1000, v->label);
        if (const run_value_t* v = run.value("svg-height"))
            args.svg_height = parse_number<unsigned>(v->text, 100, 30000, v->label);
        args.fast = run.flag("fast");
        args.quiet = run.flag("quiet");
        for (auto [name, path] : {std::pair{"frames", &args.frames_path}, std::pair{"svg", &args.svg_path},
                                  std::pair{"log", &args.log_path}})
            if (const run_value_t* v = run.value(name))
                *path = v->text;
        if (!file.empty())
            args.file = file;

        if (args.file) {
            piece = kg_midi::load_midi_file(*args.file);
            for (const std::string& warning : piece.warnings)
                report_warning("play", warning);
        } else {
            kg_midi::demo_piece_t demo = kg_midi::make_demo_piece();
            piece = std::move(demo.sequence);
            if (!args.setup.scale_given)
                for (const kg_midi::scale_note_t& n : demo.scale)
                    args.setup.setup.scale[n.note] = n.colour;
        }
        add_led_outputs(sinks, args.setup.setup);
        if (args.fast && run.value("web"))
            throw usage_error(run.value("web")->label + ": needs real time, not --fast");
        web.set_up(run, args.setup, sinks,
                   {args.file ? std::filesystem::path(*args.file).filename().string() : "demo piece", false, ""});
        std::vector<std::string> inputs;
        if (args.file)
            inputs.push_back(*args.file);
        if (!args.setup.config_path.empty())
            inputs.push_back(args.setup.config_path);
        files = kg_frames::create_output_files({args.log_path, args.frames_path, args.svg_path}, inputs);
    } catch (const kg_leds::output_setup_error& e) {
        report_error("play", e.what());
        return e.status();
    } catch (const kg_setup::setup_error& e) {
        report_error("play", e.what());
        return 2;
    } catch (const std::exception& e) {
        report_error("play", e.what());
        return 2;
    }
    const kg_setup::setup_t& setup = args.setup.setup;
    const std::string title = args.file ? std::filesystem::path(*args.file).filename().string() : "demo piece";
    if (!args.file && (!args.log_path.empty() || !args.frames_path.empty() || !args.svg_path.empty() ||
                       !setup.leds.outputs.empty()))
        report_warning("play", "no FILE given: playing the demo piece");
    warn_when_no_note_falls_on_the_keyboard("play", title, piece, setup);
    if (!args.frames_path.empty())
        warn_when_frames_are_large("play", args.frames_path, setup.keys, piece.messages.size() + 2);

    kg_session::player_config_t config;
    config.setup = setup;
    config.speed = args.speed;
    config.fast = args.fast;
    config.log_file = files[log_output].get();
    const kg_colour::palette_t palette = kg_setup::palette_of(setup);
    const std::vector<kg_colour::legend_entry_t> legend = kg_setup::legend_of(setup, piece_channel_names(piece),
                                                                            piece_channels(piece));
    if (!args.quiet && !args.fast)
        sinks.add(make_terminal_view("play", false, setup, palette, legend));
    if (files[frames_output].get())
        sinks.add(std::make_unique<kg_frames::frames_file_t>(std::move(files[frames_output]), setup.keys));
    if (files[svg_output].get())
        sinks.add(std::make_unique<kg_frames::svg_file_t>(
            std::move(files[svg_output]),
            svg_options(setup, palette, legend, title, &piece, args.fast ? 1.0 : args.speed, args.svg_height)));
    config.keep_frames = kg_session::sinks_want_every_frame(sinks.sinks());

    kg_session::session_result_t result;
    {
        kg_session::player_t player(config, piece);
        const run_web_t::serving_t serving = web.serve(player);
        result = kg_session::run_session(player, sinks.sinks(), nullptr, {}, kg_frames::show_cursor_after_signal);
    }

    int status = 0;
    auto fail = [&status](const std::string& message) { kg_frames::report_output_failure("play", message, status); };
    fail(files[log_output].close());
    status = std::max(status, kg_session::report_outcomes("play", result));
    if (config.keep_frames && result.stats.frames_dropped != 0) {
        // In real time the consumer side fell behind; as fast as possible only memory can run out.
        const char* why = config.fast ? "found no memory"
                                      : "came faster than they could be taken (a lower --speed, or --fast, keeps "
                                        "them all)";
        report_error("play", std::to_string(result.stats.frames_dropped) + " of " +
                                 std::to_string(result.stats.blobs) + " LED frames " + why +
                                 " and are missing from the output files");
        if (status == 0)
            status = 1;
    }
    std::printf("played: %s%s\n", args.file ? args.file->c_str() : "demo piece",
                result.interrupted ? " (interrupted)" : "");
    kg_session::print_summary(result);
    fail(kg_frames::close_standard_output());
    return result.interrupted ? 130 : status;
}

} // namespace

const subcommand_t play_subcommand = {"play", "play a MIDI file (or the demo piece) through the agent", run_play};

} // namespace kg_app

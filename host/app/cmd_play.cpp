// `keyglow-host play [FILE.mid]`: plays a MIDI file, or the embedded demo piece, through the
// agent on the real-time host, with a live keyboard view, and prints a summary.
#include "host/app/led_options.h"
#include "host/app/play_options.h"
#include "host/app/subcommands.h"
#include "host/frames/frames_file.h"
#include "host/frames/output_file.h"
#include "host/frames/svg_file.h"
#include "host/frames/terminal_view.h"
#include "host/midi/demo_piece.h"
#include "host/midi/midi_file.h"
#include "host/session/player.h"
#include "host/session/player_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kghost {
namespace {

const char play_help[] =
    "usage: keyglow-host play [OPTIONS] [FILE.mid]\n"
    "\n"
    "Plays FILE.mid (a Standard MIDI File), or the embedded demo piece without FILE, in real\n"
    "time through the key-lighting agent, one input event for the whole piece, and shows the\n"
    "keys as the agent lights them.\n"
    "\n"
    KGHOST_LAYOUT_OPTIONS_HELP
    "  --speed X              play X times as fast (default 1)\n"
    "  --fast                 no waiting: as fast as the host can go\n"
    "  --frames FILE          every LED blob with its host time, as CSV\n"
    "  --svg FILE             a piano roll of the LED matrix over time\n"
    KGHOST_OUTPUT_OPTIONS_HELP
    KGHOST_LED_OPTIONS_HELP
    "\n"
    "Every output file is created before the piece plays; none may be FILE.mid or another\n"
    "existing MIDI file. A damaged file plays as far as it can be read, with a warning on\n"
    "standard error for each defect. Ctrl-C stops early and still prints the summary. Exit\n"
    "status 2: bad usage, or a file that cannot be read or written (standard output included);\n"
    "1: LED frames for --frames or --svg were lost, which the files then miss (in real time:\n"
    "they came faster than they could be taken; a lower --speed, or --fast, keeps them all),\n"
    "or an LED output could not send every frame (the summary says how many it sent). An --out\n"
    "output that cannot be set up (an unknown host, a serial device that does not open, no\n"
    "such MIDI port) is bad usage; no MIDI system at all for a midi: output is status 1.\n";

struct play_args_t {
    agent_options_t agent;
    led_args_t leds;
    std::optional<std::string> file;
    std::optional<std::string> frames_path;
    std::optional<std::string> svg_path;
};

play_args_t parse_args(int argc, char** argv)
{
    play_args_t args;
    khost_play::player_config_t& config = args.agent.config;
    for (int i = 0; i < argc; ++i) {
        if (parse_agent_option(argc, argv, i, args.agent) || parse_led_option(argc, argv, i, args.leds))
            continue;
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw usage_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--speed") {
            const std::string v(value());
            char* end = nullptr;
            const double speed = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(speed >= 0.01 && speed <= 1000))
                throw usage_error("--speed must be a number from 0.01 to 1000, not '" + v + "'");
            config.speed = speed;
        } else if (arg == "--fast") {
            config.fast = true;
        } else if (arg == "--frames") {
            args.frames_path = std::string(value());
        } else if (arg == "--svg") {
            args.svg_path = std::string(value());
        } else if (arg.starts_with("-") && arg != "-") {
            throw usage_error("unknown option " + std::string(arg) + " (keyglow-host play --help lists them)");
        } else if (args.file) {
            throw usage_error("play takes one FILE");
        } else {
            args.file = std::string(arg);
        }
    }
    return args;
}

// The output files of a run, in the order of create_output_files.
enum output_index_t : std::size_t { log_output, frames_output, svg_output };

int run_play(int argc, char** argv)
{
    if (argc == 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::fputs(play_help, stdout);
        return 0;
    }
    play_args_t args;
    kg_play::midi_sequence_t piece;
    run_sinks_t sinks;
    std::vector<kg_frames::output_file_t> files;
    try {
        args = parse_args(argc, argv);
        if (args.file) {
            piece = kg_play::load_midi_file(*args.file);
            for (const std::string& warning : piece.warnings)
                std::fprintf(stderr, "keyglow-host: play: warning: %s\n", warning.c_str());
        } else {
            kg_play::demo_piece_t demo = kg_play::make_demo_piece();
            piece = std::move(demo.sequence);
            if (!args.agent.scale_given)
                args.agent.config.scale = std::move(demo.scale);
        }
        add_led_outputs(sinks, args.leds, args.agent.config.keys, args.agent.config.lowest_note);
        std::vector<std::string> inputs;
        if (args.file)
            inputs.push_back(*args.file);
        files = kg_frames::create_output_files({args.agent.log_path.value_or(""), args.frames_path.value_or(""),
                                                args.svg_path.value_or("")},
                                               inputs);
    } catch (const kg_frames::output_setup_error& e) {
        std::fprintf(stderr, "keyglow-host: play: %s\n", e.what());
        return e.status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyglow-host: play: %s\n", e.what());
        return 2;
    }
    if (!args.file && (args.agent.log_path || args.frames_path || args.svg_path || !args.leds.options.outputs.empty()))
        std::fprintf(stderr, "keyglow-host: play: no FILE given: playing the demo piece\n");
    khost_play::player_config_t& config = args.agent.config;
    config.log_file = files[log_output].get();
    if (!args.agent.quiet && !config.fast)
        sinks.add(
            std::make_unique<kg_frames::terminal_view_t>(false, config.lowest_note, config.keys, args.leds.palette));
    if (files[frames_output].get())
        sinks.add(std::make_unique<kg_frames::frames_file_t>(std::move(files[frames_output]), config.keys));
    if (files[svg_output].get()) {
        kg_frames::svg_roll_options_t options;
        options.lowest_note = config.lowest_note;
        options.title = args.file ? *args.file : "demo piece";
        options.palette = args.leds.palette;
        sinks.add(std::make_unique<kg_frames::svg_file_t>(std::move(files[svg_output]), std::move(options)));
    }
    config.keep_frames = khost_play::sinks_want_every_frame(sinks.sinks());

    khost_play::session_result_t result;
    {
        khost_play::player_t player(config, piece);
        result = khost_play::run_session(player, sinks.sinks(), nullptr, {}, kg_frames::show_cursor_after_signal);
    }

    int status = 0;
    auto fail = [&status](const std::string& message) { kg_frames::report_output_failure("play", message, status); };
    fail(files[log_output].close());
    status = std::max(status, khost_play::report_outcomes("play", result));
    if (config.keep_frames && result.stats.frames_dropped != 0) {
        // In real time the consumer side fell behind; as fast as possible only memory can run out.
        const char* why = config.fast ? "found no memory"
                                      : "came faster than they could be taken (a lower --speed, or --fast, keeps "
                                        "them all)";
        std::fprintf(stderr, "keyglow-host: play: %llu of %llu LED frames %s and are missing from the output files\n",
                     static_cast<unsigned long long>(result.stats.frames_dropped),
                     static_cast<unsigned long long>(result.stats.blobs), why);
        if (status == 0)
            status = 1;
    }
    std::printf("played: %s%s\n", args.file ? args.file->c_str() : "demo piece",
                result.interrupted ? " (interrupted)" : "");
    khost_play::print_summary(result);
    fail(kg_frames::close_standard_output());
    return status;
}

} // namespace

const subcommand_t play_subcommand = {"play", "play a MIDI file (or the demo piece) through the agent",
                                      run_play};

} // namespace kghost

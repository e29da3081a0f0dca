// `keyglow-host play [FILE.mid]`: plays a MIDI file, or the embedded demo piece, through the
// agent on the real-time host, with a live keyboard view, and prints a summary.
#include "host/app/subcommands.h"
#include "host/play/demo_piece.h"
#include "host/play/frames_csv.h"
#include "host/play/keyboard_view.h"
#include "host/play/midi_file.h"
#include "host/play/svg_roll.h"
#include "host/player/player.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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
    "  --keys N               number of keys (default 88)\n"
    "  --lowest NOTE          MIDI note of key 1 (default 21)\n"
    "  --channel-color CH=C   colour code C for MIDI channel CH, 1 to 16 (repeatable;\n"
    "                         default: channel n gets ((n-1) mod 3) + 1)\n"
    "  --transpose N          semitones\n"
    "  --scale NOTES          direct notes: MIDI notes separated by commas, each optionally\n"
    "                         =COLOUR (default colour 4), e.g. 60,64=2,67\n"
    "  --speed X              play X times as fast (default 1)\n"
    "  --fast                 no waiting: as fast as the host can go\n"
    "  --frames FILE          every LED blob with its host time, as CSV\n"
    "  --svg FILE             a piano roll of the LED matrix over time\n"
    "  --log FILE             the agent's log lines (default: counted and discarded)\n"
    "  --quiet                no live view\n";

class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
T parse_number(std::string_view text, T min, T max, const char* what)
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw usage_error(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

struct play_args_t {
    khost_play::player_config_t config;
    std::optional<std::string> file;
    std::optional<std::string> frames_path;
    std::optional<std::string> svg_path;
    std::optional<std::string> log_path;
    bool scale_given = false;
    bool quiet = false;
};

std::vector<kg_play::scale_note_t> parse_scale(std::string_view text)
{
    std::vector<kg_play::scale_note_t> scale;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        kg_play::scale_note_t n;
        n.colour = kg_play::demo_scale_colour;
        if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
            n.colour = parse_number<std::uint8_t>(item.substr(eq + 1), 1, 255, "a scale colour");
            item = item.substr(0, eq);
        }
        n.note = parse_number<std::uint8_t>(item, 0, 127, "a scale note");
        scale.push_back(n);
    }
    return scale;
}

play_args_t parse_args(int argc, char** argv)
{
    play_args_t args;
    args.config.channel_colour = khost_play::default_channel_colours();
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw usage_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--keys") {
            args.config.keys = parse_number<unsigned>(value(), 1, 65536, "--keys");
        } else if (arg == "--lowest") {
            args.config.lowest_note = parse_number<unsigned>(value(), 0, 127, "--lowest");
        } else if (arg == "--channel-color") {
            const std::string_view v = value();
            const std::size_t eq = v.find('=');
            if (eq == std::string_view::npos)
                throw usage_error("--channel-color takes CH=COLOUR, not '" + std::string(v) + "'");
            const unsigned ch = parse_number<unsigned>(v.substr(0, eq), 1, 16, "a channel");
            args.config.channel_colour[ch] = parse_number<unsigned>(v.substr(eq + 1), 0, 255, "a colour");
        } else if (arg == "--transpose") {
            args.config.transpose = parse_number<int>(value(), -127, 127, "--transpose");
        } else if (arg == "--scale") {
            args.config.scale = parse_scale(value());
            args.scale_given = true;
        } else if (arg == "--speed") {
            const std::string v(value());
            char* end = nullptr;
            const double speed = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(speed >= 0.01 && speed <= 1000))
                throw usage_error("--speed must be a number from 0.01 to 1000, not '" + v + "'");
            args.config.speed = speed;
        } else if (arg == "--fast") {
            args.config.fast = true;
        } else if (arg == "--frames") {
            args.frames_path = std::string(value());
        } else if (arg == "--svg") {
            args.svg_path = std::string(value());
        } else if (arg == "--log") {
            args.log_path = std::string(value());
        } else if (arg == "--quiet") {
            args.quiet = true;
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

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// The live view: a keyboard on a terminal, redrawn at most 30 times a second; a summary line
// every second elsewhere. Runs on the main thread, never on the fast thread.
class view_t {
public:
    view_t(bool quiet, unsigned lowest, std::size_t keys) : lowest_(lowest), matrix_(keys, 0)
    {
        terminal_ = !quiet && isatty(STDOUT_FILENO);
        lines_ = !quiet && !terminal_;
        const char* colorterm = std::getenv("COLORTERM");
        truecolor_ = colorterm && (std::strstr(colorterm, "truecolor") || std::strstr(colorterm, "24bit"));
        if (terminal_)
            std::fputs("\x1b[?25l", stdout); // hide the cursor while drawing
    }
    ~view_t() { close(); }

    void show(const std::vector<kg_play::led_frame_t>& frames, std::uint64_t elapsed, std::uint64_t total, bool force)
    {
        if (!frames.empty())
            matrix_ = frames.back().matrix;
        const auto now = std::chrono::steady_clock::now();
        if (terminal_ && (force || now - last_ >= std::chrono::milliseconds(33))) {
            if (drawn_)
                std::fputs("\x1b[3F", stdout); // back to the first of the three lines
            const auto mode = truecolor_ ? kg_play::colour_mode_t::truecolor : kg_play::colour_mode_t::xterm256;
            std::fputs(kg_play::render_keyboard(matrix_, lowest_, elapsed, total, mode).c_str(), stdout);
            std::fflush(stdout);
            drawn_ = true;
            last_ = now;
        } else if (lines_ && (force || now - last_ >= std::chrono::seconds(1))) {
            std::printf("%s\n", kg_play::render_summary_line(matrix_, lowest_, elapsed, total).c_str());
            std::fflush(stdout);
            last_ = now;
        }
    }

    void close()
    {
        if (terminal_) {
            std::fputs("\x1b[?25h", stdout);
            std::fflush(stdout);
            terminal_ = false;
        }
    }

private:
    unsigned lowest_;
    std::vector<std::uint8_t> matrix_;
    bool terminal_ = false;
    bool lines_ = false;
    bool truecolor_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

void write_outputs(const play_args_t& args, const std::vector<kg_play::led_frame_t>& frames, std::uint64_t start,
                   std::uint64_t end)
{
    if (args.frames_path) {
        std::ofstream out(*args.frames_path);
        kg_play::write_frames_csv(out, args.config.keys, frames);
        if (!out.flush())
            throw std::runtime_error(*args.frames_path + ": cannot write");
    }
    if (args.svg_path) {
        kg_play::svg_roll_options_t options;
        options.lowest_note = args.config.lowest_note;
        options.start_us = start;
        options.title = args.file ? *args.file : "demo piece";
        std::ofstream out(*args.svg_path);
        out << kg_play::render_svg_roll(frames, end, options);
        if (!out.flush())
            throw std::runtime_error(*args.svg_path + ": cannot write");
    }
}

int run_play(int argc, char** argv)
{
    play_args_t args;
    kg_play::midi_sequence_t piece;
    std::FILE* log_file = nullptr;
    try {
        args = parse_args(argc, argv);
        if (args.file) {
            piece = kg_play::load_midi_file(*args.file);
        } else {
            kg_play::demo_piece_t demo = kg_play::make_demo_piece();
            piece = std::move(demo.sequence);
            if (!args.scale_given)
                args.config.scale = std::move(demo.scale);
        }
        if (args.log_path) {
            log_file = std::fopen(args.log_path->c_str(), "w");
            if (!log_file)
                throw usage_error(*args.log_path + ": " + std::strerror(errno));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyglow-host: play: %s\n", e.what());
        return 2;
    }
    args.config.log_file = log_file;

    const auto wall_start = std::chrono::steady_clock::now();
    std::signal(SIGINT, on_interrupt);
    std::vector<kg_play::led_frame_t> frames;
    std::vector<kg_play::led_frame_t> batch;
    const bool keep_frames = args.frames_path || args.svg_path;
    khost_play::player_stats_t stats;
    std::uint64_t start = 0;
    bool interrupted = false;
    {
        view_t view(args.quiet || args.config.fast, args.config.lowest_note, args.config.keys);
        khost_play::player_t player(args.config, piece);
        player.start();
        while (!player.finished()) {
            if (g_interrupted && !interrupted) {
                interrupted = true;
                player.stop_early();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            player.take_frames(batch);
            view.show(batch, player.elapsed_us(), player.total_us(), false);
            if (keep_frames)
                frames.insert(frames.end(), batch.begin(), batch.end());
            batch.clear();
        }
        player.take_frames(batch);
        view.show(batch, player.elapsed_us(), player.total_us(), true);
        if (keep_frames)
            frames.insert(frames.end(), batch.begin(), batch.end());
        view.close();
        start = player.start_host_time();
        stats = player.finish();
    }
    std::signal(SIGINT, SIG_DFL);
    if (log_file)
        std::fclose(log_file);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    int status = 0;
    try {
        write_outputs(args, frames, start, start + piece.duration_us);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyglow-host: play: %s\n", e.what());
        status = 2;
    }
    std::printf("played: %s%s\n", args.file ? args.file->c_str() : "demo piece", interrupted ? " (interrupted)" : "");
    std::printf("MIDI messages delivered: %llu\n", static_cast<unsigned long long>(stats.messages_delivered));
    std::printf("blobs received: %llu\n", static_cast<unsigned long long>(stats.blobs));
    std::printf("notes still sounding: %llu\n", static_cast<unsigned long long>(stats.notes_sounding));
    std::printf("log lines: %llu\n", static_cast<unsigned long long>(stats.log_lines));
    std::printf("log lines dropped: %llu\n", static_cast<unsigned long long>(stats.log_lines_dropped));
    if (stats.frames_dropped)
        std::printf("frames dropped by the view: %llu\n", static_cast<unsigned long long>(stats.frames_dropped));
    std::printf("wall time: %.3f s\n", wall);
    return status;
}

} // namespace

const subcommand_t play_subcommand = {"play", "play a MIDI file (or the demo piece) through the agent", play_help,
                                      run_play};

} // namespace kghost

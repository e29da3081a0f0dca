// `keyglow-host live [--port NAME|NUMBER] [--list]`: MIDI input from a port through the agent on
// the real-time host, with the live keyboard view, until Ctrl-C; then a summary, and what was
// played as --frames, --svg and --record files.
#include "host/app/led_options.h"
#include "host/app/play_options.h"
#include "host/app/run_checks.h"
#include "host/app/subcommands.h"
#include "host/app/web_options.h"
#include "host/frames/frames_file.h"
#include "host/frames/output_file.h"
#include "host/frames/svg_file.h"
#include "host/frames/terminal_view.h"
#include "host/live/midi_port.h"
#include "host/midi/recording.h"
#include "host/session/midi_inbox.h"
#include "host/session/player.h"
#include "host/session/player_session.h"
#include "host/setup/colour_names.h"
#include "host/setup/setup_frames.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kg_app {
namespace {

const char live_description[] =
    "Plays what arrives at a MIDI input port in real time through the key-lighting agent, one\n"
    "input event from start to Ctrl-C, and shows the keys as the agent lights them, with a legend\n"
    "of what each colour stands for; --record keeps what was played as a MIDI file.";

const char live_footer[] =
    "Every output file is created before anything plays; none may be an existing MIDI file.\n"
    "Ctrl-C stops, prints the summary, writes the files and exits with status 130. Exit status 1:\n"
    "no MIDI system, no such port, or a port that cannot be opened, or an LED output that could\n"
    "not send every frame, or frames or recorded messages were lost; 2: bad usage, an output that\n"
    "cannot be written (standard output included), or an --out output that cannot be set up (an\n"
    "unknown host, a serial device that does not open, no such MIDI port). NO_COLOR (set and not\n"
    "empty) or TERM=dumb: a line a second instead of the keyboard.";

// Input queue from the port's thread to the fast thread: far more than arrives in a tick.
constexpr std::size_t inbox_capacity = 4096;

std::string port_label(const kg_live::midi_port_t& port) { return "'" + port.name + "' (" + port.system + ")"; }

// Effects: prints the input ports, then the output ports that key lights can go to (--out
// midi:PORT), each numbered from 0. Returns: the exit status: 1 when there is no port at all.
int list_ports(const kg_live::port_scan_t& inputs)
{
    const kg_live::port_scan_t outputs = kg_live::scan_output_ports();
    if (inputs.ports.empty() && outputs.ports.empty()) {
        try {
            kg_live::select_input_port(inputs, ""); // says why there is nothing to list
        } catch (const kg_live::midi_port_error& e) {
            report_error("live", e.what());
        }
        return 1;
    }
    for (std::size_t i = 0; i < inputs.ports.size(); ++i)
        std::printf("%zu: %s\n", i, port_label(inputs.ports[i]).c_str());
    if (!outputs.ports.empty()) {
        std::printf("output ports, for --out midi:NUMBER or midi:NAME:\n");
        for (std::size_t i = 0; i < outputs.ports.size(); ++i)
            std::printf("%zu: %s\n", i, port_label(outputs.ports[i]).c_str());
    }
    const std::string failure = kg_frames::close_standard_output();
    if (failure.empty())
        return 0;
    report_error("live", failure);
    return 2;
}

// The output files of a run, in the order of create_output_files.
enum output_index_t : std::size_t { log_output, frames_output, svg_output, record_output };

// A --frames file that says once when it passes large_frames_bytes (live cannot tell before).
class watched_frames_file_t final : public kg_frames::frame_sink_t {
public:
    watched_frames_file_t(kg_frames::output_file_t file, unsigned keys)
        : path_(file.path()), keys_(keys), file_(std::move(file), keys)
    {
    }
    bool wants_every_frame() const noexcept override { return true; }
    void start() override { file_.start(); }
    void frame(const kg_frames::led_frame_t& frame) override
    {
        file_.frame(frame);
        if (!warned_ && frames_file_bytes(++frames_, keys_) > large_frames_bytes) {
            warned_ = true;
            report_warning("live", "--frames " + path_ + " has passed " + std::to_string(large_frames_bytes >> 20) +
                                       " MB (" + std::to_string(frames_) + " frames of " + std::to_string(keys_) +
                                       " keys); fewer --keys, or --svg alone, keep it smaller");
        }
    }
    void poll(const kg_frames::run_status_t& status) override { file_.poll(status); }
    void finish(const kg_frames::run_end_t& end) override { file_.finish(end); }
    kg_frames::sink_outcome_t outcome() const override { return file_.outcome(); }

private:
    std::string path_;
    unsigned keys_;
    kg_frames::frames_file_t file_;
    std::uint64_t frames_ = 0;
    bool warned_ = false;
};

int run_live(int argc, char** argv)
{
    command_line_t cli("live", "[OPTIONS]", live_description, live_footer);
    CLI::App& app = cli.app();
    setup_options_t setup_options(cli);
    run_options_t run;
    const std::string input = "Input and recording (the set-up file's [live] table may give these too)";
    run.add_flag(app, "list", "list the MIDI input ports, numbered from 0, then the output ports\nfor --out midi:PORT, and exit", input);
    run.add_value(app, "port", "NAME|NUMBER",
                  "the port: its number in --list, its name, or a part of its\n"
                  "name that names one port (default: the first port)",
                  input);
    run.add_value(app, "record", "FILE.mid", "what was played, with its timing, as a MIDI file (format 1)", input);
    run.add_value(app, "frames", "FILE", "every LED blob with its host time, as CSV", input);
    run.add_value(app, "svg", "FILE", "a piano roll of the LED matrix over the time played", input);
    run.add_value(app, "svg-height", "PX",
                  "the piano roll's most height, 100 to 30000 (default 4000): a\n"
                  "longer session is drawn at fewer pixels a second",
                  input);
    run.add_value(app, "log", "FILE", "the agent's log lines (default: counted and discarded)", input);
    run.add_flag(app, "quiet", "no live view", input);
    run_web_t::add_options(run, app, "Web page (the set-up file's [live] table may give these too)");
    std::string file;
    app.add_option("FILE", file)->group(""); // only to say that live takes none
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;
    if (!file.empty()) {
        report_error("live", "takes no FILE; it plays a MIDI input port (keyglow-host play plays files)");
        return 2;
    }

    run_setup_t setup_run;
    std::string port_selector, frames_path, svg_path, record_path, log_path;
    unsigned svg_height = kg_frames::svg_default_max_height;
    try {
        setup_run = setup_options.resolve("live", {"play"});
        if (const kg_setup::doc_value_t* table = setup_run.file.member("live"))
            run.take_table(*table, setup_run.config_path, "live");
        for (auto [name, text] : {std::pair{"port", &port_selector}, std::pair{"frames", &frames_path},
                                  std::pair{"svg", &svg_path}, std::pair{"record", &record_path},
                                  std::pair{"log", &log_path}})
            if (const run_value_t* v = run.value(name))
                *text = v->text;
        if (const run_value_t* v = run.value("svg-height"))
            svg_height = parse_number<unsigned>(v->text, 100, 30000, v->label);
    } catch (const kg_setup::setup_error& e) {
        report_error("live", e.what());
        return 2;
    } catch (const usage_error& e) {
        report_error("live", e.what());
        return 2;
    }
    const kg_setup::setup_t& setup = setup_run.setup;
    const bool quiet = run.flag("quiet");

    const kg_live::port_scan_t scan = kg_live::scan_input_ports();
    if (run.flag("list"))
        return list_ports(scan);

    kg_session::midi_inbox_t inbox(inbox_capacity);
    std::optional<kg_live::midi_input_t> port_input;
    kg_live::midi_port_t port;
    try {
        port = kg_live::select_input_port(scan, port_selector);
        port_input.emplace(port, inbox);
    } catch (const kg_live::midi_port_error& e) {
        report_error("live", e.what());
        return 1;
    }
    run_sinks_t sinks;
    run_web_t web;
    std::vector<kg_frames::output_file_t> files;
    try {
        add_led_outputs(sinks, setup);
        web.set_up(run, setup_run, sinks, {port_label(port), true, ""});
        std::vector<std::string> inputs;
        if (!setup_run.config_path.empty())
            inputs.push_back(setup_run.config_path);
        files = kg_frames::create_output_files({log_path, frames_path, svg_path, record_path}, inputs);
    } catch (const kg_leds::output_setup_error& e) {
        report_error("live", e.what());
        return e.status();
    } catch (const kg_frames::output_error& e) {
        report_error("live", e.what());
        return 2;
    } catch (const usage_error& e) {
        report_error("live", e.what());
        return 2;
    }

    kg_session::player_config_t config;
    config.setup = setup;
    config.log_file = files[log_output].get();
    config.record = files[record_output].get() != nullptr;
    const kg_colour::palette_t palette = kg_setup::palette_of(setup);
    const std::vector<kg_colour::legend_entry_t> legend = kg_setup::legend_of(setup);
    if (!quiet) {
        std::printf("live: %s; Ctrl-C stops\n", port_label(port).c_str());
        std::fflush(stdout);
        sinks.add(make_terminal_view("live", true, setup, palette, legend));
    }
    if (files[frames_output].get())
        sinks.add(std::make_unique<watched_frames_file_t>(std::move(files[frames_output]), setup.keys));
    if (files[svg_output].get())
        sinks.add(std::make_unique<kg_frames::svg_file_t>(
            std::move(files[svg_output]), svg_options(setup, palette, legend, "live: " + port.name, nullptr, 1.0,
                                                      svg_height)));
    config.keep_frames = kg_session::sinks_want_every_frame(sinks.sinks());

    // The port closes before the player stops, so nothing arrives that is not fed.
    std::uint64_t port_errors = 0;
    auto close_port = [&] {
        if (port_input)
            port_errors = port_input->errors();
        port_input.reset();
    };
    kg_session::session_result_t result;
    {
        kg_session::player_t player(config, inbox);
        const run_web_t::serving_t serving = web.serve(player);
        result =
            kg_session::run_session(player, sinks.sinks(), &inbox, close_port, kg_frames::show_cursor_after_signal);
    }
    const std::uint64_t played_us = result.end_host_time - result.start_host_time;
    close_port();
    int status = 0;
    auto fail = [&status](const std::string& message) { kg_frames::report_output_failure("live", message, status); };
    fail(files[log_output].close());
    if (kg_frames::output_file_t& record = files[record_output]; record.get()) {
        const std::vector<std::uint8_t> bytes = kg_midi::recording_midi_bytes(result.recording, played_us);
        record.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        fail(record.close());
    }
    status = std::max(status, kg_session::report_outcomes("live", result));
    if (result.stats.recorded_dropped != 0) {
        report_error("live", std::to_string(result.stats.recorded_dropped) + " MIDI messages are missing from " +
                                 record_path + " (the recording could not keep up, or is full)");
        status = std::max(status, 1);
    }

    std::printf("played: live input from %s%s\n", port_label(port).c_str(), result.interrupted ? " (interrupted)" : "");
    std::printf("MIDI messages received: %llu\n", static_cast<unsigned long long>(inbox.received()));
    if (inbox.dropped())
        std::printf("MIDI messages dropped (input queue full): %llu\n", static_cast<unsigned long long>(inbox.dropped()));
    if (inbox.skipped())
        std::printf("MIDI messages left out (longer than 3 bytes): %llu\n",
                    static_cast<unsigned long long>(inbox.skipped()));
    if (port_errors)
        std::printf("MIDI port errors: %llu\n", static_cast<unsigned long long>(port_errors));
    if (config.record)
        std::printf("MIDI messages recorded: %zu\n", result.recording.size());
    kg_session::print_summary(result);
    fail(kg_frames::close_standard_output());
    return result.interrupted ? 130 : status;
}

} // namespace

const subcommand_t live_subcommand = {"live", "play a MIDI input port through the agent until Ctrl-C", run_live};

} // namespace kg_app

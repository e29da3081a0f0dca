// `keyglow-host live [--port NAME|NUMBER] [--list]`: MIDI input from a port through the agent on
// the real-time host, with the live keyboard view, until Ctrl-C; then a summary.
#include "host/app/led_options.h"
#include "host/app/play_options.h"
#include "host/app/subcommands.h"
#include "host/frames/output_file.h"
#include "host/frames/terminal_view.h"
#include "host/live/midi_port.h"
#include "host/session/midi_inbox.h"
#include "host/session/player.h"
#include "host/session/player_session.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kghost {
namespace {

const char live_help[] =
    "usage: keyglow-host live [OPTIONS]\n"
    "\n"
    "Plays what arrives at a MIDI input port in real time through the key-lighting agent, one\n"
    "input event from start to Ctrl-C, and shows the keys as the agent lights them.\n"
    "\n"
    "  --list                 list the MIDI input ports, numbered from 0, then the output\n"
    "                         ports for --out midi:PORT, and exit\n"
    "  --port NAME|NUMBER     the port: its number in --list, its name, or a part of its name\n"
    "                         that names one port (default: the first port)\n"
    KGHOST_LAYOUT_OPTIONS_HELP
    KGHOST_OUTPUT_OPTIONS_HELP
    KGHOST_LED_OPTIONS_HELP
    "\n"
    "Ctrl-C stops and prints the summary. Exit status 1: no MIDI system, no such port, or a\n"
    "port that cannot be opened, or an LED output that could not send every frame; 2: bad\n"
    "usage, an output that cannot be written (standard output included), or an --out output\n"
    "that cannot be set up (an unknown host, a serial device that does not open, no such MIDI\n"
    "port).\n";

// Input queue from the port's thread to the fast thread: far more than arrives in a tick.
constexpr std::size_t inbox_capacity = 4096;

struct live_args_t {
    agent_options_t agent;
    led_args_t leds;
    std::string port;
    bool list = false;
};

live_args_t parse_args(int argc, char** argv)
{
    live_args_t args;
    for (int i = 0; i < argc; ++i) {
        if (parse_agent_option(argc, argv, i, args.agent) || parse_led_option(argc, argv, i, args.leds))
            continue;
        const std::string_view arg = argv[i];
        if (arg == "--port") {
            if (i + 1 >= argc)
                throw usage_error("--port needs a value");
            args.port = argv[++i];
        } else if (arg == "--list") {
            args.list = true;
        } else if (arg.starts_with("-")) {
            throw usage_error("unknown option " + std::string(arg) + " (keyglow-host live --help lists them)");
        } else {
            throw usage_error("live takes no FILE; it plays a MIDI input port (keyglow-host play plays files)");
        }
    }
    return args;
}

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
            std::fprintf(stderr, "keyglow-host: live: %s\n", e.what());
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
    std::fprintf(stderr, "keyglow-host: live: %s\n", failure.c_str());
    return 2;
}

int run_live(int argc, char** argv)
{
    if (argc == 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::fputs(live_help, stdout);
        return 0;
    }
    live_args_t args;
    try {
        args = parse_args(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyglow-host: live: %s\n", e.what());
        return 2;
    }
    const kg_live::port_scan_t scan = kg_live::scan_input_ports();
    if (args.list)
        return list_ports(scan);

    khost_play::midi_inbox_t inbox(inbox_capacity);
    std::optional<kg_live::midi_input_t> input;
    kg_live::midi_port_t port;
    try {
        port = kg_live::select_input_port(scan, args.port);
        input.emplace(port, inbox);
    } catch (const kg_live::midi_port_error& e) {
        std::fprintf(stderr, "keyglow-host: live: %s\n", e.what());
        return 1;
    }
    khost_play::player_config_t& config = args.agent.config;
    run_sinks_t sinks;
    std::vector<kg_frames::output_file_t> files;
    try {
        add_led_outputs(sinks, args.leds, config.keys, config.lowest_note);
        files = kg_frames::create_output_files({args.agent.log_path.value_or("")}, {});
    } catch (const kg_frames::output_setup_error& e) {
        std::fprintf(stderr, "keyglow-host: live: %s\n", e.what());
        return e.status();
    } catch (const kg_frames::output_error& e) {
        std::fprintf(stderr, "keyglow-host: live: %s\n", e.what());
        return 2;
    }
    kg_frames::output_file_t& log = files.front();
    config.log_file = log.get();

    if (!args.agent.quiet) {
        std::printf("live: %s; Ctrl-C stops\n", port_label(port).c_str());
        std::fflush(stdout);
    }
    // The port closes before the player stops, so nothing arrives that is not fed.
    std::uint64_t port_errors = 0;
    auto close_port = [&] {
        if (input)
            port_errors = input->errors();
        input.reset();
    };
    if (!args.agent.quiet)
        sinks.add(
            std::make_unique<kg_frames::terminal_view_t>(true, config.lowest_note, config.keys, args.leds.palette));
    khost_play::session_result_t result;
    {
        khost_play::player_t player(config, inbox);
        result =
            khost_play::run_session(player, sinks.sinks(), &inbox, close_port, kg_frames::show_cursor_after_signal);
    }
    close_port();
    int status = 0;
    auto fail = [&status](const std::string& message) { kg_frames::report_output_failure("live", message, status); };
    fail(log.close());
    status = std::max(status, khost_play::report_outcomes("live", result));

    std::printf("played: live input from %s\n", port_label(port).c_str());
    std::printf("MIDI messages received: %llu\n", static_cast<unsigned long long>(inbox.received()));
    if (inbox.dropped())
        std::printf("MIDI messages dropped (input queue full): %llu\n", static_cast<unsigned long long>(inbox.dropped()));
    if (inbox.skipped())
        std::printf("MIDI messages left out (longer than 3 bytes): %llu\n",
                    static_cast<unsigned long long>(inbox.skipped()));
    if (port_errors)
        std::printf("MIDI port errors: %llu\n", static_cast<unsigned long long>(port_errors));
    khost_play::print_summary(result);
    fail(kg_frames::close_standard_output());
    return status;
}

} // namespace

const subcommand_t live_subcommand = {"live", "play a MIDI input port through the agent until Ctrl-C",
                                      run_live};

} // namespace kghost

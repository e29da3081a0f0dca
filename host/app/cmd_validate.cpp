// `keyglow-host validate [--seconds N] [--seed S]`: the agent on the threaded host under load
// and faults, then a check of its state and of the allocator (host/validate/vld_run.h).
#include "host/app/subcommands.h"
#include "host/validate/vld_run.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace kghost {
namespace {

const char validate_help[] =
    "usage: keyglow-host validate [--seconds N] [--seed S]\n"
    "\n"
    "Runs the key-lighting agent on the real-time host for N seconds (default 60) while 8\n"
    "threads call its twelve setters with random values, 2 threads open, replace and close\n"
    "input wires and feed them random MIDI (also short, empty and non-blob data), the agent is\n"
    "destroyed and rebuilt every few seconds, and short-lived agents are opened and closed\n"
    "(N/60 x 1,000 agent and N/60 x 10,000 wire open/close cycles). Then it sets a known state,\n"
    "plays a chord and compares the LED matrix with the one it works out itself, and checks that\n"
    "the non-blocking allocator's blocks in use are back where they started. Prints what it did;\n"
    "exit status 1 on any failure, 2 on bad usage. S (default: random) makes a run repeatable\n"
    "as far as the threads' interleaving allows.\n";

template <class T>
bool parse(std::string_view text, T min, T max, T& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

int run_validate(int argc, char** argv)
{
    kgvalidate::options_t options;
    options.seed = std::random_device()();
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--seconds" || arg == "--seed") && i + 1 >= argc) {
            std::fprintf(stderr, "keyglow-host: validate: %s needs a value\n", argv[i]);
            return 2;
        }
        if (arg == "--seconds") {
            if (!parse<unsigned>(argv[++i], 1, 86400, options.seconds)) {
                std::fprintf(stderr, "keyglow-host: validate: --seconds must be a number from 1 to 86400, not '%s'\n",
                             argv[i]);
                return 2;
            }
        } else if (arg == "--seed") {
            if (!parse<std::uint64_t>(argv[++i], 0, UINT64_MAX, options.seed)) {
                std::fprintf(stderr, "keyglow-host: validate: --seed must be an unsigned 64-bit number, not '%s'\n",
                             argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "keyglow-host: validate: unknown argument '%s'\n%s", argv[i], validate_help);
            return 2;
        }
    }
    return kgvalidate::run_validation(options, stdout);
}

} // namespace

const subcommand_t validate_subcommand = {"validate", "run the agent under load and faults, then check its state",
                                          validate_help, run_validate};

} // namespace kghost

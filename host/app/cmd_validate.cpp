// `keyglow-host validate [--seconds N] [--seed S]`: the agent on the threaded host under load
// and faults, then a check of its state and of the allocator (host/validate/vld_run.h).
#include "host/app/cli.h"
#include "host/app/subcommands.h"
#include "host/validate/vld_run.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace kg_app {
namespace {

const char validate_description[] =
    "Runs the key-lighting agent on the real-time host for N seconds while 8 threads call its\n"
    "twelve setters with random values, 2 threads open, replace and close input wires and feed\n"
    "them random MIDI (also short, empty and non-blob data), the agent is destroyed and rebuilt\n"
    "every few seconds, and short-lived agents are opened and closed (N/60 x 1,000 agent and\n"
    "N/60 x 10,000 wire open/close cycles). Then it sets a known state, plays a chord and\n"
    "compares the LED matrix with the one it works out itself, and checks that the non-blocking\n"
    "allocator's blocks in use are back where they started. Prints what it did.";

const char validate_footer[] = "Exit status 1 on any failure, 2 on bad usage.";

int run_validate(int argc, char** argv)
{
    command_line_t cli("validate", "[--seconds N] [--seed S]", validate_description, validate_footer);
    // Kept as text so that an empty string can mean not given; the numbers are parsed after the
    // command line, where a range error can name its option.
    std::string seconds, seed;
    CLI::App& app = cli.app();
    app.add_option("--seconds", seconds, "how long the load runs, 1 to 86400 s (default 60)")
        ->type_name("N")
        ->group("Options");
    app.add_option("--seed", seed,
                   "the seed of the random calls and data, 0 to 2^64-1 (default: random); a seed\n"
                   "makes a run repeatable as far as the threads' interleaving allows")
        ->type_name("S")
        ->group("Options");
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;
    kg_validate::options_t options;
    try {
        // Without --seconds the default in options_t stands. Both ends of the range are accepted,
        // so 1 and 86400 are valid and 0 is not.
        if (!seconds.empty())
            options.seconds = parse_number<unsigned>(seconds, 1, 86400, "--seconds");
        // Absence is judged by the text, not the number, so --seed 0 is a real seed. A random seed
        // comes from one call to random_device, which yields an unsigned int, while a given one
        // may use all 64 bits.
        options.seed = seed.empty() ? std::random_device()() : parse_number<std::uint64_t>(seed, 0, UINT64_MAX, "--seed");
    } catch (const usage_error& e) {
        // A usage error is reported and ended here, so it does not travel on to run_guarded; the
        // try block covers only the parsing, not the validation run.
        report_error(cli.name(), e.what());
        return 2;
    }
    // The result of the validation becomes the exit status unchanged, and its report goes to
    // standard output.
    return kg_validate::run_validation(options, stdout);
}

} // namespace

const subcommand_t validate_subcommand = {"validate", "run the agent under load and faults, then check its state",
                                          run_validate};

} // namespace kg_app

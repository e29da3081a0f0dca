/*
 * Runs a subcommand and turns an exception that escapes it into a message and an exit status,
 * using the error's type and, for two types, the status it carries.
 */
#include "host/app/exit_status.h"

#include "host/app/cli.h"
#include "host/leds/led_output.h"
#include "host/live/midi_port.h"
#include "host/run/run_error.h"

namespace kg_app {

int exit_status_of(const std::exception& e) noexcept
{
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, as this
    // noexcept function requires.
    if (const auto* output = dynamic_cast<const kg_leds::output_setup_error*>(&e))
        return output->status();
    if (const auto* run = dynamic_cast<const kg_run::run_error*>(&e))
        return run->status();
    if (dynamic_cast<const kg_live::midi_port_error*>(&e))
        return exit_missing_environment;
    return exit_bad_usage;
}

int run_guarded(const subcommand_t& command, int argc, char** argv)
{
    try {
        return command.run(argc, argv);
    } catch (const std::exception& e) {
        report_error(command.name, e.what());
        return exit_status_of(e);
    }
}

} // namespace kg_app

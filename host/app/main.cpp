// keyglow-host: the embedded host's program. Dispatches to a subcommand of the table below;
// a new subcommand adds its entry there and declares itself in subcommands.h. Every one runs
// through run_guarded, which maps what it throws to the exit status (exit_status.h).
#include "host/app/exit_status.h"
#include "host/app/subcommands.h"
#include "host/frames/output_file.h"
#include "host/text/terminal_text.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

const kg_app::subcommand_t* const subcommands[] = {
    &kg_app::live_subcommand,
    &kg_app::play_subcommand,
    &kg_app::practice_subcommand,
    &kg_app::script_subcommand,
    &kg_app::serve_subcommand,
    &kg_app::validate_subcommand,
};

void print_usage(std::FILE* out)
{
    std::fprintf(out, "usage: keyglow-host COMMAND [ARGS...]\n"
                      "       keyglow-host COMMAND --help\n"
                      "       keyglow-host --version\n"
                      "\n"
                      "Commands:\n");
    for (const kg_app::subcommand_t* cmd : subcommands)
        std::fprintf(out, "  %-10s %s\n", cmd->name, cmd->summary);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    std::string_view word = argv[1];
    if (word == "--help" || word == "-h") {
        print_usage(stdout);
        return 0;
    }
    if (word == "--version") {
        std::fputs("keyglow-host " KEYGLOW_VERSION "\n", stdout);
        const std::string failure = kg_frames::close_standard_output();
        if (!failure.empty()) {
            std::fprintf(stderr, "keyglow-host: %s\n", failure.c_str());
            return 2;
        }
        return 0;
    }
    for (const kg_app::subcommand_t* cmd : subcommands) {
        if (word != cmd->name)
            continue;
        return kg_app::run_guarded(*cmd, argc - 2, argv + 2);
    }
    std::fprintf(stderr, "keyglow-host: unknown command '%s' (keyglow-host --help lists them)\n",
                 kg_text::escaped(word).c_str());
    return 2;
}

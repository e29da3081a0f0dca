// `keyglow-host script FILE|-`: runs one scenario through the scenario runner.
#include "host/app/subcommands.h"
#include "host/script/scn_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kghost {
namespace {

const char script_help[] = "usage: keyglow-host script FILE|-\n"
                           "\n"
                           "Runs the scenario FILE (- reads standard input) on one key-lighting agent in\n"
                           "the embedded host, deterministically: time moves only by `tick`. Prints every\n"
                           "log line, output event, LED blob and event end, one a line, flushed line by\n"
                           "line. A bad line stops the run with `keyglow-host: LINE: MESSAGE` on standard\n"
                           "error and exit status 2.\n";

int run_script(int argc, char** argv)
{
    if (argc != 1) {
        std::fprintf(stderr, "keyglow-host: script takes one FILE or -\n%s", script_help);
        return 2;
    }
    std::string_view path = argv[0];
    std::FILE* in = stdin;
    if (path != "-") {
        in = std::fopen(argv[0], "r");
        if (!in) {
            std::fprintf(stderr, "keyglow-host: %s: %s\n", argv[0], std::strerror(errno));
            return 2;
        }
    }
    kgscript::script_result_t result = kgscript::run_script(in, stdout);
    if (in != stdin)
        std::fclose(in);
    switch (result.status) {
    case kgscript::script_result_t::status_t::ok:
        return 0;
    case kgscript::script_result_t::status_t::bad_line:
        std::fprintf(stderr, "keyglow-host: %lu: %s\n", result.line, result.message.c_str());
        return 2;
    case kgscript::script_result_t::status_t::read_error:
        std::fprintf(stderr, "keyglow-host: %s: %s\n", path == "-" ? "standard input" : argv[0], result.message.c_str());
        return 2;
    }
    return 2;
}

} // namespace

const subcommand_t script_subcommand = {"script", "run a scenario file and print what the agent does", script_help, run_script};

} // namespace kghost

// `keyglow-host script FILE|-`: runs one scenario through the scenario runner.
#include "host/app/subcommands.h"
#include "host/frames/output_file.h"
#include "host/script/scn_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace kghost {
namespace {

const char script_help[] = "usage: keyglow-host script FILE|-\n"
                           "\n"
                           "Runs the scenario FILE (- reads standard input) on one key-lighting agent in\n"
                           "the embedded host, deterministically: time moves only by `tick`. Prints every\n"
                           "log line, output event, LED blob and event end, one a line (written line by\n"
                           "line on a terminal, in large blocks otherwise). A bad line stops the run with\n"
                           "`keyglow-host: LINE: MESSAGE` on standard error and exit status 2; so does a\n"
                           "line longer than 65536 bytes or one that runs out of memory. A failed read or\n"
                           "a failed write of standard output is reported too, with exit status 2.\n";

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
    const kgscript::script_result_t result = kgscript::run_script(in, stdout);
    if (in != stdin)
        std::fclose(in);
    // Every line is out (run_script flushed them), so the messages below come after it.
    std::string write_failure = kg_frames::close_standard_output();
    if (result.write_error != 0) // with the reason seen when the write failed
        write_failure = std::string("standard output: cannot write: ") + std::strerror(result.write_error);
    int status = 0;
    switch (result.status) {
    case kgscript::script_result_t::status_t::ok:
        break;
    case kgscript::script_result_t::status_t::bad_line:
        if (result.line == 0)
            std::fprintf(stderr, "keyglow-host: %s\n", result.message.c_str());
        else
            std::fprintf(stderr, "keyglow-host: %lu: %s\n", result.line, result.message.c_str());
        status = 2;
        break;
    case kgscript::script_result_t::status_t::read_error:
        std::fprintf(stderr, "keyglow-host: %s: %s\n", path == "-" ? "standard input" : argv[0], result.message.c_str());
        status = 2;
        break;
    }
    if (!write_failure.empty()) {
        std::fprintf(stderr, "keyglow-host: %s\n", write_failure.c_str());
        status = 2;
    }
    return status;
}

} // namespace

const subcommand_t script_subcommand = {"script", "run a scenario file and print what the agent does", script_help, run_script};

} // namespace kghost

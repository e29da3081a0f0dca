// `keyglow-host script FILE|-`: runs one scenario through the scenario runner.
#include "host/app/cli.h"
#include "host/app/subcommands.h"
#include "host/frames/output_file.h"
#include "host/script/scn_runner.h"
#include "host/text/terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kg_app {
namespace {

const char script_description[] =
    "Runs the scenario FILE (- reads standard input) on one key-lighting agent in the embedded\n"
    "host, deterministically: time moves only by `tick`. Prints every log line, output event, LED\n"
    "blob and event end, one a line (written line by line on a terminal, in large blocks\n"
    "otherwise).\n"
    "\n"
    "The scenario format (its commands, what the host does and what is printed) is described in\n"
    "docs/scenario-format.md, installed as share/doc/keyglow/scenario-format.md under the install\n"
    "prefix (/usr/local/share/doc/keyglow/scenario-format.md by default).";

const char script_footer[] =
    "A bad line stops the run with `keyglow-host: LINE: MESSAGE` on standard error and exit\n"
    "status 2; so does a line longer than 65536 bytes or one that runs out of memory, and a FILE\n"
    "that cannot be read (`keyglow-host: FILE: REASON`). A failed read or a failed write of\n"
    "standard output is reported too, with exit status 2.";

// Failures are reported and turned into a status here instead of being thrown, because one run can
// fail twice, in the scenario and in writing the output, and both messages should appear.
int run_script(int argc, char** argv)
{
    command_line_t cli("script", "FILE|-", script_description, script_footer);
    std::string path;
    cli.app().add_option("FILE", path, "the scenario; - for standard input")->required();
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;
    std::FILE* in = stdin;
    // Only the exact name - selects standard input; a file really called - can be given as ./-
    // instead.
    if (path != "-") {
        in = std::fopen(path.c_str(), "r");
        if (!in) {
            std::fprintf(stderr, "keyglow-host: %s: %s\n", kg_text::escaped(path).c_str(), std::strerror(errno));
            return 2;
        }
    }
    // The qualified name calls the scenario runner, not the function being defined here. It
    // reports a bad line or a failed read in the result, so the input can be closed before
    // anything is printed about it.
    const kg_script::script_result_t result = kg_script::run_script(in, stdout);
    // Only a stream opened above is closed; standard input was not opened here and is left alone.
    if (in != stdin)
        std::fclose(in);
    // Every line is out (run_script flushed them), so the messages below come after it.
    std::string write_failure = kg_frames::close_standard_output();
    // The failure seen during the run replaces whatever the close reported, because the close may
    // know less about the cause. When write_error is 0 the close's own message stands, and an
    // empty one means that all output was written.
    if (result.write_error != 0) // with the reason seen when the write failed
        write_failure = std::string("standard output: cannot write: ") + std::strerror(result.write_error);
    int status = 0;
    switch (result.status) {
    case kg_script::script_result_t::status_t::ok:
        break;
    case kg_script::script_result_t::status_t::bad_line:
        if (result.line == 0)
            std::fprintf(stderr, "keyglow-host: %s\n", result.message.c_str());
        else
            std::fprintf(stderr, "keyglow-host: %lu: %s\n", result.line, result.message.c_str());
        status = 2;
        break;
    case kg_script::script_result_t::status_t::read_error:
        // Standard input is named in words, since the bare - would say little in a message.
        std::fprintf(stderr, "keyglow-host: %s: %s\n", path == "-" ? "standard input" : kg_text::escaped(path).c_str(),
                     result.message.c_str());
        status = 2;
        break;
    }
    // Checked after the switch and apart from it, so a scenario that ran without error still ends
    // with 2 if its output was lost, and a bad line is reported before the write failure.
    if (!write_failure.empty()) {
        std::fprintf(stderr, "keyglow-host: %s\n", write_failure.c_str());
        status = 2;
    }
    return status;
}

} // namespace

const subcommand_t script_subcommand = {"script", "run a scenario file and print what the agent does", run_script};

} // namespace kg_app

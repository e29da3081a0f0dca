// `keyglow-host serve`: keyglow as an appliance beside the piano. It runs until SIGINT or
// SIGTERM, with its web page as the control: the song library, the transport, practice, and,
// when nothing plays, the keys lit from a MIDI input port; every run ends with the LEDs off.
#include "host/app/exit_status.h"
#include "host/app/run_command.h"
#include "host/app/stop_signals.h"
#include "host/app/subcommands.h"
#include "host/frames/output_file.h"
#include "host/serve/qr_code.h"
#include "host/serve/serve_session.h"
#include "host/serve/token_file.h"
#include "host/web/web_access.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kg_app {
namespace {

const char serve_description[] =
    "Serves keyglow's page until stopped (SIGINT or SIGTERM): a phone or a tablet picks, uploads\n"
    "and plays songs of the library, pauses, seeks, loops and slows them, starts a practice and\n"
    "changes the set-up. When nothing plays, the keys light from a MIDI input port. One run at a\n"
    "time; each ends with every LED off. Off loopback the page asks for the token kept in the\n"
    "state folder; --show-address prints its address and QR code.";

const char serve_footer[] =
    "The state folder: $STATE_DIRECTORY (as systemd's StateDirectory= sets it), else\n"
    "$XDG_DATA_HOME/keyglow, else ~/.local/share/keyglow; it keeps the token (mode 0600) and, by\n"
    "default, the library (songs/). Set-up changes from the page are saved to --config FILE as\n"
    "they are made.\n"
    "The address and its QR code are printed at start only when standard output is a terminal;\n"
    "the token is never written to the log. Exit status 0 when stopped; 2: bad usage, an address\n"
    "that cannot be served, a library folder that cannot be made.";

// Returns: the state folder (see the footer). Throws usage_error when there is none.
std::filesystem::path state_folder()
{
    // systemd separates several state directories with colons, and the first one is taken:
    // /var/lib/a:/var/lib/b gives /var/lib/a. Without a colon strcspn gives the full length, so
    // the whole value is used. A variable set to nothing counts as unset.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        const std::string first(state, std::strcspn(state, ":"));
        return first;
    }
    // A relative path is passed over, not refused, so the search goes on to HOME. It would
    // otherwise depend on the directory the service was started in.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "keyglow";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local/share/keyglow";
    throw usage_error("no state folder: set STATE_DIRECTORY, XDG_DATA_HOME or HOME");
}

// Effects: prints the page's addresses and, for the first, its QR code.
void print_address(const std::vector<std::string>& urls)
{
    // The list must not be empty: front() below has no meaning on an empty vector.
    for (const std::string& url : urls)
        std::printf("page: %s\n", url.c_str());
    std::printf("%s", kg_serve::qr_code_t(urls.front()).terminal_text().c_str());
    // The caller may go on to serve for days, so the address must not wait in the buffer.
    std::fflush(stdout);
}

// There are two ways through: --show-address prints and returns without creating a service, while
// the normal path fills a serve_request_t, builds the service from it and stays in its run until a
// signal. Both need the same listening address and state folder, which are therefore settled
// first.
int run_serve(int argc, char** argv)
{
    command_line_t cli("serve", "[OPTIONS]", serve_description, serve_footer);
    CLI::App& app = cli.app();
    run_command_t command(cli);
    run_options_t& options = command.options();
    const std::string group = command.table_group("Service");
    options.add_value(app, "web", "[ADDRESS:]PORT",
                      "the page's address (default 127.0.0.1:8080; 0.0.0.0:8080 for every\n"
                      "network, which asks for the token)",
                      group);
    options.add_value(app, "library", "DIR", "the song folder (default: the state folder's songs/)", group);
    options.add_value(app, "port", "NAME|NUMBER",
                      "the MIDI input port that lights the keys when nothing plays, and\n"
                      "that a practice listens to (default: the first port that appears)",
                      group);
    options.add_flag(app, "no-live", "no live input when nothing plays", group);
    options.add_value(app, "midi-out", "PORT",
                      "sound the songs and practices on this output port: its number or\n"
                      "name in keyglow-host live --list (live input is not sent there)",
                      group);
    options.add_flag(app, "show-address",
                     "print the page's address with its token, and its QR code, for a\n"
                     "service already running (reads the token file); exit",
                     group);
    if (const std::optional<int> status = cli.parse(argc, argv))
        return *status;

    kg_run::run_request_t run = command.resolve({"play", "live", "practice"});
    kg_web::listen_address_t listen;
    // Only the port is set here; the address keeps the default of listen_address_t. --web replaces
    // the whole value, not just the part that was typed.
    listen.port = 8080;
    if (const run_value_t* v = options.value("web"))
        listen = listen_address_of(*v);
    // Looked up on every path, even with --library and a loopback address, so a process with none
    // of the three variables usable ends here with a usage error.
    const std::filesystem::path state = state_folder();
    const bool needs_token = !kg_web::is_loopback(listen.address);
    // Comes before keep_token and before the service exists, so asking for the address neither
    // takes the port from a running service nor goes through the call that sets up its token. The
    // --web value must match the running service's, since the address printed is built from this
    // command line.
    if (options.flag("show-address")) {
        std::string token;
        try {
            token = needs_token ? kg_serve::read_token(state) : "";
        } catch (const kg_serve::token_error& e) {
            throw usage_error(std::string("--show-address: ") + e.what());
        }
        print_address(kg_web::page_urls(listen, token));
        return exit_done;
    }

    kg_serve::serve_request_t request;
    request.run = std::move(run);
    request.http.listen = listen;
    // On loopback the token stays at its default and the token file is not touched.
    if (needs_token) {
        try {
            request.http.token = kg_serve::keep_token(state);
        } catch (const kg_serve::token_error& e) {
            throw usage_error(e.what());
        }
    }
    const run_value_t* library = options.value("library");
    // A folder given by the user is used as typed; only the default depends on the state folder.
    request.library = library ? std::filesystem::path(library->text) : state / "songs";
    request.live = !options.flag("no-live");
    if (const run_value_t* v = options.value("port"))
        request.port = v->text;
    if (const run_value_t* v = options.value("midi-out")) {
        // An empty name is refused here, before the service starts, instead of being passed on as
        // a port.
        if (v->text.empty())
            throw usage_error(v->label + ": needs a port");
        request.midi_out = v->text;
    }
    request.say = [](const std::string& message) { report_error("serve", message); };

    // Declared outside the block because the count is printed after the service is gone. The
    // closing brace destroys the signal handling first and the service second, so the line saying
    // stopped appears only once the service has been torn down.
    std::size_t failed = 0;
    {
        std::unique_ptr<kg_serve::serve_t> service;
        // Only web_error is caught, and is blamed on --web; any other exception passes through to
        // run_guarded with its own message.
        try {
            service = std::make_unique<kg_serve::serve_t>(std::move(request));
        } catch (const kg_web::web_error& e) {
            throw usage_error(std::string("--web: ") + e.what());
        }
        const std::vector<std::string> urls = service->page_urls();
        // The addresses can contain the token, so they are printed only to a terminal. Output that
        // goes to a log gets the port and, when a token is needed, a hint at the command that
        // shows the address.
        if (::isatty(STDOUT_FILENO))
            print_address(urls);
        else
            std::printf("serving on port %u%s\n", service->port(), needs_token ? " (keyglow-host serve --show-address "
                                                                                  "prints the address)"
                                                                               : "");
        // Output to a file or pipe is buffered in blocks, so without this the start line might not
        // be seen until the service ends.
        std::fflush(stdout);
        // Must stay alive for as long as run does. The callback does nothing, because run is given
        // requested and learns of the stop by asking it.
        const stop_signals_t signals([]() noexcept {});
        failed = service->run(stop_signals_t::requested);
    }
    // Failed runs are counted in the message, as in serve: stopped, 2 runs failed, but do not
    // change the exit status. The temporary string lives until printf returns, so its c_str() is
    // valid for the call.
    std::printf("serve: stopped%s\n", failed ? (", " + std::to_string(failed) + " runs failed").c_str() : "");
    // The last write to standard output has to come before this. A failure is reported on standard
    // error and is the one thing after a completed run that makes the status 2.
    if (const std::string failure = kg_frames::close_standard_output(); !failure.empty()) {
        report_error("serve", failure);
        return exit_bad_usage;
    }
    return exit_done;
}

} // namespace

const subcommand_t serve_subcommand = {"serve", "serve the page beside the piano: songs, transport, practice, live",
                                       run_serve};

} // namespace kg_app

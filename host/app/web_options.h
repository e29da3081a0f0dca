// The web page of a run of `keyglow-host play` or `live`: --web [ADDRESS:]PORT and --web-token.
//
// kg_app::run_web_t adds the two options to a subcommand's parser and, when --web is given,
// sets the page up before anything plays: it binds the address (127.0.0.1 unless another is
// given; a wrong or busy one is bad usage), makes the access token (a random one on any address
// but loopback), starts the server and sees it answer, and adds the page's frame sink to the
// run's sinks. serve then makes the run's player the one that takes the page's changes (until
// then a change is refused with 409), and prints where to open the page; the returned guard
// stops the server before the player goes.
//
// Thread: the program's main thread (set-up code); the server runs on its own threads.
#pragma once

#include "host/app/led_options.h"
#include "host/app/play_options.h"
#include "host/session/player.h"
#include "host/web/setup_backend.h"
#include "host/web/web_server.h"

#include <atomic>
#include <memory>
#include <string>

namespace kg_app {

class run_web_t {
public:
    // Effects: adds --web and --web-token to app, in group.
    static void add_options(run_options_t& run, CLI::App& app, const std::string& group);

    // Effects: when --web was given (on the command line or in the file's table): binds it,
    // starts serving and adds the page's sink to sinks; the page edits setup, a copy, and saves
    // to setup's file. Throws usage_error for a bad address or token, an address it cannot
    // listen on, or a server that does not answer.
    void set_up(const run_options_t& run, const run_setup_t& setup, run_sinks_t& sinks, kg_web::web_run_t what);

    // Returns: whether the run has a web page.
    bool enabled() const noexcept { return server_ != nullptr; }

    // Stops the server when it goes, before the player it serves.
    class serving_t {
    public:
        explicit serving_t(run_web_t* web) : web_(web) {}
        ~serving_t();
        serving_t(const serving_t&) = delete;
        serving_t& operator=(const serving_t&) = delete;

    private:
        run_web_t* web_;
    };

    // Effects: when enabled, has player take the page's changes, and prints the page's
    // addresses on standard output. Returns: the guard that stops the server.
    [[nodiscard]] serving_t serve(kg_session::player_t& player);

private:
    std::atomic<kg_session::player_t*> player_{nullptr}; // while served
    std::unique_ptr<kg_web::web_feed_t> feed_;
    std::unique_ptr<kg_web::setup_backend_t> backend_;
    std::unique_ptr<kg_web::web_server_t> server_;
};

} // namespace kg_app

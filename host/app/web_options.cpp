/*
 * Puts a run's web page together from its two options and takes it down again in order. set_up
 * builds a feed, a backend and a server over both, then gives the run a sink on the same feed. The
 * page's changes go through the atomic player_, null until serve sets it and again once the
 * returned guard has gone. Call set_up before serve; without a page, serve returns a guard that
 * does nothing.
 */
#include "host/app/web_options.h"

#include "host/web/web_sink.h"

#include <cstdio>
#include <stdexcept>

namespace kg_app {

void run_web_t::add_options(run_options_t& run, CLI::App& app, const std::string& group)
{
    run.add_value(app, "web", "[ADDRESS:]PORT",
                  "serve a web page of the lights and the set-up while playing, at\n"
                  "PORT of ADDRESS (default 127.0.0.1; 0.0.0.0 for every network;\n"
                  "PORT 0: any free port); off loopback it asks for a token",
                  group);
    run.add_value(app, "web-token", "TOKEN",
                  "the page's access token, 8 to 128 letters, digits, '-' or '_'\n"
                  "(default: a random one, printed at start, off loopback; none on it)",
                  group);
}

void run_web_t::set_up(const run_options_t& run, const run_setup_t& setup, run_sinks_t& sinks, kg_web::web_run_t what)
{
    const run_value_t* web = run.value("web");
    const run_value_t* token = run.value("web-token");
    // A token alone is an error rather than ignored; with neither option server_ stays null, so
    // enabled is false.
    if (!web) {
        if (token)
            throw usage_error(token->label + ": needs --web");
        return;
    }
    kg_web::web_options_t options;
    try {
        options.listen = kg_web::parse_listen_address(web->text);
    } catch (const std::invalid_argument& e) {
        throw usage_error(web->label + ": " + e.what());
    }
    if (token) {
        const std::string& t = token->text;
        if (t.size() < 8 || t.size() > 128 || t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                  "0123456789-_") != std::string::npos)
            throw usage_error(token->label + ": must be 8 to 128 letters, digits, '-' or '_'");
        options.token = t;
    }
    what.config_file = setup.config_path;
    feed_ = std::make_unique<kg_web::web_feed_t>(setup.setup.keys);
    backend_ = std::make_unique<kg_web::setup_backend_t>(
        setup.setup,
        [this](const kg_setup::setup_t& changed) {
            // The server has its own threads, hence the atomic load; without a player the change
            // reports false.
            kg_session::player_t* player = player_.load();
            return player && player->apply_setup(changed);
        },
        sinks.controls, setup.config_path);
    try {
        server_ = std::make_unique<kg_web::web_server_t>(*backend_, *feed_, std::move(what), options);
        server_->start();
    } catch (const std::exception& e) {
        throw usage_error(web->label + ": " + e.what());
    }
    // Added last, so a server that fails to start leaves no page sink in the run.
    sinks.add(std::make_unique<kg_web::web_sink_t>(*feed_));
}

run_web_t::serving_t run_web_t::serve(kg_session::player_t& player)
{
    if (!server_)
        return serving_t(nullptr);
    // Set before the addresses are printed, so a page opened from them already finds the player.
    player_.store(&player);
    for (const std::string& url : server_->page_urls())
        std::printf("web page: %s\n", url.c_str());
    if (!server_->token().empty())
        std::printf("web page token: %s (open the address above once; the browser keeps it)\n",
                    server_->token().c_str());
    std::fflush(stdout);
    return serving_t(this);
}

run_web_t::serving_t::~serving_t()
{
    if (!web_)
        return;
    // player_ is cleared only after the stop, so the player must outlive this guard.
    web_->server_->stop();
    web_->player_.store(nullptr);
}

} // namespace kg_app

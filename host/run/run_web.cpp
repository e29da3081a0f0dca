/*
 * Builds the page's feed, backend and server, then lends them a player for as long as a guard
 * lives. Page changes reach that player through an atomic pointer, null outside that time. set_up
 * must come before serve, which otherwise returns an empty guard.
 */
#include "host/run/run_web.h"

#include "host/run/run_error.h"
#include "host/web/web_sink.h"

namespace kg_run {

void run_web_t::set_up(const web_request_t& request, const kg_setup::setup_t& setup, const std::string& config_path,
                       run_sinks_t& sinks, kg_web::web_run_t what, kg_web::practice_backend_t* practice)
{
    what.config_file = config_path;
    feed_ = std::make_unique<kg_web::web_feed_t>(setup.keys);
    backend_ = std::make_unique<kg_web::setup_backend_t>(
        setup,
        [this](const kg_setup::setup_t& changed) {
            kg_session::player_t* player = player_.load();
            return player && player->apply_setup(changed);
        },
        sinks.controls, config_path);
    try {
        server_ = std::make_unique<kg_web::web_server_t>(*backend_, *feed_, std::move(what), request.options, practice);
        server_->start();
    } catch (const std::exception& e) {
        throw run_error(request.label + ": " + e.what(), 2);
    }
    // Reached only once the server has started, so a failed set-up adds no sink.
    sinks.add(std::make_unique<kg_web::web_sink_t>(*feed_));
}

std::vector<std::string> run_web_t::page_urls() const { return server_ ? server_->page_urls() : std::vector<std::string>{}; }

const std::string& run_web_t::token() const noexcept
{
    // Static, because the caller gets a reference that must outlive this call.
    static const std::string none;
    return server_ ? server_->token() : none;
}

run_web_t::serving_t run_web_t::serve(kg_session::player_t& player)
{
    if (!server_)
        return serving_t(nullptr);
    player_.store(&player);
    return serving_t(this);
}

run_web_t::serving_t::~serving_t()
{
    if (!web_)
        return;
    // The server stops while the pointer is still set; clearing it comes after.
    web_->server_->stop();
    web_->player_.store(nullptr);
}

} // namespace kg_run

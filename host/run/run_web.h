// The web page of a run (--web): served from before the first note to the run's end.
//
// kg_run::run_web_t sets the page up before anything plays: it binds the address (a wrong or
// busy one is an error of the run), starts the server and sees it answer, and adds the page's
// frame sink to the run's sinks. serve then makes the run's player the one that takes the
// page's changes (until then a change is refused with 409); the guard it returns stops the
// server before the player goes. What the command line parsed (the address, the token) comes
// in a web_request_t.
//
// Thread: the [consumer thread] (set-up code); the server runs on its [server thread]s.
#pragma once

#include "host/run/run_sinks.h"
#include "host/session/player.h"
#include "host/setup/setup.h"
#include "host/web/setup_backend.h"
#include "host/web/web_server.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kg_run {

// --web as the command line gave it.
struct web_request_t {
    kg_web::web_options_t options; // the address and the token, checked
    std::string label;             // "--web", or "FILE:LINE: play.web", for errors
};

class run_web_t {
public:
    // Effects: binds request's address, starts serving and adds the page's sink to sinks; the
    // page edits a copy of setup and saves to config_path (none when empty), and steers
    // practice (the input's practice_panel; nullptr: none), which must outlive the page. Throws
    // kg_run::run_error (status 2) naming request.label for an address it cannot listen on,
    // or a server that does not answer.
    void set_up(const web_request_t& request, const kg_setup::setup_t& setup, const std::string& config_path,
                run_sinks_t& sinks, kg_web::web_run_t what, kg_web::practice_backend_t* practice = nullptr);

    // Returns: whether the run has a web page.
    bool enabled() const noexcept { return server_ != nullptr; }
    // Returns: the addresses at which to open the page, and its token (empty: none). When
    // enabled.
    std::vector<std::string> page_urls() const;
    const std::string& token() const noexcept;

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

    // Effects: when enabled, has player take the page's changes. Returns: the guard that
    // stops the server.
    [[nodiscard]] serving_t serve(kg_session::player_t& player);

private:
    std::atomic<kg_session::player_t*> player_{nullptr}; // while served
    std::unique_ptr<kg_web::web_feed_t> feed_;
    std::unique_ptr<kg_web::setup_backend_t> backend_;
    std::unique_ptr<kg_web::web_server_t> server_;
};

} // namespace kg_run

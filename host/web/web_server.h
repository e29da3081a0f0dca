// The web page of a run: a page to watch the keys and change the set-up, its JSON API and its
// event stream, served over HTTP while the music plays.
//
// kg_web::web_server_t serves, on its own threads (http_server_t's):
//   GET  /            the page (built into the program; nothing is read from disk);
//   GET  /api/setup   the set-up;           PUT /api/setup  a partial set-up, applied whole
//                                                           or not at all (400 names the field);
//   GET  /api/palette the colour of each colour code;
//   GET  /api/state   the LED matrix and what is playing (file, position, length, the
//                     channels a piece plays and their tracks' names);
//   POST /api/save    writes the set-up to the run's set-up file;
//   GET  /api/practice a practice's status;  POST /api/practice one of its panel's commands
//                     (practice_backend.h); 404 when the run is not a practice;
//   GET  /events      Server-Sent Events: "state" first, then "frame" (the newest matrix, at
//                     most 30 a second a client), "position", "setup" (after a change),
//                     "practice" (a practice's status, first and whenever it changes, looked at
//                     10 times a second), and "end" (the final, dark, matrix), after which the
//                     stream closes.
// Safe by default: every request is checked, before anything else, for a Host header that
// names the server (DNS rebinding), for the access token when the server has one (cookie
// "keyglow_token", or, once, query "token": the first request that brings the right token in
// its query gets the cookie, and a page opened so is sent on to "/", so the token leaves the
// address bar; the same query token is refused after that; repeated wrong tokens from one
// address are slowed down, token_gate_t), and, for a change, for an Origin header, when there
// is one, of the server itself. Bodies over 64 KiB get 413; a 33rd event stream gets 503. What
// a reply repeats of a request (a path, a Host) is escaped, so every reply is valid UTF-8
// JSON; a handler's failure is a 500, never the end of the run. The connections' limits and
// deadlines are http_server_t's: no client, however slow or hostile, holds back the others,
// the music, or the end of the run.
//
// The server never runs on the fast thread and never waits for it: frames come from the
// consumer thread through a web_feed_t, changes go to a web_backend_t, and a practice's to its
// practice_backend_t.
//
// Thread: construct, start, stop and destroy on one thread (the [consumer thread]); the
// checks run on the server's listening thread, the handlers on its request threads, the event
// streams each on a stream thread of its own (http_server.h).
#pragma once

#include "host/web/event_stream.h"
#include "host/web/http_server.h"
#include "host/web/practice_backend.h"
#include "host/web/web_access.h"
#include "host/web/web_backend.h"
#include "host/web/web_feed.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kg_web {

// A MIDI channel that a piece plays, for the page's legend.
struct web_channel_t {
    unsigned channel = 0; // 1 to 16
    std::string name;     // of the track that plays it; "" for none
};

// What the run plays, for /api/state.
struct web_run_t {
    std::string file;         // the piece's file name (not its path), "demo piece", or the port
    bool live = false;        // live input: no length
    std::string config_file;  // the set-up file that save writes; empty: none
    std::vector<web_channel_t> channels; // the channels the piece plays notes on; live: none
    unsigned low_note = 1, high_note = 0; // the notes the piece plays, for the page's zoom;
                                          // none (low_note > high_note): any
};

struct web_options_t {
    listen_address_t listen;          // default 127.0.0.1:8080
    std::optional<std::string> token; // the access token; none: a random one off loopback
    std::size_t max_body = 64 * 1024; // larger requests get 413
    std::size_t max_event_clients = 32; // more event streams get 503
    std::chrono::milliseconds head_timeout{10000}; // a request's head and body must come within
    std::chrono::milliseconds write_timeout{5000}; // a reply or a stream must progress within
    std::size_t max_per_address = 64;              // connections one address may hold
    std::chrono::milliseconds end_drain{1000};     // how long stop waits for the streams to end
};

// Contract: the constructor binds (so a run can refuse to start when it cannot); start serves;
// stop (or the destructor) ends every stream, after it sent the run's end when the feed has
// ended, and joins the server's threads. backend, feed and practice must outlive the server.
// Not copyable.
class web_server_t final : private http_service_t {
public:
    // Effects: binds options.listen; makes the token (see the file's comment); practice: the
    // run's practice, nullptr when it is none. Throws web_error when it cannot bind,
    // std::runtime_error when no token can be made.
    web_server_t(web_backend_t& backend, web_feed_t& feed, web_run_t run, web_options_t options,
                 practice_backend_t* practice = nullptr);
    // Effects: stop().
    ~web_server_t();
    web_server_t(const web_server_t&) = delete;
    web_server_t& operator=(const web_server_t&) = delete;

    // Effects: starts serving on the server's threads, and returns once the server answered a
    // request of its own. Throws web_error, stopped, when it does not answer.
    void start();

    // Effects: when the feed has ended, waits until every event stream has sent the end and
    // ended, end_drain at most; then ends every event stream, stops serving and joins the
    // server's threads. Idempotent.
    void stop();

    // Returns: the port it listens on (the one chosen when the options asked for 0).
    unsigned port() const noexcept { return port_; }

    // Returns: the token every request must carry; empty when none is asked for.
    const std::string& token() const noexcept { return access_->token(); }

    // Returns: the addresses to open the page at (web_access_t::page_urls).
    std::vector<std::string> page_urls() const { return access_->page_urls(); }

private:
    struct routes_t;

    http_check_t check(const http_request_t& request, bool held) override;
    void handle(const http_request_t& request, http_reply_t& reply) override;
    http_response_t error_response(int status, const std::string& reason) noexcept override;

    web_backend_t& backend_;
    web_feed_t& feed_;
    practice_backend_t* const practice_;
    const web_run_t run_;
    const web_options_t options_;
    event_places_t event_places_; // before http_, whose streams hold its places
    bool started_ = false;
    std::unique_ptr<http_server_t> http_;
    unsigned port_ = 0;
    std::optional<web_access_t> access_; // made once bound; the query's token is one browser's
};

} // namespace kg_web

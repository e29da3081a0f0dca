// The HTTP side of `keyglow-host serve`: the page, the set-up, the song library, the transport
// and the event stream, on the web server's own connections (http_server.h).
//
// kg_serve::serve_http_t serves, for as long as the service runs (not one run):
//   GET  /                 the page (built into the program)
//   GET  /api/setup, PUT /api/setup, GET /api/palette, POST /api/save: the set-up (web_backend.h);
//                          with save_changes, a change is saved as it is made (a save that
//                          fails is told with 500; the change itself stays made)
//   GET  /api/songs[?q=]   the library, searched;  POST /api/songs  an upload (multipart/form-
//                          data, the file in the field "file"), at most max_upload bytes of file
//   PATCH /api/songs/ID    {"title": ...};  DELETE /api/songs/ID
//   GET  /api/transport    what plays and where;  POST /api/transport  a command (serve_control_t)
//   GET  /api/qr.svg       the page's address, with its token, as a QR code
//   GET  /events           Server-Sent Events: "state" (the transport and the lights), then
//                          "frame" (the newest lights, 30 a second at most), "transport" (after a
//                          change, and as the position moves, in time and in bars), "setup".
// Every request is checked on the listening thread before its body is read: a Host that names
// this server (DNS rebinding), the token when there is one (the cookie "keyglow_token", the
// header "Authorization: Bearer TOKEN", or the query "token", which sets the cookie and sends a
// page on to "/" so that the token leaves the address bar; the same query works on every device
// the QR code is shown to; wrong tokens from one address are slowed down), for a change an
// Origin of the server itself, a body only with a Content-Length, and no larger than its route
// takes (an upload max_upload and a little more for the form, every other body 64 KiB): a body
// too large is refused by its length, with its route's reason, before a byte of it is read, and
// no more than its length is read. At most max_uploads uploads are taken at once (each counted from its
// head until it is handled, or until head_timeout, by when its connection has gone); another
// gets 503. So the bodies held at once stay within max_uploads uploads and every connection's
// 64 KiB. Refusals change nothing and say why in JSON.
//
// Nothing here runs on the fast thread or waits for it: frames come through the web feed
// (web_feed.h), changes go to the set-up backend and the control, which only queue or store.
//
// Thread: construct, start, stop and destroy on the [consumer thread]; check on the server's
// listening thread, handlers on its request threads, each event stream on a stream thread.
#pragma once

#include "host/web/event_stream.h"
#include "host/web/http_server.h"
#include "host/web/web_access.h"
#include "host/web/web_backend.h"
#include "host/web/web_feed.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg_serve {

// The songs and the transport, as the routes reach them. Every member is called on the
// server's request threads, several at a time; none may wait for the music.
class serve_control_t {
public:
    virtual ~serve_control_t() = default;
    virtual kg_web::web_reply_t songs(std::string_view search) = 0;
    virtual kg_web::web_reply_t add_song(std::string_view bytes, std::string_view file_name) = 0;
    virtual kg_web::web_reply_t rename_song(std::string_view id, const nlohmann::json& body) = 0;
    virtual kg_web::web_reply_t delete_song(std::string_view id) = 0;
    // Effects: a transport command ({"command": "play", "song": ID}, ...): see serve_session.h.
    virtual kg_web::web_reply_t transport(const nlohmann::json& command) = 0;
    // Returns: what plays and where.
    virtual nlohmann::json transport_state() = 0;
    // Returns: a number that changes whenever transport_state changes otherwise than by the
    // position. [any thread]; wait-free.
    virtual std::uint64_t transport_version() const noexcept = 0;
};

struct serve_http_options_t {
    kg_web::listen_address_t listen;
    std::string token;                      // empty: none (loopback only)
    std::size_t max_upload = std::size_t(16) << 20;
    std::size_t max_body = 64 * 1024;        // every other body
    std::size_t max_event_clients = 32;
    std::size_t max_uploads = 2;             // uploads read at once; more get 503
    bool save_changes = false; // every change of the set-up is saved to the set-up file at once
    std::chrono::milliseconds head_timeout{30000}; // an upload's whole body must come within
    std::chrono::milliseconds write_timeout{5000};
};

// Contract: the constructor binds; start serves and sees the server answer; stop ends every
// stream and joins. backend, feed and control outlive the server. Not copyable.
class serve_http_t final : private kg_web::http_service_t {
public:
    // Throws kg_web::web_error when it cannot bind.
    serve_http_t(kg_web::web_backend_t& backend, kg_web::web_feed_t& feed, serve_control_t& control,
                 serve_http_options_t options);
    ~serve_http_t();
    serve_http_t(const serve_http_t&) = delete;
    serve_http_t& operator=(const serve_http_t&) = delete;

    // Effects: serves; returns once the server answered a request of its own. Throws
    // kg_web::web_error when it does not.
    void start();
    // Effects: ends every stream, stops serving and joins. Idempotent.
    void stop();

    unsigned port() const noexcept { return port_; }
    // Returns: the addresses to open the page at (web_access_t::page_urls).
    std::vector<std::string> page_urls() const { return access_->page_urls(); }

private:
    struct routes_t;
    kg_web::http_check_t check(const kg_web::http_request_t& request, bool held) override;
    void handle(const kg_web::http_request_t& request, kg_web::http_reply_t& reply) override;
    kg_web::http_response_t error_response(int status, const std::string& reason) noexcept override;

    kg_web::web_backend_t& backend_;
    kg_web::web_feed_t& feed_;
    serve_control_t& control_;
    const serve_http_options_t options_;
    kg_web::event_places_t event_places_; // before http_, whose streams hold its places
    // The uploads taken: when each one's head came, oldest first. [listening thread] adds,
    // [request thread] removes, under uploads_mutex_ (held for a few instructions).
    std::mutex uploads_mutex_;
    std::deque<kg_web::http_clock_t::time_point> uploads_;
    std::string qr_svg_;        // made at start
    std::unique_ptr<kg_web::http_server_t> http_;
    unsigned port_ = 0;
    bool started_ = false;
    // Made once bound: the query's token works on every device, a bearer header too.
    std::optional<kg_web::web_access_t> access_;
};

} // namespace kg_serve

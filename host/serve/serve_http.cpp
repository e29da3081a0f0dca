/*
 * Answers the page's requests and feeds its event streams. A request first meets check, which
 * refuses it or lets it on; handle then finds its row in the route table, and that row's function
 * asks the backend, the control or the feed and fills the reply. A successful set-up change or
 * transport command is announced through the feed, which wakes the streams to send what is new.
 * Uploads are counted in a list that check fills and the upload route empties, under one mutex.
 * The constructor binds, start begins serving, and stop ends the feed before the server.
 */
#include "host/serve/serve_http.h"

#include "host/serve/multipart_form.h"
#include "host/serve/qr_code.h"
#include "host/serve/serve_page.h"
#include "host/web/event_stream.h"
#include "host/web/web_responses.h"
#include "host/web/web_routes.h"

#include <charconv>
#include <thread>

namespace kg_serve {
namespace {

using json = nlohmann::json;
using kg_web::append_event;
using kg_web::http_check_t;
using kg_web::http_reply_t;
using kg_web::http_request_t;
using kg_web::http_response_t;
using kg_web::json_response;
using kg_web::json_text;
using clock_t = kg_web::web_feed_t::clock_t;

// What a form adds to the file it carries, at most: the boundaries and the part's head.
constexpr std::size_t form_overhead = 64 * 1024;

http_response_t reply_of(const kg_web::web_reply_t& reply) { return json_response(reply.status, reply.body); }

void append_matrix(std::string& out, const std::vector<std::uint8_t>& matrix)
{
    out += "[";
    // A byte has at most three digits, so four characters suffice. to_chars writes no terminating
    // null; the pointer it returns marks the end for append.
    char digits[4];
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        if (i)
            out += ',';
        out.append(digits, std::to_chars(digits, digits + sizeof digits, matrix[i]).ptr);
    }
    out += "]";
}

// The lights, as the stream's "frame" event and the state's "lights" carry them.
std::string lights_text(const kg_web::feed_snapshot_t& now)
{
    std::string out = "{\"time_us\":" + std::to_string(now.time_us) + ",\"matrix\":";
    append_matrix(out, now.matrix);
    out += "}";
    return out;
}

// Returns: body parsed as a JSON object; none (with reply set to a 400) when it is not one.
std::optional<json> json_object(const std::string& body, http_response_t& reply)
{
    try {
        // reply is touched only on failure, so a caller that gets none can return at once with the
        // 400 already in place.
        json value = json::parse(body);
        if (value.is_object())
            return value;
        reply = json_response(400, {{"error", std::string("must be a JSON object, not ") + value.type_name()}});
    } catch (const json::exception& e) {
        reply = json_response(400, {{"error", "the request is not JSON"}});
    }
    return std::nullopt;
}

} // namespace

struct serve_http_t::routes_t {
    using handler_t = void (*)(serve_http_t&, const http_request_t&, http_reply_t&, std::string_view id);
    // One row of the route table. "/api/songs" matches only itself, while "/api/songs/" also takes
    // what follows: "/api/songs/7" calls its handler with id "7".
    struct route_t {
        const char* method;
        const char* path; // ending in '/': a prefix, the rest of the path the id
        handler_t handle;
    };
    static const route_t table[];

    static void page(serve_http_t&, const http_request_t&, http_reply_t& reply, std::string_view)
    {
        reply.response = kg_web::page_response({serve_page_html, sizeof serve_page_html - 1});
    }
    static void setup(serve_http_t& s, const http_request_t&, http_reply_t& reply, std::string_view)
    {
        reply.response = json_response(200, s.backend_.setup());
    }
    static void put_setup(serve_http_t& s, const http_request_t& req, http_reply_t& reply, std::string_view)
    {
        if (const std::optional<json> patch = json_object(req.body, reply.response)) {
            const kg_web::web_reply_t done = s.backend_.put_setup(*patch);
            reply.response = reply_of(done);
            if (done.status != 200)
                return;
            // Only an accepted change wakes the streams. It is announced before the save, so the
            // pages show it even when the save then fails and this client gets a 500.
            s.feed_.setup_changed();
            if (s.options_.save_changes) {
                const kg_web::web_reply_t saved = s.backend_.save();
                if (saved.status != 200)
                    reply.response = json_response(500, {{"error", "changed, but not saved: " +
                                                                       saved.body.value("error", std::string())}});
            }
        }
    }
    static void palette(serve_http_t& s, const http_request_t&, http_reply_t& reply, std::string_view)
    {
        reply.response = json_response(200, s.backend_.palette());
    }
    static void save(serve_http_t& s, const http_request_t&, http_reply_t& reply, std::string_view)
    {
        reply.response = reply_of(s.backend_.save());
    }
    static void songs(serve_http_t& s, const http_request_t& req, http_reply_t& reply, std::string_view)
    {
        reply.response = reply_of(s.control_.songs(req.param("q").value_or("")));
    }
    static void upload(serve_http_t& s, const http_request_t& req, http_reply_t& reply, std::string_view)
    {
        // The destructor gives the place back on every way out, an exception included. It removes
        // the oldest entry, whichever upload that came from, and tests for an empty list because
        // check may already have dropped entries that grew too old.
        struct taken_t { // the upload's place, freed once it is handled
            serve_http_t& s;
            ~taken_t()
            {
                const std::lock_guard lock(s.uploads_mutex_);
                if (!s.uploads_.empty())
                    s.uploads_.pop_front();
            }
        } taken{s};
        try {
            // file.bytes points into req.body, so add_song gets a view that is good only while
            // this request lives.
            const form_file_t file = form_file(req.header_value("content-type"), req.body, "file");
            reply.response = reply_of(s.control_.add_song(file.bytes, file.file_name));
        } catch (const form_error& e) {
            reply.response = json_response(400, {{"error", e.what()}});
        }
    }
    static void rename(serve_http_t& s, const http_request_t& req, http_reply_t& reply, std::string_view id)
    {
        if (const std::optional<json> body = json_object(req.body, reply.response))
            reply.response = reply_of(s.control_.rename_song(id, *body));
    }
    static void remove(serve_http_t& s, const http_request_t&, http_reply_t& reply, std::string_view id)
    {
        reply.response = reply_of(s.control_.delete_song(id));
    }
    static void transport(serve_http_t& s, const http_request_t&, http_reply_t& reply, std::string_view)
    {
        reply.response = json_response(200, s.control_.transport_state());
    }
    static void command(serve_http_t& s, const http_request_t& req, http_reply_t& reply, std::string_view)
    {
        if (const std::optional<json> body = json_object(req.body, reply.response)) {
            const kg_web::web_reply_t done = s.control_.transport(*body);
            if (done.status < 300)
                s.feed_.setup_changed(); // wakes the streams, which send the transport
            reply.response = reply_of(done);
        }
    }
    static void qr(serve_http_t& s, const http_request_t&, http_reply_t& reply, std::string_view)
    {
        reply.response.content_type = "image/svg+xml";
        reply.response.body = s.qr_svg_;
    }
    static void events(serve_http_t& s, const http_request_t& req, http_reply_t& reply, std::string_view)
    {
        reply.response.content_type = "text/event-stream";
        // A HEAD request gets the headers alone and must not use up one of the limited stream
        // places.
        if (req.method == "HEAD")
            return;
        // The stream's function holds this pointer, so the place stays taken as long as that
        // function exists and comes back when it is destroyed. Without a place, the reply goes out
        // as take left it.
        const std::shared_ptr<const void> place = s.event_places_.take(reply.response);
        if (!place)
            return;
        // Asks a reverse proxy that understands this header not to hold the events back in a
        // buffer.
        reply.response.headers = {{"X-Accel-Buffering", "no"}};
        reply.stream = [&s, place](kg_web::http_stream_t& out) { stream(s, out); };
    }

    // Effects: the stream of one page until it goes or the server stops. [stream thread]
    static void stream(serve_http_t& s, kg_web::http_stream_t& out)
    {
        kg_web::feed_snapshot_t seen;
        s.feed_.snapshot(seen);
        // The version is read before the state. A change that falls between the two leaves the
        // older number here, so the next round sends the transport once more instead of missing
        // it.
        std::uint64_t version = s.control_.transport_version();
        json state = s.control_.transport_state();
        state["lights"] = json::parse(lights_text(seen));
        // Tells the browser to wait 1000 ms before it reconnects after a lost stream.
        std::string text = "retry: 1000\n";
        append_event(text, "state", json_text(state));
        if (!out.write(text))
            return;
        auto last_send = clock_t::now();
        while (true) {
            // Spaces the sends by at least event_interval. Changes that come during the sleep
            // merge, since the wait below picks up only the newest snapshot. A false result ends
            // the stream.
            if (!s.feed_.sleep_until(last_send + kg_web::event_interval))
                return;
            // wait_newer overwrites seen, so the old numbers are copied first; comparing them
            // afterwards tells which events to send. One wake-up can put a frame, the transport
            // and the set-up into a single write.
            const std::uint64_t frame_seq = seen.frame_seq, position_seq = seen.position_seq, setup_seq = seen.setup_seq;
            text.clear();
            if (s.feed_.wait_newer(seen, clock_t::now() + kg_web::heartbeat_interval)) {
                if (seen.frame_seq != frame_seq)
                    append_event(text, "frame", lights_text(seen));
                // Read before transport_state for the same reason as at the start: a change in
                // between is sent twice rather than lost.
                const std::uint64_t now_version = s.control_.transport_version();
                if (seen.position_seq != position_seq || now_version != version) {
                    version = now_version;
                    append_event(text, "transport", json_text(s.control_.transport_state()));
                }
                if (seen.setup_seq != setup_seq)
                    append_event(text, "setup", json_text(s.backend_.setup()));
            } else if (s.feed_.stopped()) {
                return;
            } else {
                // A line that starts with ':' is a comment that the browser ignores. Writing it on
                // a quiet stream is how a page that has gone is noticed: the write fails and the
                // stream ends.
                text = ": idle\n\n";
            }
            last_send = clock_t::now();
            // The text stays empty when the wake-up changed none of the numbers compared above;
            // nothing is written then.
            if (!text.empty() && !out.write(text))
                return;
        }
    }
};

const serve_http_t::routes_t::route_t serve_http_t::routes_t::table[] = {
    {"GET", "/", page},
    {"GET", "/api/setup", setup},
    {"PUT", "/api/setup", put_setup},
    {"GET", "/api/palette", palette},
    {"POST", "/api/save", save},
    {"GET", "/api/songs", songs},
    {"POST", "/api/songs", upload},
    {"PATCH", "/api/songs/", rename},
    {"DELETE", "/api/songs/", remove},
    {"GET", "/api/transport", transport},
    {"POST", "/api/transport", command},
    {"GET", "/api/qr.svg", qr},
    {"GET", "/events", events},
};

// options is moved from while the members are initialised, so everything after that reads
// options_. This relies on options_ being declared before event_places_, as members are
// initialised in the order of their declaration.
serve_http_t::serve_http_t(kg_web::web_backend_t& backend, kg_web::web_feed_t& feed, serve_control_t& control,
                           serve_http_options_t options)
    : backend_(backend), feed_(feed), control_(control), options_(std::move(options)),
      event_places_(options_.max_event_clients)
{
    kg_web::http_server_options_t http;
    // check, which runs on every head before a byte of its body is read, bounds each route's body
    // (refusing a longer one with the route's own reason, "an upload is at most 16 MiB a file")
    // and refuses a body without a length; the reader's own bound, twice the largest a route
    // takes, is only a backstop for the memory a connection may hold, and is never met first.
    http.limits.max_body = 2 * std::max(options_.max_body, options_.max_upload + form_overhead);
    http.head_timeout = options_.head_timeout;
    http.write_timeout = options_.write_timeout;
    http.default_headers = kg_web::reply_headers();
    // http_service_t is a private base, so the conversion has to be made here, inside the class;
    // make_unique could not make it from *this.
    kg_web::http_service_t& service = *this;
    http_ = std::make_unique<kg_web::http_server_t>(options_.listen, http, service);
    // The port is asked of the bound server, because access_ is built with it. check uses access_
    // without testing it, so it must be filled before http_->start runs.
    port_ = http_->port();
    kg_web::access_policy_t access;
    access.token = options_.token;
    access.query_token = kg_web::access_policy_t::query_token_t::every_device;
    access.bearer = true;
    access.token_hint = "scan the QR code, or open the address that keyglow-host serve --show-address prints";
    access_.emplace(options_.listen, port_, std::move(access), service);
}

serve_http_t::~serve_http_t() { stop(); }

http_response_t serve_http_t::error_response(int status, const std::string& reason) noexcept
{
    return kg_web::json_error(status, reason);
}

// The tests run from the general to the particular: access, a known length, the route's limit, the
// origin, and last the upload's place. Taking the place last means that a request refused for any
// other reason never occupies one.
http_check_t serve_http_t::check(const http_request_t& req, bool held)
{
    http_check_t check = access_->check(req, held);
    if (check.verdict != http_check_t::verdict_t::pass)
        return check;
    if (req.chunked)
        return access_->refuse(411, "a request body needs a Content-Length here");
    const bool upload = req.method == "POST" && req.path == "/api/songs";
    // The extra form_overhead lets a file of exactly max_upload bytes through with its form around
    // it. By default that is 16777216 + 65536 = 16842752 bytes, while the refusal names the file's
    // limit, 16777216 >> 20 = 16 MiB.
    const std::size_t limit = upload ? options_.max_upload + form_overhead : options_.max_body;
    // Stays 0 when the header is empty, so a request without a body passes the limit.
    std::uint64_t length = 0;
    const std::string length_text = req.header_value("content-length");
    std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (length > limit)
        return access_->refuse(413, upload ? "an upload is at most " + std::to_string(options_.max_upload >> 20) + " MiB a file"
                                           : "a request body is at most " + std::to_string(limit) + " bytes");
    if (http_check_t origin = access_->check_origin(req); origin.verdict != http_check_t::verdict_t::pass)
        return origin;
    if (upload) {
        const auto now = kg_web::http_clock_t::now();
        const std::lock_guard lock(uploads_mutex_);
        // Entries are added in order of time, so the first one young enough ends the search. With
        // the defaults, two uploads younger than 30 seconds make a third get 503.
        while (!uploads_.empty() && now - uploads_.front() > options_.head_timeout)
            uploads_.pop_front(); // its connection timed out, or went, before it was handled
        if (uploads_.size() >= options_.max_uploads)
            return access_->refuse(503, "another upload is under way: try again when it is done");
        uploads_.push_back(now);
    }
    return check;
}

void serve_http_t::handle(const http_request_t& req, http_reply_t& reply)
{
    std::string_view id;
    // find_route fills in id for a prefix route. When it returns null, no handler runs and the
    // response stays as find_route left it.
    if (const routes_t::route_t* route = kg_web::find_route(routes_t::table, req, id, reply.response))
        route->handle(*this, req, reply, id);
}

void serve_http_t::start()
{
    if (started_)
        return;
    // Set before anything can fail, so a later call returns at once, even after a start that
    // threw.
    started_ = true;
    const std::vector<std::string> urls = page_urls();
    // Made before the server starts, because the request threads read qr_svg_ without a lock. An
    // address too long for a QR code throws qr_error here, before anything is served.
    qr_svg_ = qr_code_t(urls.front()).svg();
    http_->start();
    // The server sends itself a request to see that it can be reached. If no answer comes, it is
    // stopped before the throw, so no thread is left serving.
    if (!access_->answers("/api/transport")) {
        stop();
        throw kg_web::web_error("the web page does not answer at " + access_->own_address());
    }
}

void serve_http_t::stop()
{
    // The feed goes first: the streams sleep and wait in it, and stopping it wakes them to return,
    // so that http_->stop can join their threads without waiting for a heartbeat.
    feed_.stop();
    http_->stop();
}

} // namespace kg_serve

#include "host/web/web_server.h"

#include "host/web/event_stream.h"
#include "host/web/web_page.h"
#include "host/web/web_responses.h"
#include "host/web/web_routes.h"

#include <charconv>
#include <memory>
#include <thread>

namespace kg_web {
namespace {

using clock_t = web_feed_t::clock_t;
using json = nlohmann::json;

// How often a stream looks at a practice's status: a pause or a tempo changes no frame.
constexpr auto practice_interval = std::chrono::milliseconds(100);

void append_number(std::string& out, std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// What of the run's state does not change: in the reply of /api/state and the stream's first
// event only.
struct fixed_state_t {
    bool practice = false; // the run is a practice
};

// The run's state as a JSON object, written by hand: it goes out up to 30 times a second to
// every client, and its matrix may have thousands of keys. fixed: what does not change too (the
// piece's channels and range, whether the run is a practice).
void append_state(std::string& out, const web_run_t& run, const feed_snapshot_t& now,
                  const fixed_state_t* fixed = nullptr)
{
    out += "{\"file\":";
    out += json_text(run.file);
    if (fixed) {
        out += ",\"channels\":[";
        for (std::size_t i = 0; i < run.channels.size(); ++i) {
            out += i ? ",{\"channel\":" : "{\"channel\":";
            append_number(out, run.channels[i].channel);
            out += ",\"name\":";
            out += json_text(run.channels[i].name);
            out += '}';
        }
        out += "],\"range\":[";
        if (run.low_note <= run.high_note) {
            append_number(out, run.low_note);
            out += ',';
            append_number(out, run.high_note);
        }
        out += "],\"practice\":";
        out += fixed->practice ? "true" : "false";
    }
    out += ",\"live\":";
    out += run.live ? "true" : "false";
    out += ",\"config_file\":";
    out += run.config_file.empty() ? "null" : json_text(run.config_file);
    out += ",\"keys\":";
    append_number(out, now.matrix.size());
    out += ",\"time_us\":";
    append_number(out, now.time_us);
    out += ",\"position_us\":";
    append_number(out, now.elapsed_us);
    out += ",\"length_us\":";
    append_number(out, now.total_us);
    out += ",\"ended\":";
    out += now.ended ? "true" : "false";
    out += ",\"matrix\":[";
    for (std::size_t i = 0; i < now.matrix.size(); ++i) {
        if (i)
            out += ',';
        append_number(out, now.matrix[i]);
    }
    out += "]}";
}

// Returns: why body is not a JSON object, to follow the document's name in a 400 ("is not JSON
// (at byte 3)", "must be a JSON object, not array"); empty when it is one, which is then in out.
std::string object_refusal(const std::string& body, json& out)
{
    std::string reason;
    try {
        out = json::parse(body);
    } catch (const json::parse_error& e) {
        reason = "not JSON (at byte " + std::to_string(e.byte) + ")";
    } catch (const json::exception&) {
        reason = "not JSON that a number can hold (a number out of range)"; // 1e400, say
    }
    if (!reason.empty())
        return "is " + reason;
    if (!out.is_object())
        return std::string("must be a JSON object, not ") + out.type_name();
    return {};
}

// One event stream: what its client has been sent, and when.
struct event_client_t {
    feed_snapshot_t seen;
    bool started = false;
    clock_t::time_point last_send{};  // of the last event, for the rate
    clock_t::time_point last_write{}; // of the last bytes, for the heartbeat
    std::string practice;             // the practice's status as last sent
    std::string text;
};

} // namespace

struct web_server_t::routes_t {
    // One route: a method (GET takes HEAD too), a path and what answers it. [request thread]
    struct route_t {
        const char* method;
        const char* path;
        void (*handle)(web_server_t& self, const http_request_t& req, http_reply_t& reply);
    };
    static const route_t table[];

    static void page(web_server_t&, const http_request_t&, http_reply_t& reply)
    {
        reply.response = page_response({page_html, sizeof page_html - 1});
    }

    static void setup(web_server_t& self, const http_request_t&, http_reply_t& reply)
    {
        reply.response = json_response(200, self.backend_.setup());
    }

    static void palette(web_server_t& self, const http_request_t&, http_reply_t& reply)
    {
        reply.response = json_response(200, self.backend_.palette());
    }

    static void state(web_server_t& self, const http_request_t&, http_reply_t& reply)
    {
        feed_snapshot_t now;
        self.feed_.snapshot(now);
        reply.response.content_type = "application/json";
        const fixed_state_t fixed{self.practice_ != nullptr};
        append_state(reply.response.body, self.run_, now, &fixed);
    }

    // Returns: whether the run is a practice; when not, reply is the 404 that says so.
    static bool is_practice(web_server_t& self, http_reply_t& reply)
    {
        if (!self.practice_)
            reply.response = self.error_response(
                404, "this run is not a practice: /api/practice answers keyglow-host practice ... --web");
        return self.practice_ != nullptr;
    }

    static void practice_status(web_server_t& self, const http_request_t&, http_reply_t& reply)
    {
        if (is_practice(self, reply))
            reply.response = json_response(200, self.practice_->status());
    }

    static void practice_command(web_server_t& self, const http_request_t& req, http_reply_t& reply)
    {
        if (!is_practice(self, reply))
            return;
        json command;
        if (const std::string reason = object_refusal(req.body, command); !reason.empty()) {
            reply.response = self.error_response(400, "a practice command " + reason);
            return;
        }
        const web_reply_t done = self.practice_->command(command);
        reply.response = json_response(done.status, done.body);
    }

    static void save(web_server_t& self, const http_request_t&, http_reply_t& reply)
    {
        const web_reply_t saved = self.backend_.save();
        reply.response = json_response(saved.status, saved.body);
    }

    static void put_setup(web_server_t& self, const http_request_t& req, http_reply_t& reply)
    {
        reply.response = take_setup(self, req.body);
    }

    static http_response_t take_setup(web_server_t& self, const std::string& body)
    {
        json patch;
        if (const std::string reason = object_refusal(body, patch); !reason.empty())
            return json_response(400, {{"error", "the set-up document " + reason}, {"field", ""}, {"reason", reason}});
        const web_reply_t reply = self.backend_.put_setup(patch);
        if (reply.status == 200)
            self.feed_.setup_changed();
        return json_response(reply.status, reply.body);
    }

    static void events(web_server_t& self, const http_request_t& req, http_reply_t& reply)
    {
        if (req.method == "HEAD") {
            reply.response.content_type = "text/event-stream";
            return;
        }
        const std::shared_ptr<const void> place = self.event_places_.take(reply.response);
        if (!place)
            return;
        reply.response.content_type = "text/event-stream";
        reply.response.headers = {{"X-Accel-Buffering", "no"}};
        reply.stream = [&self, place](http_stream_t& out) {
            event_client_t client;
            while (next_event(self, client, out)) {
            }
        };
    }

    // Effects: writes the stream's next events, waiting for them: the state first (and a
    // practice's status), then whatever is newer, at most one event every event_interval (a
    // practice's status, looked at every practice_interval, goes with it); a comment when
    // nothing came for heartbeat_interval. Returns: false when the stream is over: the run's end
    // was sent, the client has gone or does not take what is sent, or the feed stopped.
    // [stream thread]
    static bool next_event(web_server_t& self, event_client_t& client, http_stream_t& out)
    {
        client.text.clear();
        bool last = false;
        if (!client.started) {
            client.started = true;
            self.feed_.snapshot(client.seen);
            client.text = "retry: 1000\n";
            std::string data;
            const fixed_state_t fixed{self.practice_ != nullptr};
            append_state(data, self.run_, client.seen, &fixed);
            append_event(client.text, "state", data);
            if (self.practice_) {
                client.practice = json_text(self.practice_->status());
                append_event(client.text, "practice", client.practice);
            }
            if (client.seen.ended) {
                append_event(client.text, "end", data);
                last = true;
            }
        } else {
            if (!self.feed_.sleep_until(client.last_send + event_interval))
                return false;
            const feed_snapshot_t& seen = client.seen;
            const std::uint64_t frame_seq = seen.frame_seq, position_seq = seen.position_seq, setup_seq = seen.setup_seq;
            const bool ended = seen.ended;
            const auto deadline = self.practice_ ? std::min(clock_t::now() + practice_interval,
                                                            client.last_write + heartbeat_interval)
                                                 : clock_t::now() + heartbeat_interval;
            if (self.feed_.wait_newer(client.seen, deadline)) {
                std::string data;
                if (seen.frame_seq != frame_seq || seen.ended != ended) {
                    append_state(data, self.run_, client.seen);
                    last = client.seen.ended;
                } else if (seen.position_seq != position_seq) {
                    data = "{\"position_us\":";
                    append_number(data, client.seen.elapsed_us);
                    data += ",\"length_us\":";
                    append_number(data, client.seen.total_us);
                    data += "}";
                }
                // A practice's status before the end, which closes the stream.
                append_practice(self, client);
                if (seen.frame_seq != frame_seq || seen.ended != ended)
                    append_event(client.text, client.seen.ended ? "end" : "frame", data);
                else if (seen.position_seq != position_seq)
                    append_event(client.text, "position", data);
                if (seen.setup_seq != setup_seq)
                    append_event(client.text, "setup", json_text(self.backend_.setup()));
            } else if (self.feed_.stopped()) {
                return false;
            } else {
                append_practice(self, client);
                if (client.text.empty() && clock_t::now() >= client.last_write + heartbeat_interval)
                    client.text = ": idle\n\n";
            }
        }
        if (client.text.empty())
            return true;
        client.last_send = client.last_write = clock_t::now();
        return out.write(client.text) && !last;
    }

    // Effects: appends a practice's status to the client's text when it changed since it was
    // last sent. [stream thread]
    static void append_practice(web_server_t& self, event_client_t& client)
    {
        if (!self.practice_)
            return;
        std::string now = json_text(self.practice_->status());
        if (now == client.practice)
            return;
        client.practice = std::move(now);
        append_event(client.text, "practice", client.practice);
    }
};

const web_server_t::routes_t::route_t web_server_t::routes_t::table[] = {
    {"GET", "/", page},
    {"GET", "/api/setup", setup},
    {"PUT", "/api/setup", put_setup},
    {"GET", "/api/palette", palette},
    {"GET", "/api/state", state},
    {"POST", "/api/save", save},
    {"GET", "/api/practice", practice_status},
    {"POST", "/api/practice", practice_command},
    {"GET", "/events", events},
};

web_server_t::web_server_t(web_backend_t& backend, web_feed_t& feed, web_run_t run, web_options_t options,
                           practice_backend_t* practice)
    : backend_(backend), feed_(feed), practice_(practice), run_(std::move(run)), options_(std::move(options)),
      event_places_(options_.max_event_clients)
{
    access_policy_t access;
    if (options_.token)
        access.token = *options_.token;
    else if (!is_loopback(options_.listen.address))
        access.token = random_token();
    access.token_hint = "open the address that keyglow-host printed when it started (with ?token=...)";

    http_server_options_t http;
    http.limits.max_body = options_.max_body;
    http.head_timeout = options_.head_timeout;
    http.write_timeout = options_.write_timeout;
    http.max_per_address = options_.max_per_address;
    http.default_headers = reply_headers();
    http_service_t& service = *this;
    http_ = std::make_unique<http_server_t>(options_.listen, http, service);
    port_ = http_->port();
    access_.emplace(options_.listen, port_, std::move(access), service);
}

web_server_t::~web_server_t() { stop(); }

http_response_t web_server_t::error_response(int status, const std::string& reason) noexcept
{
    return json_error(status, reason);
}

http_check_t web_server_t::check(const http_request_t& req, bool held)
{
    http_check_t check = access_->check(req, held);
    if (check.verdict != http_check_t::verdict_t::pass)
        return check;
    // A body is read only where one is taken: chunked, only by the set-up's PUT.
    if (req.chunked && !(req.method == "PUT" && req.path == "/api/setup"))
        return access_->refuse(411, "a request body needs a Content-Length here");
    if (http_check_t origin = access_->check_origin(req); origin.verdict != http_check_t::verdict_t::pass)
        return origin;
    return check;
}

void web_server_t::handle(const http_request_t& req, http_reply_t& reply)
{
    std::string_view id;
    if (const routes_t::route_t* route = find_route(routes_t::table, req, id, reply.response))
        route->handle(*this, req, reply);
}

void web_server_t::start()
{
    if (started_)
        return;
    started_ = true;
    http_->start();

    // The page must answer before the music starts.
    if (!access_->answers("/api/state")) {
        stop();
        throw web_error("the web page does not answer at " + access_->own_address());
    }
}

void web_server_t::stop()
{
    if (feed_.ended()) {
        const auto until = clock_t::now() + options_.end_drain;
        while (event_places_.taken() != 0 && clock_t::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feed_.stop();
    http_->stop();
}

} // namespace kg_web

#include "host/web/web_server.h"

#include "host/web/web_page.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

namespace kg_web {
namespace {

using clock_t = web_feed_t::clock_t;

constexpr const char* token_cookie = "keyglow_token";
// At most 30 events a second to each client.
constexpr auto event_interval = std::chrono::microseconds(1000000 / 30);
// An idle stream gets a comment this often, so that a client that went away frees its place.
constexpr auto heartbeat_interval = std::chrono::seconds(2);
// The server's threads beyond the event streams, for the page and the API.
constexpr std::size_t request_threads = 16;
// Connections accepted and waiting for a thread, at most.
constexpr std::size_t max_pending_connections = 64;

void send_json(httplib::Response& res, int status, const nlohmann::json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& error)
{
    send_json(res, status, nlohmann::json{{"error", error}});
}

void append_number(std::string& out, std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The run's state as a JSON object, written by hand: it goes out up to 30 times a second to
// every client, and its matrix may have thousands of keys.
void append_state(std::string& out, const web_run_t& run, const feed_snapshot_t& now)
{
    out += "{\"file\":";
    out += nlohmann::json(run.file).dump();
    out += ",\"live\":";
    out += run.live ? "true" : "false";
    out += ",\"config_file\":";
    out += run.config_file.empty() ? "null" : nlohmann::json(run.config_file).dump();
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

void append_event(std::string& out, const char* name, const std::string& data)
{
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
}

std::string url_host(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The library's server with a longer queue of connections waiting to be accepted: its own
// (5) drops the connections of a page that opens several at once, or of many pages, and each
// dropped one waits a second for the system to try again.
class http_server_t final : public httplib::Server {
public:
    // Effects: sets the queue's length on the bound socket. Returns: whether it could.
    bool set_backlog(int length) { return ::listen(svr_sock_, length) == 0; }
};

// The server's threads, with a bounded queue of the connections accepted and not yet taken up:
// when it is full, the accepting thread waits for room, so further connections wait in the
// system's queue (and beyond it are refused) instead of taking memory here.
class bounded_pool_t final : public httplib::TaskQueue {
public:
    bounded_pool_t(std::size_t threads, std::size_t max_pending) : max_pending_(max_pending)
    {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~bounded_pool_t() override = default;

    // Effects: queues fn, first waiting for room. [the accepting thread]
    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < max_pending_ || shutdown_; });
        jobs_.push_back(std::move(fn));
        work_.notify_one();
    }

    // Effects: the threads finish what is queued, then end; joins them.
    void shutdown() override
    {
        {
            const std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        work_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            room_.notify_one();
            fn();
        }
    }

    const std::size_t max_pending_;
    std::mutex mutex_;
    std::condition_variable work_, room_;
    std::deque<std::function<void()>> jobs_; // guarded by mutex_
    bool shutdown_ = false;                  // guarded by mutex_
    std::vector<std::thread> threads_;
};

// One event stream: what its client has been sent, and when.
struct event_client_t {
    feed_snapshot_t seen;
    bool started = false;
    clock_t::time_point last_send{};
    std::string text;
};

} // namespace

struct web_server_t::routes_t {
    // Effects: the checks every request passes first (see the header's comment). Returns:
    // Handled, with the refusal or the redirect, when the request goes no further.
    static httplib::Server::HandlerResponse check(web_server_t& self, const httplib::Request& req,
                                                  httplib::Response& res)
    {
        using hr = httplib::Server::HandlerResponse;
        if (!self.hosts_.allows(req.get_header_value("Host"))) {
            res.set_header("Connection", "close");
            send_error(res, 403, "this server does not answer to Host '" + req.get_header_value("Host") + "'");
            return hr::Handled;
        }
        if (!self.token_.empty()) {
            const bool in_query = req.has_param("token");
            const std::string given = in_query ? req.get_param_value("token")
                                               : cookie_value(req.get_header_value("Cookie"), token_cookie);
            if (!same_token(given, self.token_)) {
                res.set_header("Connection", "close");
                send_error(res, 401,
                           "this page needs its access token: open the address that keyglow-host printed when it "
                           "started (with ?token=...)");
                return hr::Handled;
            }
            if (in_query) {
                res.set_header("Set-Cookie",
                               std::string(token_cookie) + "=" + self.token_ + "; Path=/; HttpOnly; SameSite=Strict");
                if (req.method == "GET" && req.path == "/") {
                    res.status = 303;
                    res.set_header("Location", "/");
                    return hr::Handled;
                }
            }
        }
        // The library bounds a body by its length, but not a chunked one: only the set-up's
        // PUT reads one, itself and bounded; everywhere else a chunked body is refused unread.
        if (req.has_header("Transfer-Encoding") && !(req.method == "PUT" && req.path == "/api/setup")) {
            res.set_header("Connection", "close");
            send_error(res, 411, "a request body needs a Content-Length here");
            return hr::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (!origin.starts_with("http://") || !self.hosts_.allows(std::string_view(origin).substr(7))) {
                res.set_header("Connection", "close");
                send_error(res, 403, "changes are taken only from this server's own page, not from '" + origin + "'");
                return hr::Handled;
            }
        }
        return hr::Unhandled;
    }

    static void page(const httplib::Request&, httplib::Response& res)
    {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'none'");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        res.set_content(page_html, sizeof page_html - 1, "text/html; charset=utf-8");
    }

    static void put_setup(web_server_t& self, const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read)
    {
        // The body, at most max_body bytes, whether it comes with a length or chunked.
        std::string body;
        bool too_large = req.get_header_value<std::uint64_t>("Content-Length") > self.options_.max_body;
        const bool read_whole = !too_large && read([&](const char* data, std::size_t size) {
            too_large = body.size() + size > self.options_.max_body;
            if (!too_large)
                body.append(data, size);
            return !too_large;
        });
        if (too_large) {
            res.set_header("Connection", "close");
            send_error(res, 413, "a set-up document is at most " + std::to_string(self.options_.max_body) + " bytes");
            return;
        }
        if (!read_whole) {
            res.set_header("Connection", "close");
            send_error(res, 400, "the request's body could not be read whole");
            return;
        }
        nlohmann::json patch;
        try {
            patch = nlohmann::json::parse(body);
        } catch (const nlohmann::json::parse_error& e) {
            const std::string reason = "not JSON (at byte " + std::to_string(e.byte) + ")";
            send_json(res, 400, {{"error", "the set-up document is " + reason}, {"field", ""}, {"reason", reason}});
            return;
        }
        if (!patch.is_object()) {
            const std::string reason = std::string("must be a JSON object, not ") + patch.type_name();
            send_json(res, 400, {{"error", "the set-up document " + reason}, {"field", ""}, {"reason", reason}});
            return;
        }
        const web_reply_t reply = self.backend_.put_setup(patch);
        if (reply.status == 200)
            self.feed_.setup_changed();
        send_json(res, reply.status, reply.body);
    }

    static void events(web_server_t& self, httplib::Response& res)
    {
        std::size_t n = self.event_clients_.load();
        do {
            if (n >= self.options_.max_event_clients) {
                send_error(res, 503,
                           "at most " + std::to_string(self.options_.max_event_clients) +
                               " pages can follow the lights at once; close one and reload");
                return;
            }
        } while (!self.event_clients_.compare_exchange_weak(n, n + 1));

        auto client = std::make_shared<event_client_t>();
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&self, client](std::size_t, httplib::DataSink& sink) { return next_event(self, *client, sink); },
            [&self](bool) { self.event_clients_.fetch_sub(1); });
    }

    // Effects: writes the stream's next event to sink, waiting for it: the state first, then
    // whatever is newer, at most one event every event_interval; a comment when nothing came
    // for heartbeat_interval. Returns: false when the client has gone. [server thread]
    static bool next_event(web_server_t& self, event_client_t& client, httplib::DataSink& sink)
    {
        client.text.clear();
        if (!client.started) {
            client.started = true;
            self.feed_.snapshot(client.seen);
            client.text = "retry: 1000\n";
            std::string data;
            append_state(data, self.run_, client.seen);
            append_event(client.text, "state", data);
        } else {
            if (!self.feed_.sleep_until(client.last_send + event_interval)) {
                sink.done();
                return true;
            }
            const feed_snapshot_t& seen = client.seen;
            const std::uint64_t frame_seq = seen.frame_seq, position_seq = seen.position_seq, setup_seq = seen.setup_seq;
            const bool ended = seen.ended;
            if (self.feed_.wait_newer(client.seen, clock_t::now() + heartbeat_interval)) {
                std::string data;
                if (seen.frame_seq != frame_seq || seen.ended != ended) {
                    append_state(data, self.run_, client.seen);
                    append_event(client.text, client.seen.ended ? "end" : "frame", data);
                } else if (seen.position_seq != position_seq) {
                    data = "{\"position_us\":";
                    append_number(data, client.seen.elapsed_us);
                    data += ",\"length_us\":";
                    append_number(data, client.seen.total_us);
                    data += "}";
                    append_event(client.text, "position", data);
                }
                if (seen.setup_seq != setup_seq)
                    append_event(client.text, "setup", self.backend_.setup().dump());
            } else if (!sink.is_writable()) {
                return false;
            } else {
                client.text = ": idle\n\n";
            }
        }
        if (client.text.empty())
            return true;
        client.last_send = clock_t::now();
        return sink.write(client.text.data(), client.text.size());
    }
};

web_server_t::web_server_t(web_backend_t& backend, web_feed_t& feed, web_run_t run, web_options_t options)
    : backend_(backend), feed_(feed), run_(std::move(run)), options_(std::move(options))
{
    const std::string& address = options_.listen.address;
    if (options_.token)
        token_ = *options_.token;
    else if (!is_loopback(address))
        token_ = random_token();

    auto http = std::make_unique<http_server_t>();
    http_server_t& server = *http;
    http_ = std::move(http);
    const std::size_t threads = options_.max_event_clients + request_threads;
    http_->new_task_queue = [threads] { return new bounded_pool_t(threads, max_pending_connections); };
    http_->set_payload_max_length(options_.max_body);
    http_->set_keep_alive_timeout(2);
    http_->set_read_timeout(5);
    http_->set_write_timeout(5);
    http_->set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});

    errno = 0;
    int port = -1;
    if (options_.listen.port == 0)
        port = http_->bind_to_any_port(address);
    else if (http_->bind_to_port(address, int(options_.listen.port)))
        port = int(options_.listen.port);
    if (port <= 0) {
        const int error = errno;
        throw web_error("cannot listen on " + url_host(address) + ":" + std::to_string(options_.listen.port) +
                        (error ? std::string(": ") + std::strerror(error) : std::string()));
    }
    if (!server.set_backlog(int(threads)))
        throw web_error("cannot listen on " + url_host(address) + ":" + std::to_string(port) + ": " +
                        std::strerror(errno));
    port_ = unsigned(port);
    hosts_ = host_allow_list_t(local_names(address), port_);

    http_->set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return routes_t::check(*this, req, res); });
    http_->Get("/", routes_t::page);
    http_->Get("/api/setup",
               [this](const httplib::Request&, httplib::Response& res) { send_json(res, 200, backend_.setup()); });
    http_->Put("/api/setup", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read) { routes_t::put_setup(*this, req, res, read); });
    http_->Get("/api/palette",
               [this](const httplib::Request&, httplib::Response& res) { send_json(res, 200, backend_.palette()); });
    http_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        feed_snapshot_t now;
        feed_.snapshot(now);
        std::string body;
        append_state(body, run_, now);
        res.set_content(body, "application/json");
    });
    http_->Post("/api/save", [this](const httplib::Request&, httplib::Response& res) {
        const web_reply_t reply = backend_.save();
        send_json(res, reply.status, reply.body);
    });
    http_->Get("/events", [this](const httplib::Request&, httplib::Response& res) { routes_t::events(*this, res); });
    http_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty())
            send_error(res, res.status, "no " + req.method + " " + req.path + " here");
    });
}

web_server_t::~web_server_t() { stop(); }

void web_server_t::start()
{
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        http_->listen_after_bind();
        listen_returned_ = true;
    });
    // Until the server runs, its stop would do nothing and leave it accepting for good.
    while (!http_->is_running() && !listen_returned_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The page must answer before the music starts. This first request also sets up the
    // library's own tables on one server thread, before any other request runs on another.
    const std::string& address = options_.listen.address;
    const bool v6 = address.find(':') != std::string::npos;
    const std::string connect_to = is_wildcard(address) ? (v6 ? "::1" : "127.0.0.1") : address;
    httplib::Client self_check(connect_to, int(port_));
    self_check.set_connection_timeout(5);
    self_check.set_read_timeout(5);
    httplib::Headers headers{{"Host", url_host(connect_to) + ":" + std::to_string(port_)}};
    if (!token_.empty())
        headers.emplace("Cookie", std::string(token_cookie) + "=" + token_);
    const httplib::Result answer = self_check.Get("/api/state", headers);
    if (!answer || answer->status != 200) {
        stop();
        throw web_error("the web page does not answer at " + url_host(connect_to) + ":" + std::to_string(port_));
    }
}

void web_server_t::stop()
{
    feed_.stop();
    if (http_)
        http_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> web_server_t::page_urls() const
{
    const std::string query = token_.empty() ? "" : "?token=" + token_;
    auto url = [&](const std::string& host) { return "http://" + url_host(host) + ":" + std::to_string(port_) + "/" + query; };
    const std::string& address = options_.listen.address;
    if (!is_wildcard(address))
        return {url(address)};
    std::vector<std::string> urls;
    for (const std::string& name : hosts_.names()) {
        if (name != address && is_numeric_address(name) && !is_loopback(name))
            urls.push_back(url(name));
    }
    if (urls.empty())
        urls.push_back(url("127.0.0.1"));
    return urls;
}

} // namespace kg_web

// The web server through an HTTP client, as a page or a script would use it: every route, a
// change and what reaches the backend and the event streams, the refusals (bad documents,
// oversized bodies, tokens, Host and Origin headers, too many event streams), and the event
// stream's order, rate and independence from a stalled client.
#include "host/web/web_server.h"
#include "host/web/web_sink.h"
#include "tests/web/backend_double.h"
#include "tests/web/raw_client.h"
#include "tests/web/sse_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kg_web_test::backend_double_t;
using kg_web_test::raw_client_t;
using kg_web_test::raw_response_t;
using kg_web_test::sse_client_t;
using kg_web_test::sse_event_t;
using json = nlohmann::json;

// Key counts from 1, as on a keyboard, while the matrix counts from 0: lit(88, 40, 3) puts 3 at
// index 39 and leaves the other 87 entries 0. Key must lie from 1 to keys, since nothing here
// checks it and key 0 would index before the start.
std::vector<std::uint8_t> lit(std::size_t keys, std::size_t key, std::uint8_t code)
{
    std::vector<std::uint8_t> m(keys, 0);
    m[key - 1] = code;
    return m;
}

// The channels of the piece the server is told of, and how /api/state says them.
const std::vector<kg_web::web_channel_t> piece_channels = {{1, "Piano"}, {10, ""}};
// Kept as parsed JSON and not as text, so a comparison ignores spacing and the order of an
// object's members but still holds the order of the channels. It has to be changed together with
// piece_channels.
const json channels_json = json::parse(R"([{"channel": 1, "name": "Piano"}, {"channel": 10, "name": ""}])");

// A running server on a backend double, with a fresh feed for each server. Members are destroyed
// in reverse order of declaration, so the client goes first, then the server, then the feed and
// backend that the server was built on; keep that order when adding members.
class web_server_test : public ::testing::Test {
protected:
    // Effects: serves on a free port of 127.0.0.1, with options changed by adjust.
    void serve(const std::function<void(kg_web::web_options_t&)>& adjust = {})
    {
        // The loopback address and port 0 are set before adjust runs, so a test can change one
        // setting, such as the token or just the address, and keep the rest. Port 0 lets the
        // system pick a free port, so tests running side by side do not collide.
        kg_web::web_options_t options;
        options.listen = {"127.0.0.1", 0};
        if (adjust)
            adjust(options);
        // A stopped server has stopped its feed for good: each server gets a new one.
        server.reset();
        // The old server is destroyed before this line replaces the feed, because it was built on
        // a reference to the old one. Swapping the two steps would leave it with a dangling
        // reference while it is torn down.
        feed = std::make_unique<kg_web::web_feed_t>(88);
        // The values in braces are the ones the state test looks for: the file, the set-up file,
        // the channels, and 48 and 72 as the range. The practice pointer is read at this moment,
        // so setting it later has no effect on a server already built.
        server = std::make_unique<kg_web::web_server_t>(
            backend, *feed, kg_web::web_run_t{"song.mid", false, "set.toml", piece_channels, 48, 72}, options, practice);
        server->start();
        // The real port is known just from the server, as port 0 was asked for. A new server has a
        // new port as a rule, so the client is replaced with it; a port or client saved before a
        // second serve() is stale.
        client = std::make_unique<httplib::Client>("127.0.0.1", int(server->port()));
    }
    // Tests that need other options stop this default server and call serve() again, which also
    // renews the feed and the client.
    void SetUp() override { serve(); }
    // The client goes first so that its kept connection is closed before the stop. Several tests
    // have stopped the server themselves by then, so stop() has to bear being called twice.
    void TearDown() override
    {
        client.reset();
        if (server)
            server->stop();
    }

    backend_double_t backend;
    // Not owned. Null means that the run is no practice: /api/state then says false for it and
    // /api/practice answers 404.
    kg_web::practice_backend_t* practice = nullptr; // the run's practice, when serve is called
    std::unique_ptr<kg_web::web_feed_t> feed;
    std::unique_ptr<kg_web::web_server_t> server;
    std::unique_ptr<httplib::Client> client;
};

// Frame and position are published before the first request, and the state must show both: 1234 is
// the frame's time, 2500000 and 60000000 are the position and length in microseconds, 2.5 s into
// 60 s.
TEST_F(web_server_test, every_route_answers_with_its_document)
{
    // With a file to save to, the double lets /api/save succeed and the reply names that file. The
    // next test leaves it unset and gets the 409.
    backend.save_file = "set.toml";
    const std::vector<std::uint8_t> matrix = lit(88, 40, 3);
    feed->publish_frame(1234, matrix.data(), matrix.size());
    feed->publish_position(2500000, 60000000);

    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<div id=\"keyboard\""), std::string::npos);
    // This directive keeps other sites from showing the page inside a frame, where a visitor could
    // be led to click on it unknowingly.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);

    auto setup = client->Get("/api/setup");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);
    EXPECT_EQ(json::parse(setup->body), backend.setup());

    auto palette = client->Get("/api/palette");
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->status, 200);
    EXPECT_EQ(json::parse(palette->body), backend.palette());

    auto state = client->Get("/api/state");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->status, 200);
    const json s = json::parse(state->body);
    EXPECT_EQ(s["file"], "song.mid");
    EXPECT_EQ(s["config_file"], "set.toml");
    EXPECT_EQ(s["keys"], 88);
    EXPECT_EQ(s["position_us"], 2500000);
    EXPECT_EQ(s["length_us"], 60000000);
    EXPECT_EQ(s["time_us"], 1234);
    EXPECT_EQ(s["matrix"].get<std::vector<int>>(), std::vector<int>(matrix.begin(), matrix.end()));
    EXPECT_EQ(s["channels"], channels_json) << "the channels the piece plays, for the page's legend";
    EXPECT_EQ(s["range"], json::array({48, 72})) << "the notes the piece plays, for the page's zoom";
    EXPECT_EQ(s["practice"], false);

    auto save = client->Post("/api/save");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 200);
    EXPECT_EQ(json::parse(save->body)["saved"], "set.toml");

    // An unknown path must still answer with a JSON object, so a script can read the error in the
    // same way as for the API's own refusals.
    auto missing = client->Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(json::parse(missing->body).contains("error"));
}

TEST_F(web_server_test, save_without_a_set_up_file_is_refused_with_the_reason)
{
    auto save = client->Post("/api/save");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 409);
    EXPECT_NE(json::parse(save->body)["error"].get<std::string>().find("--config"), std::string::npos);
}

// The expected document is the whole set-up from before with two members changed. Comparing whole
// documents, in the reply, the backend and the event, catches a merge that resets a field the
// request did not name.
TEST_F(web_server_test, a_partial_update_changes_what_it_names_and_every_stream_is_told)
{
    sse_client_t events(server->port());
    // Waiting for the first state event proves that the stream is open before the change. Without
    // it the PUT could come first, and the change would be part of the opening state with no setup
    // event to wait for.
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    EXPECT_EQ(events.events().front().data["channels"], channels_json) << "the stream's first event has them too";
    const json before = backend.setup();

    auto res = client->Put("/api/setup", R"({"channels": {"3": 7}, "keyboard": {"transpose": -2}})",
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json expected = before;
    expected["channels"]["3"] = 7;
    expected["keyboard"]["transpose"] = -2;
    EXPECT_EQ(json::parse(res->body), expected);
    EXPECT_EQ(backend.setup(), expected);
    EXPECT_TRUE(events.wait_for([&](const sse_event_t& e) { return e.name == "setup" && e.data == expected; }));
}

// One refused PUT. The same checks run for each, so a case differs in its body, in the field and
// reason it expects, and in how far it gets.
struct bad_document_t {
    const char* what;
    std::string body;
    // A path with dots, such as keyboard.transpose. It is empty when the document fails as a whole
    // and there is no single field to blame.
    const char* field;  // the field the error names
    const char* reason; // a part of the reason
    // False when the server refuses the text itself, before calling the backend; true when the
    // document parses as an object and the backend rejects a value. The test turns this into the
    // expected number of puts, 0 or 1.
    bool reaches_backend;
    // GoogleTest finds this by name and prints the case's label; without it a failure would show
    // the raw bytes of the struct.
    friend void PrintTo(const bad_document_t& c, std::ostream* os) { *os << c.what; }
};

class web_server_bad_document_test : public web_server_test, public ::testing::WithParamInterface<bad_document_t> {};

// Checks the refusal from three sides: the reply names field and reason, the backend holds the
// same document as before, and a stream that was already open hears no setup event for 300 ms.
TEST_P(web_server_bad_document_test, is_refused_with_400_naming_the_field_and_changes_nothing)
{
    const bad_document_t& c = GetParam();
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    // Taken before the request, so the comparison afterwards also catches a document applied in
    // part, as when channel 3 is good and channel 4 is not.
    const json before = backend.setup();

    auto res = client->Put("/api/setup", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const json error = json::parse(res->body);
    EXPECT_EQ(error["field"], c.field);
    EXPECT_NE(error["reason"].get<std::string>().find(c.reason), std::string::npos) << error.dump();
    EXPECT_NE(error["error"].get<std::string>().find(c.reason), std::string::npos) << error.dump();
    EXPECT_EQ(backend.setup(), before);
    EXPECT_EQ(backend.puts(), c.reaches_backend ? 1 : 0);
    // Nothing changed, so no stream hears of a change.
    EXPECT_FALSE(events.wait_for([](const sse_event_t& e) { return e.name == "setup"; }, 300ms));
}

// In good_and_bad_together 7 fits the range and 256 is one past 255, so the 7 must not be kept
// either. 1e400 is valid JSON syntax but larger than a double can hold (about 1.8e308), so it
// fails in the parser, with no field named and the backend not called. The labels become test
// names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    documents, web_server_bad_document_test,
    ::testing::Values(bad_document_t{"not_json", R"({"channels": {"3": 7})", "", "not JSON", false},
                      bad_document_t{"not_an_object", R"([1, 2])", "", "must be a JSON object", false},
                      bad_document_t{"wrong_type", R"({"keyboard": {"enable": 3}})", "keyboard.enable",
                                     "true or false", true},
                      bad_document_t{"out_of_range", R"({"keyboard": {"transpose": 300}})", "keyboard.transpose",
                                     "from -127 to 127", true},
                      bad_document_t{"good_and_bad_together", R"({"channels": {"3": 7, "4": 256}})", "channels.4",
                                     "from 0 to 255", true},
                      bad_document_t{"number_beyond_any_range", R"({"keyboard": {"keys": 1e400}})", "",
                                     "a number out of range", false}),
    [](const auto& info) { return std::string(info.param.what); });

// The limit is tried from both sides and by both ways of sending a body, with a length and
// chunked. Spaces between JSON tokens mean nothing, so the long body is a valid document and its
// size is the one reason to refuse it.
TEST_F(web_server_test, a_body_over_64_kib_is_refused_with_413_before_the_backend)
{
    const std::string padding(64 * 1024, ' ');
    // 29 characters, 65536 spaces and the closing brace make 65566 bytes, 30 more than the limit.
    const std::string body = R"({"keyboard": {"transpose": 5})" + padding + "}";
    auto res = client->Put("/api/setup", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);

    // The same without a length: chunked.
    auto chunked = client->Put(
        "/api/setup",
        [&body](std::size_t offset, httplib::DataSink& sink) {
            // Offset is the number of bytes given so far. The body goes out as 16 pieces of 4096
            // and one of 30, so the server passes its limit just in the last piece and must count
            // as it reads, having no length to go by.
            if (offset < body.size())
                sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
            else
                sink.done();
            return true;
        },
        "application/json");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 413);
    // A chunked body where none is read is refused unread; the refusal is read whole although
    // the client sends 1 MiB after it (the server drops what still comes, then closes).
    const std::string chunk(4096, ' ');
    auto elsewhere = client->Post(
        "/api/save",
        [&chunk](std::size_t offset, httplib::DataSink& sink) {
            // 256 pieces of 4096 bytes are 1 MiB. This client reads the reply after it has sent
            // its body, so a connection cut during the sending would show as a failed request and
            // not as the 411.
            if (offset < 256 * chunk.size())
                sink.write(chunk.data(), chunk.size());
            else
                sink.done();
            return true;
        },
        "application/json");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 411);
    EXPECT_EQ(backend.saves(), 0);
    EXPECT_EQ(backend.puts(), 0);
    // 0 is the value from before: neither of the long documents, which ask for 5, was applied.
    EXPECT_EQ(backend.setup()["keyboard"]["transpose"], 0);

    // Just under the limit is taken.
    const std::string fits = R"({"keyboard": {"transpose": 5})" + std::string(64 * 1024 - 40, ' ') + "}";
    auto ok = client->Put("/api/setup", fits, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

struct host_case_t {
    const char* what;
    // PORT stands for the server's port, which is not known until the server runs; the test fills
    // it in.
    const char* host;
    bool allowed;
    friend void PrintTo(const host_case_t& c, std::ostream* os) { *os << c.what; }
};

class web_server_host_test : public web_server_test, public ::testing::WithParamInterface<host_case_t> {};

TEST_P(web_server_host_test, only_a_host_header_that_names_the_server_is_served)
{
    const host_case_t& c = GetParam();
    std::string host = c.host;
    if (const std::size_t at = host.find("PORT"); at != std::string::npos)
        host.replace(at, 4, std::to_string(server->port()));
    // A Host header given here is sent in place of the one the client would build from its address
    // and port.
    auto res = client->Get("/api/setup", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.allowed ? 200 : 403) << host;
    if (!c.allowed) {
        // The refusal must not carry the set-up document along with its 403.
        EXPECT_FALSE(json::parse(res->body).contains("keyboard"));
    }
}

// Host names compare without regard to case, so LOCALHOST passes. The port belongs to the match: a
// Host without one means port 80 in HTTP, which is not where this server listens.
INSTANTIATE_TEST_SUITE_P(hosts, web_server_host_test,
                         ::testing::Values(host_case_t{"loopback_address_and_port", "127.0.0.1:PORT", true}, host_case_t{"localhost_and_port", "localhost:PORT", true},
                                           host_case_t{"localhost_in_capitals", "LOCALHOST:PORT", true},
                                           host_case_t{"another_name_rebound_to_it", "rebound.example.com:PORT", false},
                                           host_case_t{"another_port", "127.0.0.1:1", false}, host_case_t{"no_port", "127.0.0.1", false},
                                           host_case_t{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Browsers add Origin to a PUT and scripts usually do not. Other tests send none and are served,
// so a missing Origin passes and a foreign one is refused.
TEST_F(web_server_test, a_change_from_another_origin_is_refused)
{
    // An origin is scheme, host and port together; leaving out the port would make this another
    // origin.
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
    auto foreign = client->Put("/api/setup", {{"Origin", "http://evil.example"}}, R"({"keyboard": {"transpose": 1}})",
                               "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(backend.puts(), 0);
    auto same = client->Put("/api/setup", {{"Origin", own}}, R"({"keyboard": {"transpose": 1}})", "application/json");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);
}

// The order of the steps matters. The wrong tries come first and must not use up the token in the
// query; the first right one does, and after it the cookie alone opens the server.
TEST_F(web_server_test, with_a_token_every_request_carries_it_in_the_query_first_then_in_the_cookie)
{
    server->stop();
    serve([](kg_web::web_options_t& o) { o.token = "s3cret-token"; });
    EXPECT_EQ(server->page_urls(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server->port()) +
                                                              "/?token=s3cret-token"});

    for (const char* path : {"/", "/api/setup", "/api/state", "/events"}) {
        auto none = client->Get(path);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 401) << path;
    }
    // The wrong query differs from the token in its last letter, and the wrong cookie is the first
    // part of the token. A comparison that stops early, or that accepts a prefix, would let one of
    // them in.
    auto wrong_query = client->Get("/api/setup?token=s3cret-tokem");
    ASSERT_TRUE(wrong_query);
    EXPECT_EQ(wrong_query->status, 401);
    auto wrong_cookie = client->Get("/api/setup", {{"Cookie", "keyglow_token=s3cret"}});
    ASSERT_TRUE(wrong_cookie);
    EXPECT_EQ(wrong_cookie->status, 401);
    auto wrong_put = client->Put("/api/setup", R"({"keyboard": {"transpose": 1}})", "application/json");
    ASSERT_TRUE(wrong_put);
    EXPECT_EQ(wrong_put->status, 401);
    EXPECT_EQ(backend.puts(), 0);

    // The first load: the page is sent on to "/" with the cookie, so the token leaves the URL.
    auto first = client->Get("/?token=s3cret-token");
    ASSERT_TRUE(first);
    // The client does not follow redirects unless told to, so the 303 and its headers can be
    // looked at here.
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    const std::string cookie = first->get_header_value("Set-Cookie");
    // HttpOnly hides the cookie from scripts on the page, and SameSite=Strict keeps the browser
    // from sending it with requests that other sites start.
    EXPECT_EQ(cookie, "keyglow_token=s3cret-token; Path=/; HttpOnly; SameSite=Strict");
    // The token in the query is taken once: after that only the cookie carries it.
    for (const char* path : {"/?token=s3cret-token", "/api/setup?token=s3cret-token"}) {
        auto again = client->Get(path);
        ASSERT_TRUE(again);
        // The token is right in both, and is still refused with 401. The body says why, so that a
        // person who opens the printed address twice can tell this from a mistyped token.
        EXPECT_EQ(again->status, 401) << path;
        EXPECT_NE(again->body.find("taken already"), std::string::npos) << again->body;
        EXPECT_FALSE(again->has_header("Set-Cookie"));
    }

    // Another cookie stands before the server's own, so the server has to search the header and
    // not just look at its start.
    const httplib::Headers with_cookie{{"Cookie", "theme=dark; keyglow_token=s3cret-token"}};
    auto page = client->Get("/", with_cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto put = client->Put("/api/setup", with_cookie, R"({"keyboard": {"transpose": 1}})", "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    sse_client_t events(server->port(), with_cookie);
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
}

// No token is set in the options here. Listening on all addresses makes the server create one, and
// it is asked for even though this client connects through 127.0.0.1.
TEST_F(web_server_test, off_loopback_a_random_token_is_made_and_asked_for)
{
    server->stop();
    serve([](kg_web::web_options_t& o) { o.listen.address = "0.0.0.0"; });
    EXPECT_EQ(server->token().size(), 32u);
    // Without this check an empty list would pass the loop below, which would then test nothing.
    ASSERT_FALSE(server->page_urls().empty());
    for (const std::string& url : server->page_urls())
        EXPECT_TRUE(url.ends_with("/?token=" + server->token())) << url;
    auto none = client->Get("/api/setup");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    // The first use of the query token may be on an API path as well: it gets its document at
    // once, where "/" answers with a redirect.
    auto with = client->Get("/api/setup?token=" + server->token());
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
}

// A practice_backend_t for the server's tests: a status the test sets, and the commands it
// took, answered with the status the test chooses. Thread: [any thread], under its mutex.
class practice_double_t final : public kg_web::practice_backend_t {
public:
    json status() override
    {
        const std::lock_guard lock(mutex_);
        return status_;
    }
    // The command is noted before the answer is chosen, so commands() also lists those answered
    // with a refusal. Reading the name with value() needs an object and throws for other JSON, so
    // the double relies on the server to turn those away first.
    kg_web::web_reply_t command(const json& command) override
    {
        const std::lock_guard lock(mutex_);
        commands_.push_back(command);
        return {answer_, {{"done", command.value("command", "")}}};
    }
    void set_status(json status)
    {
        const std::lock_guard lock(mutex_);
        status_ = std::move(status);
    }
    void answer_with(int status)
    {
        const std::lock_guard lock(mutex_);
        answer_ = status;
    }
    // Gives a copy made under the lock, so the test can compare it while server threads go on
    // adding commands.
    std::vector<json> commands()
    {
        const std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    // Guards the three members below, which the test's thread and the server's threads both use.
    std::mutex mutex_;
    json status_ = {{"paused", false}, {"tempo_percent", 100}};
    int answer_ = 200;
    std::vector<json> commands_;
};

class web_server_practice_test : public web_server_test {
protected:
    // Replaces the base SetUp and does not call it, since that would start a server without a
    // practice. The pointer has to be set before serve(), which hands it to the server.
    void SetUp() override
    {
        practice = &panel;
        serve();
    }
    // Belongs to the derived class and so is destroyed before the base's server. That works
    // because TearDown has stopped the server by then; a test that bypasses it would leave the
    // server with a dead pointer.
    practice_double_t panel;
};

// The server adds nothing of its own to an accepted command: reply, status code and document are
// the double's. Both commands must be in the list, in order, because the second was refused by the
// practice and not by the server.
TEST_F(web_server_practice_test, passes_the_practice_status_and_its_commands_through)
{
    auto state = client->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body)["practice"], true) << "the page shows its panel";

    auto status = client->Get("/api/practice");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(json::parse(status->body), panel.status());

    auto paused = client->Post("/api/practice", R"({"command": "pause"})", "application/json");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, 200);
    EXPECT_EQ(json::parse(paused->body), (json{{"done", "pause"}}));
    // The practice's own refusal reaches the page as it is.
    panel.answer_with(409);
    auto refused = client->Post("/api/practice", R"({"command": "mode"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(panel.commands(), (std::vector<json>{{{"command", "pause"}}, {{"command", "mode"}}}));
}

// The base fixture leaves the practice pointer null. Reading and commanding get the same 404, and
// the text tells it apart from a path that does not exist.
TEST_F(web_server_test, a_run_that_is_not_a_practice_answers_its_panel_with_404)
{
    auto status = client->Get("/api/practice");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 404);
    EXPECT_NE(json::parse(status->body)["error"].get<std::string>().find("not a practice"), std::string::npos);
    auto command = client->Post("/api/practice", R"({"command": "pause"})", "application/json");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->status, 404);
}

// A command the server refuses before the practice sees it.
struct practice_refusal_t {
    const char* what;
    std::string body;
    httplib::Headers headers;
    // Sends the body through a provider, without a Content-Length. This is chosen by a flag
    // because the body alone would be a valid command.
    bool chunked;
    int status;
    const char* reason; // a part of the error
    friend void PrintTo(const practice_refusal_t& c, std::ostream* os) { *os << c.what; }
};

class web_server_practice_refusal_test : public web_server_practice_test,
                                         public ::testing::WithParamInterface<practice_refusal_t> {};

// The empty command list is the heart of the test. A right status code could also come from a
// server that asks the practice first and refuses afterwards.
TEST_P(web_server_practice_refusal_test, is_refused_before_the_practice_and_changes_nothing)
{
    const practice_refusal_t& c = GetParam();
    httplib::Result res = c.chunked ? client->Post(
                                          "/api/practice", c.headers,
                                          [&c](std::size_t offset, httplib::DataSink& sink) {
                                              // The whole body goes out in the first call; the
                                              // second call finds the offset at the end and
                                              // finishes the stream.
                                              if (offset < c.body.size())
                                                  sink.write(c.body.data() + offset, c.body.size() - offset);
                                              else
                                                  sink.done();
                                              return true;
                                          },
                                          "application/json")
                                    : client->Post("/api/practice", c.headers, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find(c.reason), std::string::npos) << res->body;
    EXPECT_TRUE(panel.commands().empty());
}

// The chunked case is a difference between routes: PUT /api/setup reads a chunked body up to its
// limit and says 413 beyond it, while this route wants a Content-Length and says 411 even to a
// short command.
INSTANTIATE_TEST_SUITE_P(
    commands, web_server_practice_refusal_test,
    ::testing::Values(
        practice_refusal_t{"not_json", R"({"command": "pause")", {}, false, 400, "is not JSON"},
        practice_refusal_t{"not_an_object", R"(["pause"])", {}, false, 400, "must be a JSON object, not array"},
        practice_refusal_t{"over_64_kib", R"({"command": "pause")" + std::string(64 * 1024, ' ') + "}", {}, false,
                           413, ""},
        practice_refusal_t{"chunked", R"({"command": "pause"})", {}, true, 411, "Content-Length"},
        practice_refusal_t{"from_another_origin", R"({"command": "pause"})", {{"Origin", "http://evil.example"}},
                           false, 403, "evil.example"}),
    [](const auto& info) { return std::string(info.param.what); });

// The opening order is fixed, state and then practice, and is checked by position. Later events
// are found by name, since frames may come between them.
TEST_F(web_server_practice_test, a_stream_sends_the_practice_first_and_again_as_soon_as_it_changes)
{
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "practice"; }));
    EXPECT_EQ(events.events().at(0).name, "state");
    EXPECT_EQ(events.events().at(1).data, panel.status());

    // A pause changes no frame and no position: the stream still tells of it, soon.
    const auto paused_at = std::chrono::steady_clock::now();
    // Setting the status on the double signals nobody, so the server has to notice the difference
    // by itself.
    panel.set_status({{"paused", true}, {"tempo_percent", 100}});
    // The wait of 2 s is longer than the 500 ms allowed below, so a slow event fails as too late
    // and a lost one as missing.
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "practice" && e.data["paused"] == true; },
                                2s));
    EXPECT_LT(std::chrono::steady_clock::now() - paused_at, 500ms);
    // Unchanged, it is not sent again, frames or none.
    const std::vector<std::uint8_t> m = lit(88, 5, 3);
    // A frame makes the stream send something, which shows that an unchanged practice does not
    // ride along with it. The pause of 400 ms then gives an unwanted repeat the time to arrive.
    feed->publish_frame(10, m.data(), m.size());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "frame"; }));
    std::this_thread::sleep_for(400ms);
    std::size_t sent = 0;
    for (const sse_event_t& e : events.events())
        sent += e.name == "practice";
    // One at the start and one for the pause.
    EXPECT_EQ(sent, 2u);
}

TEST_F(web_server_test, a_stream_starts_with_the_current_state_then_takes_the_newest_frames)
{
    const std::vector<std::uint8_t> first = lit(88, 1, 2);
    feed->publish_frame(10, first.data(), first.size());
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    // A copy of what has come so far; the stream goes on receiving in the meantime.
    const std::vector<sse_event_t> start = events.events();
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start.front().name, "state");
    // Key 1 is index 0, lit with code 2 before the stream was opened, so the opening state holds
    // what was published earlier.
    EXPECT_EQ(start.front().data["matrix"][0], 2);

    // A burst of 300 frames in half a second: the stream sends at most 30 a second, and the last
    // one it sends is the newest.
    const auto burst_start = std::chrono::steady_clock::now();
    // Times run from 11 to 310, and 310 is what the test waits for as the newest. The key stays
    // within 1 to 88 and the code within 1 to 250, so a frame is never dark, and neighbouring
    // frames differ. 300 pauses of 1.6 ms make about 0.48 s.
    for (unsigned i = 1; i <= 300; ++i) {
        const std::vector<std::uint8_t> m = lit(88, 1 + i % 88, std::uint8_t(i % 250 + 1));
        feed->publish_frame(10 + i, m.data(), m.size());
        std::this_thread::sleep_for(1600us);
    }
    feed->publish_position(5000000, 9000000);
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "frame" && e.data["time_us"] == 310; }));
    // The position comes on its own, or with a frame that is sent at the same time.
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) {
        return (e.name == "position" || e.name == "frame") && e.data["position_us"] == 5000000 &&
               e.data["length_us"] == 9000000;
    }));
    // The time is measured and not assumed, because short sleeps can take much longer on a busy
    // machine and the number of frames allowed grows with it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - burst_start).count();
    std::size_t frames = 0;
    std::uint64_t last_time = 0;
    for (const sse_event_t& e : events.events()) {
        if (e.name != "frame")
            continue;
        ++frames;
        // Strictly greater: frames may be skipped, but none is sent twice and none goes back in
        // time. Starting from 0 works because the first time published is 10.
        EXPECT_GT(e.data["time_us"].get<std::uint64_t>(), last_time);
        last_time = e.data["time_us"];
    }
    EXPECT_GE(frames, 2u);
    // After half a second at most 17 of the 300 frames may have come: 15 for the rate and 2 for
    // the edges of the measured time.
    EXPECT_LE(double(frames), 30 * seconds + 2) << frames << " frames in " << seconds << " s";
}

TEST_F(web_server_test, the_position_is_sent_alone_and_the_end_of_the_run_with_the_final_frame)
{
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    feed->publish_position(1500000, 9000000);
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) {
        // Equality on the whole document shows that a position event is small: it carries no
        // matrix when no key has changed.
        return e.name == "position" && e.data == json{{"position_us", 1500000}, {"length_us", 9000000}};
    }));
    const std::vector<std::uint8_t> last = lit(88, 88, 9);
    // The run ends right after this frame, perhaps before it could be sent. The end event must
    // therefore carry the matrix itself; key 88 is index 87.
    feed->publish_frame(99, last.data(), last.size());
    feed->end();
    EXPECT_TRUE(events.wait_for(
        [](const sse_event_t& e) { return e.name == "end" && e.data["ended"] == true && e.data["matrix"][87] == 9; }));
}

TEST_F(web_server_test, the_33rd_event_stream_gets_503_and_a_freed_place_is_taken_again)
{
    std::vector<std::unique_ptr<sse_client_t>> streams;
    for (int i = 0; i < 32; ++i)
        streams.push_back(std::make_unique<sse_client_t>(server->port()));
    // Each stream must have had its first event before the next step. Otherwise some of the 32
    // might not hold a place yet, and the extra one could slip in.
    for (auto& s : streams)
        ASSERT_TRUE(s->wait_for([](const sse_event_t& e) { return e.name == "state"; }));

    sse_client_t extra(server->port());
    EXPECT_EQ(extra.ended_status(), 503);
    // The page and the API still answer.
    auto setup = client->Get("/api/setup");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);

    streams.pop_back(); // closes one: its place is freed once the server sees it gone
    bool taken = false;
    // The server learns of the closed stream in its own time, so a new one is tried up to 50
    // times. A stream that was refused is destroyed at the end of its turn and holds nothing.
    for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
        sse_client_t again(server->port());
        taken = again.wait_for([](const sse_event_t& e) { return e.name == "state"; }, 500ms);
        if (!taken)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(taken);
}

// Publishing, the reading stream and the stalled stream share one feed. If a blocked write held up
// the publisher, the loop below would hang or drag; if it held up the other stream, too few frames
// would arrive.
TEST_F(web_server_test, a_stalled_client_holds_back_neither_the_others_nor_the_publisher)
{
    // The fixture's feed has 88 keys, too small to fill a socket quickly, so this test runs its
    // own server on its own feed. The feed is declared first because the server refers to it and
    // must be destroyed before it.
    server->stop();
    // Frames of 65536 keys, so that the stalled client's socket fills at once.
    kg_web::web_feed_t big(65536);
    kg_web::web_options_t options;
    options.listen = {"127.0.0.1", 0};
    kg_web::web_server_t wide(backend, big, {"song.mid", false, "", {}}, options);
    wide.start();

    // A client that asks for the stream and never reads.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    // The receive buffer is made small before connecting, as the window offered to the server is
    // settled while the connection is set up. The less the client's side can hold, the sooner the
    // server's writes stall.
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(wide.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wide.port()) + "\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), ssize_t(request.size()));

    sse_client_t reader(wide.port());
    ASSERT_TRUE(reader.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    std::vector<std::uint8_t> m(65536, 0);
    // 60 frames at 20 ms take about 1.2 s. Each lights one more key, so no frame equals the one
    // before it, and the last has time 60.
    for (unsigned i = 1; i <= 60; ++i) {
        m[i] = 5;
        big.publish_frame(i, m.data(), m.size());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reader.wait_for([](const sse_event_t& e) { return e.name == "frame" && e.data["time_us"] == 60; }));
    std::size_t frames = 0;
    for (const sse_event_t& e : reader.events())
        frames += e.name == "frame";
    // At 30 a second about 36 are possible in that time; asking for 10 leaves room for a slow
    // machine and still fails if the stream is held up.
    EXPECT_GE(frames, 10u); // about 30 a second for 1.2 s, whatever the stalled one does
    ::close(stalled);
    // The reader is closed before the stop, and the stop comes before big leaves its scope.
    reader.close();
    wide.stop();
}

// ---------------------------------------------------------------------------------------------
// Hostile clients: bytes that are not UTF-8, slow heads, lines without end, bodies without a
// length, refusals while the client still sends, streams that never read, guessed tokens. The
// attackers come from 127.0.0.2, the page from 127.0.0.1.

// Returns: request with HOST replaced by the server's own Host value.
std::string with_host(std::string request, unsigned port)
{
    // Ends because the replacement holds no HOST of its own. The search minds case, so the
    // header's name, Host, stays as it is.
    for (std::size_t at; (at = request.find("HOST")) != std::string::npos;)
        request.replace(at, 4, "127.0.0.1:" + std::to_string(port));
    return request;
}

// Returns: whether the server answers the page's requests and streams, at once.
void expect_served(unsigned port, const kg_web::web_feed_t& feed)
{
    httplib::Client probe("127.0.0.1", int(port));
    probe.set_read_timeout(2, 0);
    auto state = probe.Get("/api/state");
    ASSERT_TRUE(state) << "the page's state is not answered";
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(json::parse(state->body)["keys"], feed.keys());
    sse_client_t events(port);
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }, 2s)) << "no event stream";
}

struct echo_case_t {
    const char* what;
    std::string request; // HOST: the server's own Host value
    int status;
    friend void PrintTo(const echo_case_t& c, std::ostream* os) { *os << c.what; }
};

class web_server_echo_test : public web_server_test, public ::testing::WithParamInterface<echo_case_t> {};

// Request text can end up in an error message, so the reply is tested for being well-formed no
// matter what the request held. The raw client sends the bytes as they are written.
TEST_P(web_server_echo_test, a_reply_repeats_nothing_that_is_not_utf8_and_the_server_goes_on)
{
    const echo_case_t& c = GetParam();
    raw_client_t attacker(server->port(), "127.0.0.2");
    ASSERT_TRUE(attacker.send(with_host(c.request, server->port())));
    const std::optional<raw_response_t> reply = attacker.wait_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->head;
    json body;
    // The parser throws on bytes that are not UTF-8, so parsing is itself the check.
    ASSERT_NO_THROW(body = json::parse(reply->body)) << reply->body; // valid UTF-8 and JSON
    EXPECT_TRUE(body["error"].is_string());
    EXPECT_EQ(body["error"].get<std::string>().find('\x1b'), std::string::npos);
    expect_served(server->port(), *feed);
}

// 0xff and 0xfe never occur in UTF-8, and 0xc0 0xae is an overlong form of a dot. The long path is
// 2000 times %fe, 6000 characters, which stays below the 8192 bytes of a request line and so gets
// 404 and not 414. The last document is 10 bytes long, as its Content-Length says.
INSTANTIATE_TEST_SUITE_P(
    requests, web_server_echo_test,
    ::testing::Values(
        echo_case_t{"path_not_utf8", "GET /%ff HTTP/1.1\r\nHost: HOST\r\n\r\n", 404},
        echo_case_t{"overlong_dots", "GET /%c0%ae%c0%ae/etc/passwd HTTP/1.1\r\nHost: HOST\r\n\r\n", 404},
        echo_case_t{"terminal_escape", "GET /%1b%5b2J%9b HTTP/1.1\r\nHost: HOST\r\n\r\n", 404},
        echo_case_t{"long_path_not_utf8", "GET /" + [] { std::string p; for (int i = 0; i < 2000; ++i) p += "%fe"; return p; }() +
                                              " HTTP/1.1\r\nHost: HOST\r\n\r\n",
                    404},
        echo_case_t{"host_not_utf8", "GET / HTTP/1.1\r\nHost: \xff\xfe\r\n\r\n", 403},
        echo_case_t{"origin_not_utf8",
                    "PUT /api/setup HTTP/1.1\r\nHost: HOST\r\nOrigin: http://\xc0\xae\r\nContent-Length: 2\r\n\r\n{}", 403},
        echo_case_t{"method_unknown", "BR\xc3\xa9W /api/setup HTTP/1.1\r\nHost: HOST\r\n\r\n", 400},
        echo_case_t{"method_not_taken", "DELETE /api/setup HTTP/1.1\r\nHost: HOST\r\n\r\n", 405},
        echo_case_t{"document_not_utf8",
                    "PUT /api/setup HTTP/1.1\r\nHost: HOST\r\nContent-Length: 10\r\n\r\n{\"\xff\": \"\xfe\"}", 400}),
    [](const auto& info) { return std::string(info.param.what); });

// JSON cannot hold arbitrary bytes, while a file name can. Each bad byte becomes U+FFFD, in UTF-8
// the three bytes ef bf bd, so one odd name does not cost the page its whole state.
TEST_F(web_server_test, a_file_name_that_is_not_utf8_is_sent_with_its_bytes_replaced)
{
    server->stop();
    kg_web::web_options_t options;
    options.listen = {"127.0.0.1", 0};
    // Built on the feed that the stopped server used. This is enough here, because the test asks
    // for the state and a stream's opening event and publishes nothing.
    kg_web::web_server_t latin1(backend, *feed, {"caf\xe9.mid", false, "set\xff.toml", {}}, options);
    latin1.start();
    httplib::Client probe("127.0.0.1", int(latin1.port()));
    auto state = probe.Get("/api/state");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->status, 200);
    EXPECT_EQ(json::parse(state->body)["file"], "caf\xef\xbf\xbd.mid");
    sse_client_t events(latin1.port());
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state" && e.data["config_file"] == "set\xef\xbf\xbd.toml"; }));
}

// The double's palette() throws inside the handler. The exception must end as an error reply to
// that request and leave the server able to answer the next.
TEST_F(web_server_test, a_handler_that_fails_is_a_500_and_the_server_goes_on)
{
    backend.palette_throws = true;
    auto failed = client->Get("/api/palette");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_TRUE(json::parse(failed->body)["error"].is_string());
    auto setup = client->Get("/api/setup");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);
}

TEST_F(web_server_test, slow_clients_hold_back_neither_the_page_nor_the_streams_nor_the_stop)
{
    // 150 connections that send a request head a byte at a time, every 200 ms.
    const std::string head = with_host("GET /api/state HTTP/1.1\r\nHost: HOST\r\nX-Slow: ", server->port());
    std::vector<std::unique_ptr<raw_client_t>> slow;
    for (int i = 0; i < 150; ++i) {
        slow.push_back(std::make_unique<raw_client_t>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
    }
    std::atomic<bool> dripping{true};
    // One thread feeds all the connections. The timeout of 0 keeps a closed or full one from
    // delaying the rest. After the head's text it sends x without end, which lengthens the X-Slow
    // value, so the blank line that would complete the request never comes.
    std::thread dripper([&] {
        for (std::size_t byte = 0; dripping; ++byte) {
            for (auto& c : slow)
                c->send(std::string(1, byte < head.size() ? head[byte] : 'x'), 0ms);
            std::this_thread::sleep_for(200ms);
        }
    });
    // About five bytes per connection go out in this second, and the server has time to close
    // those over its limit.
    std::this_thread::sleep_for(1s);

    // One address holds at most 64 of them: the others were closed at once.
    std::size_t closed = 0;
    for (auto& c : slow)
        closed += !c->read_some();
    // 150 less 64 leaves 86. A smaller number would mean that one address can take more places
    // than it should, a larger one that connections within the limit were dropped too.
    EXPECT_EQ(closed, 150u - 64u);

    expect_served(server->port(), *feed);
    const std::vector<std::uint8_t> m = lit(88, 30, 4);
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    feed->publish_frame(77, m.data(), m.size());
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "frame" && e.data["time_us"] == 77; }));
    events.close();

    // Stopping does not wait for them.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    EXPECT_EQ(stopped.wait_for(3s), std::future_status::ready) << "the server's stop waits for slow clients";
    // The thread uses the connections, the flag and the head by reference, so it has to be joined
    // before they go out of scope.
    dripping = false;
    stopped.wait();
    dripper.join();
}

TEST_F(web_server_test, a_request_that_does_not_come_whole_in_time_gets_408_and_an_idle_connection_closes)
{
    server->stop();
    // A limit of 1 s keeps the test short; the waits below allow more than that so that a busy
    // machine does not fail it.
    serve([](kg_web::web_options_t& o) { o.head_timeout = 1s; });
    raw_client_t idle(server->port(), "127.0.0.2");
    raw_client_t partial(server->port(), "127.0.0.2");
    ASSERT_TRUE(partial.send(with_host("GET /api/state HTTP/1.1\r\nHost: HOST\r\n", server->port())));
    raw_client_t partial_body(server->port(), "127.0.0.2");
    // One byte of the ten announced. Its head is complete, so the 408 shows that the time limit
    // covers the body as well.
    ASSERT_TRUE(partial_body.send(with_host("PUT /api/setup HTTP/1.1\r\nHost: HOST\r\nContent-Length: 10\r\n\r\n{", server->port())));

    for (raw_client_t* c : {&partial, &partial_body}) {
        const std::optional<raw_response_t> reply = c->wait_response(3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 408);
        EXPECT_TRUE(c->wait_closed(4s));
    }
    EXPECT_TRUE(idle.wait_closed(3s));
    // Not a single byte came before the close: a 408 answers a request that was begun, and this
    // connection began none.
    EXPECT_EQ(idle.received(), "");
    EXPECT_EQ(backend.puts(), 0);
}

struct long_line_t {
    const char* what;
    std::string start; // then 'a' without end
    int status;
    const char* reason;
    friend void PrintTo(const long_line_t& c, std::ostream* os) { *os << c.what; }
};

class web_server_long_line_test : public web_server_test, public ::testing::WithParamInterface<long_line_t> {};

TEST_P(web_server_long_line_test, is_refused_as_soon_as_it_passes_its_limit)
{
    const long_line_t& c = GetParam();
    raw_client_t attacker(server->port(), "127.0.0.2");
    ASSERT_TRUE(attacker.send(with_host(c.start, server->port())));
    // A line without end, up to 4 MiB: the refusal must come long before.
    const std::string piece(4096, 'a');
    std::size_t sent = 0;
    // Sends in pieces and looks for a reply after each one, since the server may refuse and close
    // at any point. A send that fails ends the loop, and the reply is then taken from what has
    // already arrived.
    while (!attacker.response() && sent < (4u << 20)) {
        if (!attacker.send(piece, 1s))
            break;
        sent += piece.size();
        attacker.read_some(1ms);
    }
    const std::optional<raw_response_t> reply = attacker.wait_response(2s);
    ASSERT_TRUE(reply) << "no refusal after " << sent << " bytes";
    // The line passes 8192 bytes with the second piece, but the client can put more into the
    // socket buffers before the refusal reaches it. 256 KiB allows for that and is still far from
    // the 4 MiB of a server that reads on.
    EXPECT_LE(sent, 256u * 1024) << "the refusal came after " << sent << " bytes";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_NE(json::parse(reply->body)["error"].get<std::string>().find(c.reason), std::string::npos) << reply->body;
    expect_served(server->port(), *feed);
}

INSTANTIATE_TEST_SUITE_P(lines, web_server_long_line_test,
                         ::testing::Values(long_line_t{"request_line", "GET /", 414, "request line is longer than 8192 bytes"},
                                           long_line_t{"header_line", "GET / HTTP/1.1\r\nHost: HOST\r\nX-Long: ", 431,
                                                       "header line is longer than 8192 bytes"}),
                         [](const auto& info) { return std::string(info.param.what); });

// By HTTP's rules a request with neither Content-Length nor Transfer-Encoding has no body. Waiting
// for one would hold the connection until the timeout, so both replies must come within 2 s.
TEST_F(web_server_test, a_post_or_put_without_a_length_has_an_empty_body)
{
    backend.save_file = "set.toml";
    raw_client_t save(server->port());
    ASSERT_TRUE(save.send(with_host("POST /api/save HTTP/1.1\r\nHost: HOST\r\n\r\n", server->port())));
    std::optional<raw_response_t> reply = save.wait_response(2s);
    ASSERT_TRUE(reply) << "POST without a length waits for a body";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(backend.saves(), 1);

    raw_client_t put(server->port());
    ASSERT_TRUE(put.send(with_host("PUT /api/setup HTTP/1.1\r\nHost: HOST\r\n\r\n", server->port())));
    reply = put.wait_response(2s);
    ASSERT_TRUE(reply) << "PUT without a length waits for a body";
    // The empty body reaches the JSON check and fails there like other text that is not JSON.
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("not JSON"), std::string::npos) << reply->body;
}

struct early_refusal_t {
    const char* what;
    std::string head; // HOST: the server's own; the body, 4 MiB, follows
    int status;
    const char* reason;
    friend void PrintTo(const early_refusal_t& c, std::ostream* os) { *os << c.what; }
};

class web_server_early_refusal_test : public web_server_test, public ::testing::WithParamInterface<early_refusal_t> {};

// When a connection is closed with received bytes still unread, TCP resets it, and the reset can
// destroy a reply that the client has not read yet. The server therefore has to go on reading for
// the refusal to arrive.
TEST_P(web_server_early_refusal_test, is_read_whole_while_the_client_still_sends_its_body)
{
    const early_refusal_t& c = GetParam();
    raw_client_t client(server->port());
    ASSERT_TRUE(client.send(with_host(c.head, server->port())));
    // The body, sent whole although the server refused it at its head: the server reads and
    // drops it, so that the client is not cut off while it writes.
    const std::string piece(65536, ' ');
    // 64 pieces of 65536 bytes are the 4194304 that two of the heads announce.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(client.send(piece)) << "the connection was cut after " << i * piece.size() << " bytes";
    const std::optional<raw_response_t> reply = client.wait_response(2s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_NE(json::parse(reply->body)["error"].get<std::string>().find(c.reason), std::string::npos) << reply->body;
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(backend.puts(), 0);
    EXPECT_EQ(backend.saves(), 0);
}

// The chunked case is followed by plain spaces, which are no valid chunks, so the rest has to be
// dropped without being parsed. The foreign host announces 60000 bytes, under the size limit, so
// that its Host is what gets it refused, and then sends more than it announced.
INSTANTIATE_TEST_SUITE_P(
    requests, web_server_early_refusal_test,
    ::testing::Values(
        early_refusal_t{"set_up_over_its_limit", "PUT /api/setup HTTP/1.1\r\nHost: HOST\r\nContent-Length: 4194304\r\n\r\n",
                        413, "a request body is at most 65536 bytes"},
        early_refusal_t{"save_with_a_long_body", "POST /api/save HTTP/1.1\r\nHost: HOST\r\nContent-Length: 4194304\r\n\r\n",
                        413, "a request body is at most 65536 bytes"},
        early_refusal_t{"chunked_where_no_body_is_read",
                        "POST /api/save HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n\r\n", 411,
                        "needs a Content-Length"},
        early_refusal_t{"foreign_host", "PUT /api/setup HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 60000\r\n\r\n",
                        403, "does not answer to Host 'evil.example'"}),
    [](const auto& info) { return std::string(info.param.what); });

// All 32 places go to clients that never read. A place must come free through the write timeout,
// because such a client does not close its connection.
TEST_F(web_server_test, streams_that_never_read_lose_their_places_to_pages_that_do)
{
    server->stop();
    kg_web::web_feed_t wide(4096);
    kg_web::web_options_t options;
    options.listen = {"127.0.0.1", 0};
    // Set to 1 s so that the stalled streams can lose their places well within the tries below.
    options.write_timeout = 1s;
    kg_web::web_server_t stalled_server(backend, wide, {"song.mid", false, "", {}}, options);
    stalled_server.start();

    std::vector<std::unique_ptr<raw_client_t>> stalled;
    for (int i = 0; i < 32; ++i) {
        stalled.push_back(std::make_unique<raw_client_t>(stalled_server.port(), "127.0.0.2", 4096));
        ASSERT_TRUE(stalled.back()->send(with_host("GET /events HTTP/1.1\r\nHost: HOST\r\n\r\n", stalled_server.port())));
    }
    std::atomic<bool> playing{true};
    // Keeps changing the frame every 10 ms so that the server always has something to send.
    // Without this traffic the buffers would not fill, no write would block, and nothing would
    // tell a stalled stream from a quiet one.
    std::thread player([&] {
        std::vector<std::uint8_t> m(4096, 0);
        for (std::uint64_t t = 1; playing; ++t) {
            m[t % 4096] = std::uint8_t(t % 200 + 1);
            wide.publish_frame(t, m.data(), m.size());
            std::this_thread::sleep_for(10ms);
        }
    });
    bool taken = false;
    // Up to 40 tries of at most 500 ms, so about 20 s in all. A page that gets a place closes
    // again when its turn of the loop ends.
    for (int attempt = 0; attempt < 40 && !taken; ++attempt) {
        sse_client_t page(stalled_server.port());
        taken = page.wait_for([](const sse_event_t& e) { return e.name == "state"; }, 500ms);
    }
    EXPECT_TRUE(taken) << "32 streams that never read keep every place";
    playing = false;
    // The player publishes to wide, so it is joined before the server stops and the feed is
    // destroyed.
    player.join();
    stalled_server.stop();
}

TEST_F(web_server_test, repeated_wrong_tokens_wait_their_turns_while_other_addresses_are_answered)
{
    server->stop();
    serve([](kg_web::web_options_t& o) { o.token = "s3cret-token"; });
    // Made after serve(), because the Host value needs the port of the new server.
    const std::string guess = with_host("GET /api/setup HTTP/1.1\r\nHost: HOST\r\nCookie: keyglow_token=guess\r\n\r\n",
                                        server->port());
    // Each guess uses a new connection and is answered before the next is sent. The wait that
    // follows must therefore be counted by address, not by connection.
    for (int i = 0; i < 4; ++i) {
        raw_client_t attacker(server->port(), "127.0.0.2");
        ASSERT_TRUE(attacker.send(guess));
        const std::optional<raw_response_t> reply = attacker.wait_response();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
    }
    // Three more at once: they wait for turns 0.25, 0.75 and 1.75 s away.
    std::vector<std::unique_ptr<raw_client_t>> waiting;
    // The gaps between the turns double: 0.25, 0.5 and 1 s, which adds up to 1.75 s for the last.
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<raw_client_t>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(waiting.back()->send(guess));
    }
    // Meanwhile the page, from another address, is answered.
    auto page = client->Get("/api/setup", {{"Cookie", "keyglow_token=s3cret-token"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Takes in what may have arrived so that response() is up to date. The last connection is the
    // one to look at, as its turn is the furthest away.
    waiting.back()->read_some();
    EXPECT_FALSE(waiting.back()->response()) << "a guess was checked before its turn";
    for (auto& w : waiting) {
        // 4 s is well beyond the last turn: the guesses are delayed, but they do get their answer.
        const std::optional<raw_response_t> reply = w->wait_response(4s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
    }
}

TEST_F(web_server_test, the_end_and_a_dark_frame_reach_every_stream_before_the_server_stops)
{
    std::vector<std::unique_ptr<sse_client_t>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<sse_client_t>(server->port()));
        ASSERT_TRUE(pages.back()->wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    }
    // The run's last frames through the page's sink, as the consumer thread gives them.
    kg_web::web_sink_t sink(*feed);
    sink.start();
    // Key 40 is still lit in the last frame, so the dark matrix expected below can come just from
    // finish().
    sink.frame({1000, lit(88, 40, 3)});
    kg_frames::run_end_t end;
    end.end_host_time = 2000;
    end.status = {5000000, 5000000, 0};
    sink.finish(end);
    // Called at once after the end, before the pages are looked at. The stop must let the end
    // event out first, or the pages would keep showing a lit key and a run that goes on.
    server->stop();

    for (auto& page : pages) {
        EXPECT_TRUE(page->wait_for([](const sse_event_t& e) {
            return e.name == "end" && e.data["ended"] == true &&
                   e.data["matrix"].get<std::vector<int>>() == std::vector<int>(88, 0) && e.data["position_us"] == 5000000;
        }, 2s));
        // The status is there once the response is over, so this shows that the stream was
        // finished properly and not left open.
        EXPECT_EQ(page->ended_status(2s), 200) << "the stream goes on after the end";
    }
}

// A page loaded after the piece is over has missed the end event. It must be told again and its
// stream closed, or it would wait for frames that never come.
TEST_F(web_server_test, a_stream_opened_after_the_end_gets_the_state_and_the_end)
{
    feed->end();
    sse_client_t late(server->port());
    EXPECT_TRUE(late.wait_for([](const sse_event_t& e) { return e.name == "end"; }));
    EXPECT_EQ(late.ended_status(), 200);
}

} // namespace

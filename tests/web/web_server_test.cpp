// The web server through an HTTP client, as a page or a script would use it: every route, a
// change and what reaches the backend and the event streams, the refusals (bad documents,
// oversized bodies, tokens, Host and Origin headers, too many event streams), and the event
// stream's order, rate and independence from a stalled client.
#include "host/web/web_server.h"
#include "tests/web/backend_double.h"
#include "tests/web/sse_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kg_web_test::backend_double_t;
using kg_web_test::sse_client_t;
using kg_web_test::sse_event_t;
using json = nlohmann::json;

// Builds a key matrix with one key lit. Keys count from 1 and the vector from 0, so lit(88, 40, 3)
// puts 3 at index 39. The key must lie in 1 to keys: 0 would wrap round to a huge index, and
// nothing checks it.
std::vector<std::uint8_t> lit(std::size_t keys, std::size_t key, std::uint8_t code)
{
    std::vector<std::uint8_t> m(keys, 0);
    m[key - 1] = code;
    return m;
}

// Gives each test a running server with its own backend double, feed and client. Members are
// destroyed in reverse order of declaration, so client and server go before the feed and backend
// that the server was built on; keep that order when adding one.
class web_server_test : public ::testing::Test {
protected:
    // Effects: serves on a free port of 127.0.0.1, with options changed by adjust.
    void serve(const std::function<void(kg_web::web_options_t&)>& adjust = {})
    {
        // Port 0 asks the system for a free port, so tests can run side by side. The number is
        // known after start(), which is why the client is made last, from server->port().
        kg_web::web_options_t options;
        options.listen = {"127.0.0.1", 0};
        if (adjust)
            adjust(options);
        // A stopped server has stopped its feed for good: each server gets a new one.
        server.reset();
        // The 88 keys here match the matrices that the tests build with lit(88, ...).
        feed = std::make_unique<kg_web::web_feed_t>(88);
        server = std::make_unique<kg_web::web_server_t>(backend, *feed, kg_web::web_run_t{"song.mid", false, "set.toml"},
                                                        options);
        server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", int(server->port()));
    }
    void SetUp() override { serve(); }
    void TearDown() override
    {
        client.reset();
        // The server is null if set-up failed before making one. A test may also have stopped it
        // already, so stop() has to bear a second call.
        if (server)
            server->stop();
    }

    backend_double_t backend;
    std::unique_ptr<kg_web::web_feed_t> feed;
    std::unique_ptr<kg_web::web_server_t> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(web_server_test, every_route_answers_with_its_document)
{
    // With a file set, the save further down succeeds; the next test leaves it unset and gets 409.
    backend.save_file = "set.toml";
    const std::vector<std::uint8_t> matrix = lit(88, 40, 3);
    // Frame and position are published before any request, so that /api/state has known values to
    // report: time 1234, and 2.5 s of 60 s in microseconds.
    feed->publish_frame(1234, matrix.data(), matrix.size());
    feed->publish_position(2500000, 60000000);

    auto page = client->Get("/");
    // The client's result is empty when no response came. ASSERT leaves the test at that point,
    // before the dereferences below; EXPECT would run on into them.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<svg id=\"keyboard\""), std::string::npos);
    // The header keeps other sites from showing the page inside a frame.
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
    // The matrix travels as a JSON array of numbers, so both sides are compared as ints, key by
    // key.
    EXPECT_EQ(s["matrix"].get<std::vector<int>>(), std::vector<int>(matrix.begin(), matrix.end()));

    auto save = client->Post("/api/save");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 200);
    EXPECT_EQ(json::parse(save->body)["saved"], "set.toml");

    auto missing = client->Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // Even an unknown path answers with a JSON document, so a script can parse a failure the same
    // way everywhere.
    EXPECT_TRUE(json::parse(missing->body).contains("error"));
}

TEST_F(web_server_test, save_without_a_set_up_file_is_refused_with_the_reason)
{
    // backend.save_file stays as the double starts it. The refusal must mention the option that
    // would supply a file.
    auto save = client->Post("/api/save");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 409);
    EXPECT_NE(json::parse(save->body)["error"].get<std::string>().find("--config"), std::string::npos);
}

TEST_F(web_server_test, a_partial_update_changes_what_it_names_and_every_stream_is_told)
{
    // Waiting for the first state event proves the stream is open before the change is made.
    // Without it the PUT could come first and its setup event be missed.
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    const json before = backend.setup();

    auto res = client->Put("/api/setup", R"({"channels": {"3": 7}, "keyboard": {"transpose": -2}})",
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // The expected document is the old one with just the two named values replaced, so a PUT that
    // reset or dropped any other field would fail the comparison.
    json expected = before;
    expected["channels"]["3"] = 7;
    expected["keyboard"]["transpose"] = -2;
    EXPECT_EQ(json::parse(res->body), expected);
    EXPECT_EQ(backend.setup(), expected);
    EXPECT_TRUE(events.wait_for([&](const sse_event_t& e) { return e.name == "setup" && e.data == expected; }));
}

// One refused document and what its refusal must say.
struct bad_document_t {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* what;
    std::string body;
    // Empty when the document as a whole is at fault and no single field can be named.
    const char* field;  // the field the error names
    const char* reason; // a part of the reason
    // False when the body is refused before the backend is called; true when the backend's put is
    // called and the refusal follows from it. The test compares it with the count of puts.
    bool reaches_backend;
};

// Each case gets a fresh server and backend from the base fixture, so the count of puts starts at
// zero every time.
class web_server_bad_document_test : public web_server_test, public ::testing::WithParamInterface<bad_document_t> {};

TEST_P(web_server_bad_document_test, is_refused_with_400_naming_the_field_and_changes_nothing)
{
    const bad_document_t& c = GetParam();
    sse_client_t events(server->port());
    // The stream must be open before the PUT, or the silence checked at the end would prove
    // nothing.
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    const json before = backend.setup();

    auto res = client->Put("/api/setup", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const json error = json::parse(res->body);
    EXPECT_EQ(error["field"], c.field);
    EXPECT_NE(error["reason"].get<std::string>().find(c.reason), std::string::npos) << error.dump();
    // The reason is given twice: alone in "reason" and within the full message in "error".
    EXPECT_NE(error["error"].get<std::string>().find(c.reason), std::string::npos) << error.dump();
    EXPECT_EQ(backend.setup(), before);
    EXPECT_EQ(backend.puts(), c.reaches_backend ? 1 : 0);
    // Nothing changed, so no stream hears of a change.
    EXPECT_FALSE(events.wait_for([](const sse_event_t& e) { return e.name == "setup"; }, 300ms));
}

// The first body lacks its last brace; the second is valid JSON but an array. In the last, channel
// 3 is good and channel 4 is one over the limit of 255: the good half must not be applied either,
// which the comparison with the earlier set-up shows.
INSTANTIATE_TEST_SUITE_P(
    documents, web_server_bad_document_test,
    ::testing::Values(bad_document_t{"not_json", R"({"channels": {"3": 7})", "", "not JSON", false},
                      bad_document_t{"not_an_object", R"([1, 2])", "", "must be a JSON object", false},
                      bad_document_t{"wrong_type", R"({"keyboard": {"enable": 3}})", "keyboard.enable",
                                     "true or false", true},
                      bad_document_t{"out_of_range", R"({"keyboard": {"transpose": 300}})", "keyboard.transpose",
                                     "from -127 to 127", true},
                      bad_document_t{"good_and_bad_together", R"({"channels": {"3": 7, "4": 256}})", "channels.4",
                                     "from 0 to 255", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(web_server_test, a_body_over_64_kib_is_refused_with_413_before_the_backend)
{
    // The spaces go between the inner object and the last brace, so the document stays valid JSON
    // and size alone can refuse it. The body is 29 + 65536 + 1 = 65566 bytes, 30 over the limit.
    const std::string padding(64 * 1024, ' ');
    const std::string body = R"({"keyboard": {"transpose": 5})" + padding + "}";
    auto res = client->Put("/api/setup", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);

    // The same without a length: chunked.
    auto chunked = client->Put(
        "/api/setup",
        [&body](std::size_t offset, httplib::DataSink& sink) {
            // The client calls this again with the count of bytes given so far. Pieces of 4096
            // bytes make 16 full ones and a last one of 30; then done() ends the body.
            if (offset < body.size())
                sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
            else
                sink.done();
            // True means carry on; false would cancel the request on the client's side and no
            // status would come back.
            return true;
        },
        "application/json");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 413);
    // A chunked body where none is read is refused unread.
    auto elsewhere = client->Post(
        "/api/save",
        [](std::size_t offset, httplib::DataSink& sink) {
            // A body of two bytes, far below the limit: the refusal is for the missing length and
            // not for the size.
            if (offset == 0)
                sink.write("{}", 2);
            else
                sink.done();
            return true;
        },
        "application/json");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 411);
    // Neither route got as far as the backend, and the transpose is still 0 and not the 5 in the
    // refused bodies.
    EXPECT_EQ(backend.saves(), 0);
    EXPECT_EQ(backend.puts(), 0);
    EXPECT_EQ(backend.setup()["keyboard"]["transpose"], 0);

    // Just under the limit is taken.
    const std::string fits = R"({"keyboard": {"transpose": 5})" + std::string(64 * 1024 - 40, ' ') + "}";
    // 29 + 65496 + 1 = 65526 bytes, 10 under the limit. The same document with less padding
    // passes, so the refusals above were about size.
    auto ok = client->Put("/api/setup", fits, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

// A Host header to send, where PORT stands for the server's port, and whether it is served.
struct host_case_t {
    const char* host;
    bool allowed;
};

class web_server_host_test : public web_server_test, public ::testing::WithParamInterface<host_case_t> {};

TEST_P(web_server_host_test, only_a_host_header_that_names_the_server_is_served)
{
    const host_case_t& c = GetParam();
    std::string host = c.host;
    // The parameters are built before any server runs, so the port can only be filled in here. A
    // header without PORT is sent as it stands.
    if (const std::size_t at = host.find("PORT"); at != std::string::npos)
        host.replace(at, 4, std::to_string(server->port()));
    // A Host header given here takes the place of the one the client would write itself.
    auto res = client->Get("/api/setup", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.allowed ? 200 : 403) << host;
    // A refusal must not carry the set-up in its body.
    if (!c.allowed) {
        EXPECT_FALSE(json::parse(res->body).contains("keyboard"));
    }
}

INSTANTIATE_TEST_SUITE_P(hosts, web_server_host_test,
                         ::testing::Values(host_case_t{"127.0.0.1:PORT", true}, host_case_t{"localhost:PORT", true},
                                           host_case_t{"LOCALHOST:PORT", true},
                                           host_case_t{"rebound.example.com:PORT", false},
                                           host_case_t{"127.0.0.1:1", false}, host_case_t{"127.0.0.1", false},
                                           host_case_t{"", false}));

// Browsers add Origin to a PUT from a page. A foreign one is refused before the backend is called,
// while the server's own origin, port included, passes. The PUTs in other tests carry no Origin
// and are accepted too.
TEST_F(web_server_test, a_change_from_another_origin_is_refused)
{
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

TEST_F(web_server_test, with_a_token_every_request_carries_it_in_the_query_first_then_in_the_cookie)
{
    // The server from SetUp has no token. serve() replaces server, feed and client together, so
    // the client follows the new port.
    server->stop();
    serve([](kg_web::web_options_t& o) { o.token = "s3cret-token"; });
    EXPECT_EQ(server->page_urls(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server->port()) +
                                                              "/?token=s3cret-token"});

    // The page, the API and the event stream are each closed to a request without the token.
    for (const char* path : {"/", "/api/setup", "/api/state", "/events"}) {
        auto none = client->Get(path);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 401) << path;
    }
    // This value differs from the token in its last letter alone, and the cookie below is just the
    // token's beginning: the whole value has to match.
    auto wrong_query = client->Get("/api/setup?token=s3cret-tokem");
    ASSERT_TRUE(wrong_query);
    EXPECT_EQ(wrong_query->status, 401);
    auto wrong_cookie = client->Get("/api/setup", {{"Cookie", "keyglow_token=s3cret"}});
    ASSERT_TRUE(wrong_cookie);
    EXPECT_EQ(wrong_cookie->status, 401);
    // This PUT carries no token at all; the count of puts shows that it stopped before the
    // backend.
    auto wrong_put = client->Put("/api/setup", R"({"keyboard": {"transpose": 1}})", "application/json");
    ASSERT_TRUE(wrong_put);
    EXPECT_EQ(wrong_put->status, 401);
    EXPECT_EQ(backend.puts(), 0);

    // The first load: the page is sent on to "/" with the cookie, so the token leaves the URL.
    auto first = client->Get("/?token=s3cret-token");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict keeps the browser
    // from sending it with requests that other sites start.
    const std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie, "keyglow_token=s3cret-token; Path=/; HttpOnly; SameSite=Strict");

    // The token stands second, after an unrelated cookie, so the server has to search the header
    // and not just read its start.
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

TEST_F(web_server_test, off_loopback_a_random_token_is_made_and_asked_for)
{
    server->stop();
    serve([](kg_web::web_options_t& o) { o.listen.address = "0.0.0.0"; });
    EXPECT_EQ(server->token().size(), 32u);
    ASSERT_FALSE(server->page_urls().empty());
    for (const std::string& url : server->page_urls())
        EXPECT_TRUE(url.ends_with("/?token=" + server->token())) << url;
    auto none = client->Get("/api/setup");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    auto with = client->Get("/api/setup?token=" + server->token());
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
}

TEST_F(web_server_test, a_stream_starts_with_the_current_state_then_takes_the_newest_frames)
{
    // Published before the stream opens, so this frame can reach the client only as part of the
    // opening state: key 1 is index 0, with value 2.
    const std::vector<std::uint8_t> first = lit(88, 1, 2);
    feed->publish_frame(10, first.data(), first.size());
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    const std::vector<sse_event_t> start = events.events();
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start.front().name, "state");
    EXPECT_EQ(start.front().data["matrix"][0], 2);

    // A burst of 300 frames in half a second: the stream sends at most 30 a second, and the last
    // one it sends is the newest.
    const auto burst_start = std::chrono::steady_clock::now();
    // 300 sleeps of 1.6 ms take 0.48 s or more. Each frame lights another key than the one before,
    // with a code from 1 to 250 and never 0, so no two neighbours are equal. Times run from 11 to
    // 310.
    for (unsigned i = 1; i <= 300; ++i) {
        const std::vector<std::uint8_t> m = lit(88, 1 + i % 88, std::uint8_t(i % 250 + 1));
        feed->publish_frame(10 + i, m.data(), m.size());
        std::this_thread::sleep_for(1600us);
    }
    feed->publish_position(5000000, 9000000);
    // 310 is 10 + 300, the last frame of the burst. Frames between may be skipped, but this one
    // must arrive.
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "frame" && e.data["time_us"] == 310; }));
    // The position comes on its own, or with a frame that is sent at the same time.
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) {
        return (e.name == "position" || e.name == "frame") && e.data["position_us"] == 5000000 &&
               e.data["length_us"] == 9000000;
    }));
    // Sleeps can overrun on a busy machine, so the limit below uses the time that really passed,
    // waits included.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - burst_start).count();
    std::size_t frames = 0;
    std::uint64_t last_time = 0;
    for (const sse_event_t& e : events.events()) {
        if (e.name != "frame")
            continue;
        ++frames;
        // Strictly rising times rule out a frame sent twice or out of order.
        EXPECT_GT(e.data["time_us"].get<std::uint64_t>(), last_time);
        last_time = e.data["time_us"];
    }
    EXPECT_GE(frames, 2u);
    // For 0.5 s the limit is 30 * 0.5 + 2 = 17 frames out of 300. The 2 is slack for the ends of
    // the measured time.
    EXPECT_LE(double(frames), 30 * seconds + 2) << frames << " frames in " << seconds << " s";
}

TEST_F(web_server_test, the_position_is_sent_alone_and_the_end_of_the_run_with_the_final_frame)
{
    sse_client_t events(server->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    // With no new frame, the position must come as an event of its own. The comparison is with the
    // whole document, so an added field would fail it.
    feed->publish_position(1500000, 9000000);
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) {
        return e.name == "position" && e.data == json{{"position_us", 1500000}, {"length_us", 9000000}};
    }));
    const std::vector<std::uint8_t> last = lit(88, 88, 9);
    // The run ends right after the frame, with no pause for the stream to send it. The end event
    // must therefore carry the last matrix itself: key 88 is index 87. Publishing after end()
    // would not test this.
    feed->publish_frame(99, last.data(), last.size());
    feed->end();
    EXPECT_TRUE(events.wait_for(
        [](const sse_event_t& e) { return e.name == "end" && e.data["ended"] == true && e.data["matrix"][87] == 9; }));
}

TEST_F(web_server_test, the_33rd_event_stream_gets_503_and_a_freed_place_is_taken_again)
{
    // Held by pointer so that one stream can be closed by removing it from the vector.
    std::vector<std::unique_ptr<sse_client_t>> streams;
    for (int i = 0; i < 32; ++i)
        streams.push_back(std::make_unique<sse_client_t>(server->port()));
    // A state event on each of the 32 shows that its place is taken. Without this wait the extra
    // stream could get in ahead of one of them.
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
    // Tries again for about 30 s at most: 50 times a wait of 500 ms and a pause of 100 ms. A
    // failed try closes its client at the end of the round, so tries do not pile up.
    for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
        sse_client_t again(server->port());
        taken = again.wait_for([](const sse_event_t& e) { return e.name == "state"; }, 500ms);
        if (!taken)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(taken);
}

TEST_F(web_server_test, a_stalled_client_holds_back_neither_the_others_nor_the_publisher)
{
    // The fixture's server is not used here; TearDown stops it a second time, which does no harm.
    server->stop();
    // Frames of 65536 keys, so that the stalled client's socket fills at once.
    kg_web::web_feed_t big(65536);
    kg_web::web_options_t options;
    options.listen = {"127.0.0.1", 0};
    // Declared after the feed it uses, so it is destroyed first.
    kg_web::web_server_t wide(backend, big, {"song.mid", false, ""}, options);
    wide.start();

    // A client that asks for the stream and never reads.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    // A small receive buffer, set before connecting because the TCP window is agreed on then.
    // Little data fits on the client's side before the server's sends back up.
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(wide.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The Host header needs the port, or the server answers 403 and there is no stream to stall.
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wide.port()) + "\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), ssize_t(request.size()));

    // Opened after the stalled client, so a server that handled streams one after another would
    // leave this one waiting.
    sse_client_t reader(wide.port());
    ASSERT_TRUE(reader.wait_for([](const sse_event_t& e) { return e.name == "state"; }));
    std::vector<std::uint8_t> m(65536, 0);
    // 60 frames 20 ms apart are 50 a second for 1.2 s, more than a stream sends, so some are
    // skipped. m keeps its lit keys and gains one each time, so each frame differs from the last.
    // A publish_frame() that waited for the stalled socket would hold up this loop.
    for (unsigned i = 1; i <= 60; ++i) {
        m[i] = 5;
        big.publish_frame(i, m.data(), m.size());
        std::this_thread::sleep_for(20ms);
    }
    // Time 60 is the last frame published: the reader must end up current, however many it
    // skipped.
    EXPECT_TRUE(reader.wait_for([](const sse_event_t& e) { return e.name == "frame" && e.data["time_us"] == 60; }));
    std::size_t frames = 0;
    for (const sse_event_t& e : reader.events())
        frames += e.name == "frame";
    EXPECT_GE(frames, 10u); // about 30 a second for 1.2 s, whatever the stalled one does
    ::close(stalled);
    // Both clients are closed before the server is stopped.
    reader.close();
    wide.stop();
}

} // namespace

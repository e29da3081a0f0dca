// The HTTP server under a service of the test's own, for what no real service shows on demand:
// a client that resets its connection just as its refusal is written, a check that throws, a
// refused client that goes on sending, and a server that cannot listen for want of file
// descriptors.
#include "host/web/http_server.h"

#include "tests/web/raw_client.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kg_web_test::raw_client_t;

// A service whose check answers by the path: /refuse is refused (403, the connection to
// close), /throw throws, /gate holds the listening thread until the test opens the gate; every
// other request is answered 200 "ok".
class test_service_t final : public kg_web::http_service_t {
public:
    kg_web::http_check_t check(const kg_web::http_request_t& request, bool) override
    {
        kg_web::http_check_t check;
        if (request.path == "/refuse") {
            check.verdict = kg_web::http_check_t::verdict_t::answer;
            check.answer = error_response(403, "refused");
            check.answer.close = true;
        } else if (request.path == "/throw") {
            throw std::runtime_error("the check fails");
        } else if (request.path == "/gate") {
            std::unique_lock lock(mutex_);
            at_gate_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        return check;
    }

    void handle(const kg_web::http_request_t&, kg_web::http_reply_t& reply) override
    {
        reply.response.content_type = "text/plain";
        reply.response.body = "ok";
    }

    kg_web::http_response_t error_response(int status, const std::string& reason) noexcept override
    {
        kg_web::http_response_t response;
        response.status = status;
        response.content_type = "text/plain";
        response.body = reason;
        return response;
    }

    // Effects: waits until a /gate request holds the listening thread. Returns: whether one did.
    bool wait_at_gate()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return at_gate_; });
    }
    void open_gate()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool at_gate_ = false;
    bool open_ = false;
};

class http_server_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<kg_web::http_server_t>(kg_web::listen_address_t{"127.0.0.1", 0},
                                                          kg_web::http_server_options_t{}, service_);
        server_->start();
    }
    void TearDown() override
    {
        service_.open_gate();
        server_->stop();
    }

    // Returns: the status of GET path on a connection of its own (0: no response).
    int get(const std::string& path)
    {
        raw_client_t client(server_->port());
        if (!client.send("GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n"))
            return 0;
        const auto response = client.wait_response();
        return response ? response->status : 0;
    }

    test_service_t service_;
    std::unique_ptr<kg_web::http_server_t> server_;
};

TEST_F(http_server_test, a_client_that_resets_before_its_refusal_is_written_leaves_the_server_serving)
{
    // The client that resets is served once first, so that the server holds its connection.
    auto resetting = std::make_unique<raw_client_t>(server_->port());
    ASSERT_TRUE(resetting->send("GET / HTTP/1.1\r\nHost: test\r\n\r\n"));
    const auto first = resetting->wait_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);

    // While the listening thread is held, the client sends a request to be refused and resets
    // the connection, so that the refusal's send fails when the thread comes to it.
    raw_client_t holder(server_->port());
    ASSERT_TRUE(holder.send("GET /gate HTTP/1.1\r\nHost: test\r\n\r\n"));
    ASSERT_TRUE(service_.wait_at_gate());
    ASSERT_TRUE(resetting->send("GET /refuse HTTP/1.1\r\nHost: test\r\n\r\n"));
    const linger reset{1, 0}; // a close with no linger resets the connection
    ASSERT_EQ(::setsockopt(resetting->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    resetting.reset();
    std::this_thread::sleep_for(50ms); // the reset reaches the server's socket
    service_.open_gate();

    const auto held = holder.wait_response();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 200);
    EXPECT_EQ(get("/"), 200);
}

TEST_F(http_server_test, a_check_that_throws_is_a_500_and_the_server_goes_on)
{
    raw_client_t client(server_->port());
    ASSERT_TRUE(client.send("GET /throw HTTP/1.1\r\nHost: test\r\n\r\n"));
    const auto response = client.wait_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(get("/"), 200);
}

// A client refused at its request's head (its Content-Length over the limit: 413) that goes on
// sending its body, in pieces of piece bytes every gap, at most pieces of them, to a server
// whose drain after a refusal has the options' limits; drained: whether the server takes every
// piece (and the client then reads the refusal whole and sees the close), or cuts the
// connection before the last.
struct drain_case_t {
    const char* what;
    std::chrono::milliseconds linger_time, linger_limit;
    std::size_t linger_bytes;
    std::size_t piece;
    std::chrono::milliseconds gap;
    int pieces;
    bool drained;
    friend void PrintTo(const drain_case_t& c, std::ostream* os) { *os << c.what; }
};

class http_server_drain_test : public http_server_test, public ::testing::WithParamInterface<drain_case_t> {};

TEST_P(http_server_drain_test, drains_a_refused_body_while_it_keeps_coming_within_the_limits)
{
    const drain_case_t& c = GetParam();
    server_->stop();
    kg_web::http_server_options_t options;
    options.linger_time = c.linger_time;
    options.linger_limit = c.linger_limit;
    options.linger_bytes = c.linger_bytes;
    server_ = std::make_unique<kg_web::http_server_t>(kg_web::listen_address_t{"127.0.0.1", 0}, options, service_);
    server_->start();

    raw_client_t client(server_->port());
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: test\r\nContent-Length: " +
                            std::to_string(c.piece * std::size_t(c.pieces)) + "\r\n\r\n"));
    const std::string piece(c.piece, 'x');
    int sent = 0;
    for (; sent < c.pieces && client.send(piece); ++sent)
        std::this_thread::sleep_for(c.gap);
    if (!c.drained) {
        EXPECT_LT(sent, c.pieces) << "the server drained the client beyond its limits";
        return;
    }
    ASSERT_EQ(sent, c.pieces) << "the connection was cut after " << sent << " pieces";
    const auto response = client.wait_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(response->body, "a request body is at most 65536 bytes");
    // Quiet for longer than linger_time: the server has closed the connection, so that a byte
    // sent now is answered with a reset, which the sends after it report.
    std::this_thread::sleep_for(c.linger_time + 1s);
    bool reset = false;
    for (int probe = 0; probe < 20 && !reset; ++probe) {
        reset = !client.send("x");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reset) << "a client quiet for linger_time is still connected";
}

INSTANTIATE_TEST_SUITE_P(
    senders, http_server_drain_test,
    ::testing::Values(
        // 40 pieces 50 ms apart: 2 s of sending, four times linger_time, every gap a tenth of it.
        drain_case_t{"slow_for_longer_than_linger_time", 500ms, 10s, std::size_t(32) << 20, 16384, 50ms, 40, true},
        drain_case_t{"fast_up_to_linger_bytes", 2s, 10s, std::size_t(4) << 20, 65536, 0ms, 64, true},
        // Sending without end: 10 s of pieces 20 ms apart, the drain's limit 1 s.
        drain_case_t{"without_end_beyond_linger_limit", 500ms, 1s, std::size_t(32) << 20, 16384, 20ms, 500, false},
        // 64 MiB as fast as it goes, 1 MiB to be drained: more than the socket buffers on both
        // sides take before the client learns of the close.
        drain_case_t{"fast_beyond_linger_bytes", 2s, 10s, std::size_t(1) << 20, 65536, 0ms, 1024, false}),
    [](const auto& info) { return std::string(info.param.what); });

// Returns: how many descriptors can still be opened under the current limit (each opened and
// closed again).
int free_descriptors()
{
    std::vector<int> opened;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        opened.push_back(fd);
    for (int fd : opened)
        ::close(fd);
    return int(opened.size());
}

TEST(http_server, a_server_that_cannot_listen_leaves_no_descriptor_open)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor but two taken: the socket and the wake-up's eventfd open, the stop pipe
    // does not.
    std::vector<int> taken;
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    ASSERT_GE(taken.size(), 2u);
    ::close(taken.back());
    taken.pop_back();
    ::close(taken.back());
    taken.pop_back();

    test_service_t service;
    bool thrown = false;
    try {
        kg_web::http_server_t server({"127.0.0.1", 0}, {}, service);
    } catch (const kg_web::web_error&) {
        thrown = true;
    }
    const int left = free_descriptors();

    for (int fd : taken)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(left, 2);
}

} // namespace

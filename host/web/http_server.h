// The web page's HTTP/1.1 server: its connections, their deadlines and limits, and the threads
// that answer them.
//
// kg_web::http_server_t listens on one address and hands every request to its service
// (http_service_t). One thread, the listening thread, accepts the connections and reads and
// writes all of them without blocking, so that a client that sends a byte a second, or a line
// without end, or never reads its answer, holds a few KiB and no thread:
//   - a request's head and body must have come within head_timeout of the connection being
//     ready for it (opened, or its previous reply written); else 408, or, when nothing of it
//     came, the idle connection is closed;
//   - every limit of http_limits_t is checked as the bytes come (http_message.h);
//   - a reply must make progress within write_timeout, else the connection is dropped;
//   - one address holds at most max_per_address connections, all addresses together at most
//     max_connections; a connection beyond either is closed at once;
//   - a connection that closes after a reply (a refusal, a "Connection: close") is half-closed
//     and what the client still sends is read and dropped as long as it keeps coming, so that
//     the client reads the reply whole (closing on unread bytes would reset the connection and
//     lose the reply): it closes when the client closes, sends nothing for linger_time, has
//     been drained for linger_limit or has sent linger_bytes, whichever comes first.
// The service checks each request's head on the listening thread (check: quick, never
// blocking; it may hold a request back for a while, without a thread) and answers each whole
// request on one of request_threads threads (handle). An answer may be a stream, which then
// writes on a thread of its own, with the same progress deadline, until it returns.
//
// stop closes every connection at once, whatever it is doing, wakes every stream and joins
// every thread: it never waits for a client, only for a handler that is running to return.
//
// Thread: construct, start, stop and destroy on one thread (the [consumer thread] in a run);
// the service's members run on the threads named with them.
#pragma once

#include "host/web/http_message.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kg_web {

using http_clock_t = std::chrono::steady_clock;

// Where a server listens.
struct listen_address_t {
    std::string address = "127.0.0.1"; // a numeric IPv4 or IPv6 address (without brackets)
    unsigned port = 8080;               // 0: any free port, chosen when the server binds
};

// Thrown when the server cannot listen (address in use, not of this machine).
class web_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct http_server_options_t {
    http_limits_t limits;
    std::chrono::milliseconds head_timeout{10000};
    std::chrono::milliseconds write_timeout{5000};
    // A connection closing after its reply drains what still comes (see the file's comment):
    std::chrono::milliseconds linger_time{2000};      // until nothing has come for this long,
    std::chrono::milliseconds linger_limit{10000};    // this long at most in all,
    std::size_t linger_bytes = std::size_t(32) << 20; // and this many bytes at most
    std::size_t max_connections = 512;
    std::size_t max_per_address = 64;
    std::size_t request_threads = 4;
    std::vector<http_header_t> default_headers; // sent with every reply
};

// The body of a streamed answer, written by its stream on a thread of its own.
// Thread: [stream thread], the stream's.
class http_stream_t {
public:
    virtual ~http_stream_t() = default;
    // Effects: writes data whole, waiting while the client takes it, as long as it makes
    // progress within the write timeout. Returns: false when the client has gone, stopped
    // taking, or the server stops; the stream should then return.
    virtual bool write(std::string_view data) = 0;
};

// An answer: a response, or a response's head followed by a stream.
struct http_reply_t {
    http_response_t response;
    // When set: the response's status and headers are sent (without a length; the connection
    // closes after it), then the stream writes the body until it returns. [stream thread]
    std::function<void(http_stream_t&)> stream;
};

// What the service says of a request's head.
struct http_check_t {
    enum class verdict_t {
        pass,   // read the body and handle it
        answer, // send answer, without reading the body (a connection with a body then closes)
        hold,   // ask again at until (with held true), reading nothing meanwhile
    };
    verdict_t verdict = verdict_t::pass;
    http_response_t answer;
    http_clock_t::time_point until{};
    std::vector<http_header_t> headers; // pass, answer: added to the reply, whatever it is
};

// What the server serves.
// Contract: must outlive the server; the threads of each member are named with it.
class http_service_t {
public:
    virtual ~http_service_t() = default;

    // Returns: what to do with a request whose head has come (request.body is empty yet);
    // held: it was held and its time has come. Quick; never blocks. [listening thread]
    virtual http_check_t check(const http_request_t& request, bool held) = 0;

    // Effects: answers a whole request into reply (a 200 with an empty body to begin with).
    // An exception becomes a 500 (error_response). [request thread]
    virtual void handle(const http_request_t& request, http_reply_t& reply) = 0;

    // Returns: the response for a request that the server refuses itself (a limit, a
    // deadline, a handler's exception): status and what was wrong, in words for the client.
    // Must not throw. [listening thread], [request thread]
    virtual http_response_t error_response(int status, const std::string& reason) noexcept = 0;
};

// Contract: see the file's comment. The constructor binds; start serves; stop ends. Not
// copyable.
class http_server_t {
public:
    // Effects: binds address (0: any free port) and listens. Throws web_error when it cannot.
    http_server_t(const listen_address_t& address, http_server_options_t options, http_service_t& service);
    // Effects: stop().
    ~http_server_t();
    http_server_t(const http_server_t&) = delete;
    http_server_t& operator=(const http_server_t&) = delete;

    // Effects: starts the listening thread and the request threads. Idempotent.
    void start();

    // Effects: closes every connection, ends every stream's writes and joins every thread.
    // Idempotent.
    void stop();

    // Returns: the port it listens on.
    unsigned port() const noexcept { return port_; }

private:
    struct connection_t;
    struct done_t;
    class stream_writer_t;

    void listen_loop();            // [listening thread]
    void request_loop();           // [request thread]
    void accept_all();             // [listening thread]
    void take_done();              // [listening thread]
    // [listening thread]. Each of these may drop c (a failed send, a closed connection): a caller
    // that goes on after one looks c up again by its id.
    void read_from(connection_t& c);
    void write_to(connection_t& c);
    void advance(connection_t& c); // as far as the bytes received go
    void on_head(connection_t& c, bool held);
    void reply(connection_t& c, http_response_t response);
    void after_reply(connection_t& c);
    void linger(connection_t& c);
    void add_headers(connection_t& c, http_response_t& response) const;
    void run_stream(std::uint64_t id, int fd, std::string head, std::function<void(http_stream_t&)> stream);
    void post(done_t done);        // [any thread]
    void drop(std::uint64_t id);   // closes and forgets a connection [listening thread]

    const http_server_options_t options_;
    http_service_t& service_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd: completions for the listening thread
    int stop_pipe_[2] = {-1, -1}; // its read end turns readable for good at stop
    unsigned port_ = 0;
    std::atomic<bool> stopping_{false};

    // [listening thread]
    std::map<std::uint64_t, std::unique_ptr<connection_t>> connections_;
    std::map<std::string, std::size_t> per_address_;
    std::uint64_t next_id_ = 1;

    // The request threads' queue.
    struct job_t {
        std::uint64_t id;
        http_request_t request;
    };
    std::mutex jobs_mutex_;
    std::condition_variable jobs_ready_;
    std::deque<job_t> jobs_; // guarded by jobs_mutex_

    // What the request and stream threads hand back.
    std::mutex done_mutex_;
    std::vector<done_t> done_; // guarded by done_mutex_

    std::mutex streams_mutex_;
    std::map<std::uint64_t, std::thread> streams_; // guarded by streams_mutex_

    std::thread listener_;
    std::vector<std::thread> request_threads_;
};

} // namespace kg_web

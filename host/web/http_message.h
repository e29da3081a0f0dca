// HTTP/1.1 requests as the web server reads them off a connection, and the replies it writes.
//
// kg_web::request_reader_t takes a connection's bytes as they come and makes one request of
// them at a time. It refuses as soon as a limit is passed, before the rest arrives: a request
// line or a header line longer than its limit (414, 431), too many header lines or too long a
// head (431), a body longer than its limit, by its Content-Length or while it comes chunked
// (413); so a connection never holds more than a head's limit of head and a body's limit of
// body. A request without Content-Length or Transfer-Encoding has an empty body (HTTP/1.1).
// Between the head and the body it stops (step_t::head), so that the server can refuse a
// request before its body is read.
//
// http_response_t is a reply; response_head writes its status line and headers.
//
// Thread: plain values and a reader owned by one thread at a time; pure functions, [any
// thread].
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg_web {

// How much of a request the server takes.
struct http_limits_t {
    std::size_t max_line = 8192;       // a request line or a header line, without its line end
    std::size_t max_head = 16384;      // the whole head, line ends included
    std::size_t max_header_lines = 64; // header lines in a head (or a chunked body's trailer)
    std::size_t max_body = 64 * 1024;  // a body, as it reaches the handler
};

// One header line: name in lower case, value without the white space around it.
struct http_header_t {
    std::string name;
    std::string value;
};

struct http_request_t {
    std::string method;       // "GET", "PUT", ... (case-sensitive, as HTTP says)
    std::string target;       // as sent: "/api/setup?x=1"
    std::string path;         // the target's path, percent-decoded: any bytes
    std::string query;        // the target's query, as sent, without its '?'
    int minor_version = 1;    // HTTP/1.minor_version
    std::vector<http_header_t> headers;
    std::string body;
    bool chunked = false;          // the body comes (came) chunked
    bool keep_alive = true;        // the connection may carry another request after this one
    bool expects_continue = false; // the client waits for "100 Continue" before its body
    std::string peer;              // the client's numeric address, set by the server

    // Returns: the value of the first header named name (lower case); nullptr when none.
    const std::string* header(std::string_view name) const;
    // Returns: the value of the first header named name (lower case); empty when none.
    std::string header_value(std::string_view name) const;
    // Returns: the percent-decoded value ('+' a space) of the query's first parameter name;
    // none when the query has no such parameter.
    std::optional<std::string> param(std::string_view name) const;
};

// A reply.
struct http_response_t {
    int status = 200;
    std::string content_type; // empty: no body type (and an empty body)
    std::string body;
    std::vector<http_header_t> headers; // more headers, as they are to be sent
    bool close = false;                 // the connection closes after this reply
};

// Returns: the reason phrase of status ("Not Found"); "Unknown" for one the server never sends.
const char* reason_phrase(int status) noexcept;

// Returns: the status line and headers of response, ending in the empty line: its own headers,
// Content-Type, "Content-Length" (unless streamed: then no length and the connection closes),
// and "Connection: close" when close or streamed.
std::string response_head(const http_response_t& response, bool streamed);

// Returns: text percent-decoded; '+' a space when plus_is_space. None when a '%' is not
// followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view text, bool plus_is_space);

// A request refused while it was read: the status (400, 411, 413, 414, 417, 431, 501, 505)
// and what was wrong, in words for the client.
struct http_refusal_t {
    int status = 400;
    std::string reason;
};

// Contract: see the file's comment. After step_t::complete, request() is the whole request
// until next() starts the following one; after step_t::refused the connection is to close.
// Thread: the thread that owns the connection.
class request_reader_t {
public:
    enum class step_t {
        more,     // needs more bytes
        head,     // the head is read: body_wanted() or refuse; the body is not read until then
        complete, // request() is whole
        refused,  // refusal() says why; nothing more is read
    };

    explicit request_reader_t(http_limits_t limits) : limits_(limits) {}

    // Effects: takes bytes from the front of in (removing the ones it used) as far as the
    // current request goes. Returns: where the request is (see step_t). Stops at the head
    // until body_wanted(); takes nothing after complete or refused.
    step_t take(std::string& in);

    // Effects: after step_t::head, goes on to read the body (none when the head has no length
    // and is not chunked: the next take is complete).
    void body_wanted();

    // Returns: the request so far (its head from step_t::head on, whole after complete).
    http_request_t& request() noexcept { return request_; }
    const http_refusal_t& refusal() const noexcept { return refusal_; }

    // Returns: whether some bytes of a request were taken since the last one (or the start).
    bool started() const noexcept { return state_ != state_t::head || !head_.empty(); }

    // Effects: forgets the request; ready for the next on the same connection.
    void next();

private:
    enum class state_t { head, head_done, length_body, chunk_size, chunk_data, chunk_data_end, trailer, complete, refused };

    step_t refuse(int status, std::string reason);
    step_t take_head(std::string& in);
    step_t parse_head();
    step_t take_chunked(std::string& in);
    // Effects: moves a whole line from in into line_ (without its line end). Returns: true when
    // a line was completed; false when more is needed (the part taken stays in line_), or
    // when the line passed limit (over_limit set).
    bool take_line(std::string& in, std::size_t limit, bool& over_limit);

    const http_limits_t limits_;
    state_t state_ = state_t::head;
    std::string head_;  // the head's bytes so far
    std::string line_;  // the chunked body's current size or trailer line
    std::size_t line_start_ = 0; // of head_, where the current line starts
    std::size_t lines_ = 0;      // lines of the head (or trailer) so far
    std::uint64_t remaining_ = 0; // bytes of the body (or chunk) still to come
    http_request_t request_;
    http_refusal_t refusal_;
};

} // namespace kg_web

// The web server's request reader: requests read whole however their bytes come, the refusals
// of every limit and malformed head, each as soon as its bytes show it, and the replies' heads.
#include "host/web/http_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kg_web::http_limits_t;
using kg_web::request_reader_t;
using step_t = kg_web::request_reader_t::step_t;

// Effects: feeds bytes to reader piece bytes at a time, wanting every body. Returns: the last
// step, and in taken how many bytes were fed until then.
step_t feed(request_reader_t& reader, const std::string& bytes, std::size_t piece, std::size_t& taken)
{
    // Holds what the reader has not consumed yet. It is local, so bytes left after a complete
    // request are lost to the caller, and feed suits tests of a single request.
    std::string in;
    step_t step = step_t::more;
    for (taken = 0; taken < bytes.size();) {
        const std::size_t n = std::min(piece, bytes.size() - taken);
        in.append(bytes, taken, n);
        taken += n;
        // One piece may hold the head and the body together, so after a head the reader is asked
        // again before more bytes are fed. Without this, a request that came in one piece would
        // end at step head.
        for (;;) {
            step = reader.take(in);
            if (step != step_t::head)
                break;
            reader.body_wanted();
        }
        // Stopping here is what makes taken tell how early the reader decided; if the bytes run
        // out first, the step returned is the reader's last one.
        if (step == step_t::complete || step == step_t::refused)
            break;
    }
    return step;
}

TEST(http_message, a_request_is_read_whole_however_its_bytes_come)
{
    // Packs several rules into one request: an empty line before the request line is skipped, %74
    // decodes to t in the path, and in the query %2B becomes a plus while a bare plus becomes a
    // space. The spaces around the Content-Type value are dropped. A second request follows the 7
    // body bytes directly, so reading too far would show.
    const std::string bytes = "\r\nPUT /api/se%74up?token=a%2Bb+c&x HTTP/1.1\r\n"
                              "Host: 127.0.0.1:8080\r\n"
                              "Content-Type:  application/json \r\n"
                              "Content-Length: 7\r\n"
                              "\r\n"
                              "{\"a\":1}"
                              "GET / HTTP/1.0\r\n\r\n";
    // Single bytes split every CRLF, threes put the cuts at shifting places, and the full size
    // delivers both requests at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), bytes.size()}) {
        request_reader_t reader{http_limits_t{}};
        std::string in;
        std::size_t fed = 0;
        step_t step = step_t::more;
        while (step != step_t::complete && fed < bytes.size()) {
            in.append(bytes, fed, piece);
            // append stops at the end of bytes by itself, but fed must be clamped by hand: it ends
            // the loop and is the start of the later append, which throws for a position past the
            // end.
            fed = std::min(fed + piece, bytes.size());
            step = reader.take(in);
            // The reader pauses after the head even when the body is already in the buffer, so the
            // body must still be empty here.
            if (step == step_t::head) {
                EXPECT_TRUE(reader.request().body.empty());
                reader.body_wanted();
                // In the one-piece run no bytes are left to feed, so the loop would end at step
                // head without this second call.
                step = reader.take(in);
            }
        }
        ASSERT_EQ(step, step_t::complete) << piece;
        const kg_web::http_request_t& r = reader.request();
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.target, "/api/se%74up?token=a%2Bb+c&x");
        EXPECT_EQ(r.path, "/api/setup");
        EXPECT_EQ(r.param("token"), "a+b c");
        // A name without an equals sign is present with an empty value, unlike an absent name,
        // which gives nullopt.
        EXPECT_EQ(r.param("x"), "");
        EXPECT_EQ(r.param("y"), std::nullopt);
        EXPECT_EQ(r.header_value("content-type"), "application/json");
        EXPECT_EQ(r.header_value("host"), "127.0.0.1:8080");
        EXPECT_EQ(r.body, "{\"a\":1}");
        EXPECT_TRUE(r.keep_alive);

        // The next request, from the bytes after the body.
        reader.next();
        // When everything was fed at once, fed equals the size and this appends nothing; the
        // second request is already waiting in the buffer.
        in.append(bytes, fed, std::string::npos);
        step = reader.take(in);
        ASSERT_EQ(step, step_t::head) << piece;
        reader.body_wanted();
        EXPECT_EQ(reader.take(in), step_t::complete);
        EXPECT_EQ(reader.request().minor_version, 0);
        // HTTP/1.0 closes after the reply unless the client asks otherwise, whereas the HTTP/1.1
        // request above stays open by default.
        EXPECT_FALSE(reader.request().keep_alive);
        EXPECT_TRUE(in.empty());
    }
}

// With neither a Content-Length nor a chunked coding the request ends at its blank line. Even a
// POST or PUT must then complete at once rather than wait for a body.
TEST(http_message, a_request_without_a_length_has_an_empty_body)
{
    for (const char* head : {"POST /api/save HTTP/1.1\r\nHost: h\r\n\r\n", "PUT /api/setup HTTP/1.1\r\nHost: h\r\n\r\n"}) {
        request_reader_t reader{http_limits_t{}};
        std::size_t taken = 0;
        EXPECT_EQ(feed(reader, head, 1000, taken), step_t::complete) << head;
        EXPECT_EQ(reader.request().body, "");
    }
}

TEST(http_message, a_chunked_body_is_joined_and_its_extensions_and_trailer_dropped)
{
    // The coding's name is matched whatever its case. Chunk sizes are hexadecimal: 5 for "hello"
    // and A, which is 10, for ", chunked!", making 15 bytes in all.
    const std::string bytes = "PUT /api/setup HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
                              "5;name=value\r\nhello\r\n"
                              "A\r\n, chunked!\r\n"
                              "0\r\nX-Trailer: 1\r\n\r\n"
                              "rest";
    for (std::size_t piece : {std::size_t(1), bytes.size()}) {
        request_reader_t reader{http_limits_t{}};
        std::size_t taken = 0;
        ASSERT_EQ(feed(reader, bytes, piece, taken), step_t::complete);
        EXPECT_TRUE(reader.request().chunked);
        EXPECT_EQ(reader.request().body, "hello, chunked!");
        // Fed singly, the reader completes at the blank line after the trailer, so the 4 bytes of
        // "rest" are never fed; in one piece they are counted with everything else.
        EXPECT_EQ(taken, bytes.size() - (piece == 1 ? 4 : 0));
    }
}

// One malformed or oversized request and the refusal it must get. PrintTo makes a failure show the
// case's name instead of its bytes, which can run to tens of kilobytes.
struct refused_t {
    const char* what;
    std::string bytes;
    int status;
    const char* reason;     // a part of the refusal's reason
    std::size_t taken_at_most; // bytes fed one at a time until the refusal; 0: any
    friend void PrintTo(const refused_t& c, std::ostream* os) { *os << c.what; }
};

class http_message_refusal_test : public ::testing::TestWithParam<refused_t> {};

TEST_P(http_message_refusal_test, is_refused_with_its_status_as_soon_as_its_bytes_show_it)
{
    const refused_t& c = GetParam();
    // A client that goes on sending: the refusal must not wait for more.
    const std::string endless = c.bytes + std::string(c.taken_at_most ? 1 << 20 : 0, 'a');
    // Single bytes show the exact point of refusal; pieces of 4096 check that the verdict is the
    // same when much arrives at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(4096)}) {
        request_reader_t reader{http_limits_t{}};
        std::size_t taken = 0;
        ASSERT_EQ(feed(reader, endless, piece, taken), step_t::refused) << piece;
        EXPECT_EQ(reader.refusal().status, c.status);
        EXPECT_NE(reader.refusal().reason.find(c.reason), std::string::npos) << reader.refusal().reason;
        if (c.taken_at_most) {
            // The reader sees a piece only as a whole, so it may overrun by up to one: a bound of
            // 16384 allows 20480 at 4096 bytes a piece.
            EXPECT_LE(taken, c.taken_at_most + piece) << piece;
        }
    }
}

// Builds a head without its closing blank line, so a refusal can come only from a limit, not from
// what follows the head.
std::string headers(std::size_t count, std::size_t length)
{
    std::string out = "GET / HTTP/1.1\r\n";
    // Each call trips one limit alone. 65 headers of length 1 come to under 600 bytes, so only
    // their number is too great. Three of length 7000 make lines of 7007 bytes, each below 8192,
    // but with the 16-byte request line they reach 21037, above 16384.
    for (std::size_t i = 0; i < count; ++i)
        out += "X-" + std::to_string(i) + ": " + std::string(length, 'v') + "\r\n";
    return out;
}

// The sizes sit just past their limits: Content-Length 65537 is one byte over, and the chunks 8000
// and 8001 in hex are 32768 + 32769 = 65537, refused on the second size line before any of its
// data. In the bounds, 16 is the request line with its CRLF and the 2 leaves room for a line end.
// The names become test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    requests, http_message_refusal_test,
    ::testing::Values(
        refused_t{"request_line_without_end", "GET /", 414, "request line is longer than 8192 bytes", 8192 + 2},
        refused_t{"header_line_without_end", "GET / HTTP/1.1\r\nX-Long: ", 431, "header line is longer than 8192 bytes",
                  16 + 8192 + 2},
        refused_t{"too_many_header_lines", headers(65, 1), 431, "more than 64 header lines", 0},
        refused_t{"head_over_its_limit", headers(3, 7000), 431, "head is longer than 16384 bytes", 16384},
        refused_t{"body_longer_than_its_limit", "PUT /api/setup HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413,
                  "at most 65536 bytes", 0},
        refused_t{"chunked_body_longer_than_its_limit",
                  "PUT /api/setup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + std::string(0x8000, 'x') +
                      "\r\n8001\r\n",
                  413, "at most 65536 bytes", 0},
        refused_t{"chunk_size_not_hex", "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "hex", 0},
        refused_t{"chunk_longer_than_its_size", "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400,
                  "does not end", 0},
        refused_t{"not_a_request_line", "HELLO\r\n\r\n", 400, "METHOD TARGET", 0},
        refused_t{"another_http", "GET / HTTP/2.0\r\n\r\n", 505, "HTTP/1.1", 0},
        refused_t{"absolute_target", "GET http://a/ HTTP/1.1\r\n\r\n", 400, "path from '/'", 0},
        refused_t{"target_not_ascii", "GET /\xff HTTP/1.1\r\n\r\n", 400, "in ASCII", 0},
        refused_t{"broken_percent", "GET /%f HTTP/1.1\r\n\r\n", 400, "two hex digits", 0},
        refused_t{"control_character", "GET / HTTP/1.1\r\nX: a\x1b[2Jb\r\n\r\n", 400, "control character", 0},
        refused_t{"folded_header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400, "NAME: VALUE", 0},
        refused_t{"space_before_colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n", 400, "NAME: VALUE", 0},
        refused_t{"two_lengths", "PUT / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, "not one number", 0},
        refused_t{"length_not_a_number", "PUT / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "not one number", 0},
        refused_t{"length_and_chunked", "PUT / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
                  "either chunked or with a Content-Length", 0},
        refused_t{"another_coding", "PUT / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, "no other coding", 0},
        refused_t{"another_expectation", "PUT / HTTP/1.1\r\nExpect: miracles\r\n\r\n", 417, "100-continue", 0},
        refused_t{"two_hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "more than one Host", 0}),
    [](const auto& info) { return std::string(info.param.what); });

// The second argument says whether the reply is streamed. Comparing whole strings also fixes the
// order: the reply's own headers, the type, the length, then Connection.
TEST(http_message, a_reply_head_has_its_length_or_closes_when_streamed)
{
    kg_web::http_response_t r;
    r.status = 404;
    r.content_type = "application/json";
    r.body = "{}";
    r.headers = {{"X-A", "1"}};
    EXPECT_EQ(kg_web::response_head(r, false),
              "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
    r.close = true;
    EXPECT_EQ(kg_web::response_head(r, false), "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Type: application/json\r\n"
                                               "Content-Length: 2\r\nConnection: close\r\n\r\n");
    // Cleared so that the Connection: close expected next can come from streaming alone: with no
    // length sent, the end of the connection is what marks the end of the body.
    r.close = false;
    r.status = 200;
    EXPECT_EQ(kg_web::response_head(r, true),
              "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
}

} // namespace

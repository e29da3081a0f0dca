/*
 * Turns a connection's bytes into HTTP requests piece by piece, and responses into the text of
 * their heads. take() consumes what it can use from the caller's buffer, keeps partial lines in
 * the reader and reports the step reached. Once the head is parsed it stays at that step until
 * body_wanted() picks how the body is read: by length, by chunks or not at all. A complete or
 * refused request stays so until next() clears the reader. Percent decoding serves both the parsed
 * path and the lookup of query parameters.
 */
#include "host/web/http_message.h"

#include "host/text/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kg_web {
namespace {

using kg_text::ascii_lower;
using kg_text::trimmed;

bool is_tchar(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// HTTP's white space, around a header's value and its items (OWS).
constexpr std::string_view blanks = " \t";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Returns: whether a comma-separated list header value holds token (case-insensitive).
bool list_has(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        // With no comma, find gives npos and min makes the item reach the end. For "Keep-Alive,
        // Close" the first item is cut at 10; the second, trimmed and lower-cased, matches close.
        // token itself must be in lower case.
        const std::size_t comma = std::min(value.find(','), value.size());
        if (ascii_lower(trimmed(value.substr(0, comma), blanks)) == token)
            return true;
        value.remove_prefix(std::min(comma + 1, value.size()));
    }
    return false;
}

std::string number(std::size_t value) { return std::to_string(value); }

} // namespace

const std::string* http_request_t::header(std::string_view name) const
{
    // The comparison is exact: parse_head stores names in lower case, so name must be given that
    // way. The first header of that name wins, and the pointer lasts only while headers is
    // unchanged.
    for (const http_header_t& h : headers)
        if (h.name == name)
            return &h.value;
    return nullptr;
}

std::string http_request_t::header_value(std::string_view name) const
{
    const std::string* value = header(name);
    return value ? *value : std::string();
}

std::optional<std::string> http_request_t::param(std::string_view name) const
{
    std::string_view rest = query;
    while (!rest.empty()) {
        // The query is split on '&' and '=' before decoding, so an encoded %26 or %3D stays part
        // of its name or value: in a=1&b=x%26y, b gives x&y.
        const std::size_t amp = std::min(rest.find('&'), rest.size());
        const std::string_view pair = rest.substr(0, amp);
        rest.remove_prefix(std::min(amp + 1, rest.size()));
        const std::size_t eq = std::min(pair.find('='), pair.size());
        const std::optional<std::string> key = percent_decoded(pair.substr(0, eq), true);
        if (key && *key == name) {
            const std::optional<std::string> value =
                percent_decoded(eq < pair.size() ? pair.substr(eq + 1) : std::string_view(), true);
            // A matching name whose value does not decode, or that has no '=', still counts as
            // present, with an empty value.
            return value ? *value : std::string();
        }
    }
    return std::nullopt;
}

// response_head puts this in the status line. The reader's refusals use 400, 413, 414, 417, 431,
// 501 and 505; a status without a case here is sent as Unknown.
const char* reason_phrase(int status) noexcept
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::string response_head(const http_response_t& response, bool streamed)
{
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    for (const http_header_t& h : response.headers)
        out += h.name + ": " + h.value + "\r\n";
    if (!response.content_type.empty())
        out += "Content-Type: " + response.content_type + "\r\n";
    // A streamed body has no length known ahead, so the close of the connection marks its end;
    // that is why streamed also forces Connection: close below.
    if (!streamed)
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (response.close || streamed)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::optional<std::string> percent_decoded(std::string_view text, bool plus_is_space)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside text: in a%4 the '%' is at 1, and 1 + 2 reaches the size
            // of 3, so it fails.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // %2F gives 2 * 16 + 15 = 47, a '/'. A decoded byte is not looked at again, so %252F
            // gives %2F.
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += plus_is_space && c == '+' ? ' ' : c;
        }
    }
    return out;
}

request_reader_t::step_t request_reader_t::refuse(int status, std::string reason)
{
    state_ = state_t::refused;
    refusal_ = {status, std::move(reason)};
    return step_t::refused;
}

request_reader_t::step_t request_reader_t::take(std::string& in)
{
    switch (state_) {
    case state_t::head:
        return take_head(in);
    case state_t::head_done:
        return step_t::head;
    case state_t::length_body: {
        // Takes no more than the body still lacks: with 10 bytes remaining and 25 at hand, 15 stay
        // in the buffer for the next request.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(in.size(), remaining_));
        request_.body.append(in, 0, n);
        in.erase(0, n);
        remaining_ -= n;
        if (remaining_ != 0)
            return step_t::more;
        state_ = state_t::complete;
        return step_t::complete;
    }
    case state_t::chunk_size:
    case state_t::chunk_data:
    case state_t::chunk_data_end:
    case state_t::trailer:
        return take_chunked(in);
    case state_t::complete:
        return step_t::complete;
    case state_t::refused:
        return step_t::refused;
    }
    return step_t::refused;
}

request_reader_t::step_t request_reader_t::take_head(std::string& in)
{
    while (!in.empty()) {
        const std::size_t eol = in.find('\n');
        const std::size_t taken = eol == std::string::npos ? in.size() : eol + 1;
        // The line's length so far, without its line end.
        std::size_t length = head_.size() - line_start_ + (eol == std::string::npos ? in.size() : eol);
        // The '\r' may have ended an earlier piece, with the '\n' first in this one; then it is
        // the last byte of head_. length > 0 ensures that there is such a byte.
        if (eol != std::string::npos && length > 0 && (eol > 0 ? in[eol - 1] : head_.back()) == '\r')
            --length;
        // An unfinished line gets one byte more, since its last byte may be the '\r' of a line end
        // still to come. Checking before the append keeps an endless line from growing head_.
        if (length > limits_.max_line + (eol == std::string::npos ? 1 : 0)) {
            if (lines_ == 0)
                return refuse(414, "the request line is longer than " + number(limits_.max_line) + " bytes");
            return refuse(431, "a header line is longer than " + number(limits_.max_line) + " bytes");
        }
        if (head_.size() + taken > limits_.max_head)
            return refuse(431, "the request's head is longer than " + number(limits_.max_head) + " bytes");
        head_.append(in, 0, taken);
        in.erase(0, taken);
        if (eol == std::string::npos)
            return step_t::more;
        const bool empty = head_.size() - line_start_ <= 2 && (head_.size() - line_start_ == 1 || head_[line_start_] == '\r');
        if (empty && lines_ == 0) {
            // An empty line before the request line is ignored.
            head_.clear();
            line_start_ = 0;
            continue;
        }
        line_start_ = head_.size();
        if (empty)
            return parse_head();
        // The one extra is the request line, which lines_ counts too: with a limit of 100 header
        // lines, the 102nd line is refused.
        if (++lines_ > limits_.max_header_lines + 1)
            return refuse(431, "the request's head has more than " + number(limits_.max_header_lines) + " header lines");
    }
    return step_t::more;
}

request_reader_t::step_t request_reader_t::parse_head()
{
    std::vector<std::string_view> lines;
    std::string_view rest = head_;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Drops the empty line that ends the head. take_head never lets the request line be empty,
        // so lines.front() below exists.
        if (!line.empty())
            lines.push_back(line);
    }
    for (std::string_view line : lines)
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return refuse(400, "the request's head holds a control character");

    // The request line: METHOD SP TARGET SP HTTP/1.x
    const std::string_view first = lines.front();
    // A missing first space passes npos on to sp2, so one test covers no space and one space; the
    // other find refuses a third.
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
        return refuse(400, "the request line is not METHOD TARGET HTTP/1.1");
    const std::string_view method = first.substr(0, sp1);
    const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = first.substr(sp2 + 1);
    if (!is_token(method))
        return refuse(400, "the request's method is not a word");
    if (version == "HTTP/1.1")
        request_.minor_version = 1;
    else if (version == "HTTP/1.0")
        request_.minor_version = 0;
    else if (version.starts_with("HTTP/"))
        return refuse(505, "this server speaks HTTP/1.1 and HTTP/1.0");
    else
        return refuse(400, "the request line is not METHOD TARGET HTTP/1.1");
    if (!target.starts_with('/') ||
        std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7e; }))
        return refuse(400, "the request's target must be a path from '/', in ASCII");
    request_.method = std::string(method);
    request_.target = std::string(target);
    const std::size_t question = target.find('?');
    // The '?' is found before decoding, so an encoded %3F stays in the path, and '+' stays a plus.
    // The query is kept raw because param() must split it before decoding.
    const std::optional<std::string> path = percent_decoded(target.substr(0, question), false);
    if (!path)
        return refuse(400, "the request's path has a '%' that is not followed by two hex digits");
    request_.path = *path;
    request_.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return refuse(400, "a header line is not NAME: VALUE");
        request_.headers.push_back(
            {ascii_lower(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1), blanks))});
    }

    // What the headers say about the message.
    std::optional<std::uint64_t> length;
    std::size_t hosts = 0, encodings = 0;
    for (const http_header_t& h : request_.headers) {
        if (h.name == "host") {
            ++hosts;
        } else if (h.name == "content-length") {
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
            // from_chars takes no sign or blank here, and end must reach the value's end, so "-1",
            // "5x" and "5, 5" fail, as does a number past 64 bits. A repeated header passes only
            // with the same number.
            if (h.value.empty() || ec != std::errc() || end != h.value.data() + h.value.size() || (length && *length != n))
                return refuse(400, "the request's Content-Length is not one number");
            length = n;
        } else if (h.name == "transfer-encoding") {
            ++encodings;
            if (ascii_lower(h.value) != "chunked")
                return refuse(501, "a request body may come chunked, or with a length, and in no other coding");
        } else if (h.name == "connection") {
            if (list_has(h.value, "close"))
                request_.keep_alive = false;
        } else if (h.name == "expect") {
            if (ascii_lower(h.value) != "100-continue")
                return refuse(417, "the only expectation this server meets is 100-continue");
            request_.expects_continue = true;
        }
    }
    if (request_.minor_version == 0)
        request_.keep_alive = false;
    if (hosts > 1)
        return refuse(400, "the request has more than one Host header");
    // With both framings given, two readers could disagree on where the body ends and the next
    // request starts. HTTP/1.0 has no chunked coding.
    if (encodings > 1 || (encodings && (length || request_.minor_version == 0)))
        return refuse(400, "a request body comes either chunked or with a Content-Length, once");
    // Refused from the header alone, before any of the body is read. A chunked body announces no
    // total, so take_chunked checks at each chunk's size.
    if (length && *length > limits_.max_body)
        return refuse(413, "a request body is at most " + number(limits_.max_body) + " bytes");
    request_.chunked = encodings != 0;
    remaining_ = length.value_or(0);
    state_ = state_t::head_done;
    return step_t::head;
}

void request_reader_t::body_wanted()
{
    if (state_ != state_t::head_done)
        return;
    // With neither chunks nor a length above zero there is no body, and the next take() returns
    // complete even on empty input.
    if (request_.chunked)
        state_ = state_t::chunk_size;
    else
        state_ = remaining_ != 0 ? state_t::length_body : state_t::complete;
}

bool request_reader_t::take_line(std::string& in, std::size_t limit, bool& over_limit)
{
    // Parts of a line gather in line_ over several calls. False with over_limit unset means that
    // more input is needed.
    const std::size_t eol = in.find('\n');
    const std::size_t part = eol == std::string::npos ? in.size() : eol;
    // limit + 1: room for the '\r' of the line end.
    if (line_.size() + part > limit + 1) {
        over_limit = true;
        return false;
    }
    line_.append(in, 0, part);
    in.erase(0, eol == std::string::npos ? part : part + 1);
    if (eol == std::string::npos)
        return false;
    if (line_.ends_with('\r'))
        line_.pop_back();
    return true;
}

request_reader_t::step_t request_reader_t::take_chunked(std::string& in)
{
    std::string& body = request_.body;
    while (!in.empty()) {
        bool over = false;
        switch (state_) {
        case state_t::chunk_size: {
            if (!take_line(in, limits_.max_line, over))
                return over ? refuse(400, "a chunk's size line is too long") : step_t::more;
            // What follows a ';' is ignored: 1A;x=y leaves 1A, read as hex, 26.
            const std::string_view size_text = trimmed(std::string_view(line_).substr(0, line_.find(';')), blanks);
            std::uint64_t size = 0;
            const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
            if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size())
                return refuse(400, "a chunk's size is not a hex number");
            // size_text points into line_, so this must wait until the size is parsed. Without it
            // take_line would append the next line to this one.
            line_.clear();
            // body never exceeds max_body, so the subtraction cannot wrap, while a sum with a huge
            // size could. With a limit of 1000 and 900 bytes held, size 64 (100) fits and 65 (101)
            // is refused.
            if (size > limits_.max_body - body.size())
                return refuse(413, "a request body is at most " + number(limits_.max_body) + " bytes");
            remaining_ = size;
            lines_ = 0;
            state_ = size == 0 ? state_t::trailer : state_t::chunk_data;
            break;
        }
        case state_t::chunk_data: {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(in.size(), remaining_));
            body.append(in, 0, n);
            in.erase(0, n);
            remaining_ -= n;
            if (remaining_ == 0)
                state_ = state_t::chunk_data_end;
            break;
        }
        case state_t::chunk_data_end:
            if (!take_line(in, 0, over))
                return over ? refuse(400, "a chunk does not end where its size says") : step_t::more;
            state_ = state_t::chunk_size;
            break;
        case state_t::trailer:
            if (!take_line(in, limits_.max_line, over))
                return over ? refuse(431, "a trailer line is longer than " + number(limits_.max_line) + " bytes")
                            : step_t::more;
            // The empty line ends the message; trailer lines before it are counted and dropped,
            // not added to the headers.
            if (line_.empty()) {
                state_ = state_t::complete;
                return step_t::complete;
            }
            line_.clear();
            if (++lines_ > limits_.max_header_lines)
                return refuse(431, "the request's trailer has more than " + number(limits_.max_header_lines) + " lines");
            break;
        default:
            return take(in);
        }
    }
    return step_t::more;
}

void request_reader_t::next()
{
    // The caller's buffer is not touched, so a request that arrived behind the last one is read
    // next. Pointers that header() gave into the old request end here.
    state_ = state_t::head;
    head_.clear();
    line_.clear();
    line_start_ = 0;
    lines_ = 0;
    remaining_ = 0;
    request_ = http_request_t{};
    refusal_ = {};
}

} // namespace kg_web

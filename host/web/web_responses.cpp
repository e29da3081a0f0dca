/*
 * Builds replies from JSON or HTML and keeps no state between calls: json_error goes through
 * json_response, and that through json_text, so both serialize text alike.
 */
#include "host/web/web_responses.h"

#include "host/text/terminal_text.h"

namespace kg_web {
namespace {

// How much of a request a reply repeats, at most, before it is escaped.
constexpr std::size_t max_echo = 120;

} // namespace

std::string json_text(const nlohmann::json& value)
{
    // An indent of -1 keeps the text on one line; the default error handler would throw on invalid
    // UTF-8 instead of replacing it.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

http_response_t json_response(int status, const nlohmann::json& body)
{
    http_response_t response;
    response.status = status;
    response.content_type = "application/json";
    response.body = json_text(body);
    return response;
}

http_response_t json_error(int status, const std::string& reason) noexcept
{
    try {
        return json_response(status, {{"error", reason}});
    } catch (...) {
        // Building the JSON can throw, which would terminate the program in a noexcept function,
        // so the fallback keeps just the status and allocates no body text.
        http_response_t response;
        response.status = status;
        return response;
    }
}

http_response_t page_response(std::string_view html)
{
    http_response_t response;
    response.headers = {{"Content-Security-Policy",
                         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                         "connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
                         "frame-ancestors 'none'"},
                        {"Referrer-Policy", "no-referrer"},
                        {"X-Frame-Options", "DENY"}};
    response.content_type = "text/html; charset=utf-8";
    response.body = html;
    return response;
}

std::vector<http_header_t> reply_headers()
{
    return {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
}

std::string echo(std::string_view text)
{
    const bool cut = text.size() > max_echo;
    // Cutting before escaping never splits an escape sequence: 121 bytes become the first 120,
    // escaped, plus "...", so the result can exceed 123 bytes.
    return kg_text::escaped(text.substr(0, max_echo)) + (cut ? "..." : "");
}

} // namespace kg_web

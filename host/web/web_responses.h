// The responses that the web servers (play's page, web_server.h, and serve's, serve_http.h)
// make alike: a JSON body, a JSON error, a page with its security headers, the headers every
// reply carries, and what a reply repeats of a request.
//
// Pure functions, [any thread] (the servers' listening and request threads); they allocate.
#pragma once

#include "host/web/http_message.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kg_web {

// Returns: the JSON text of value; text that is not UTF-8 (a file name, say) gets U+FFFD.
std::string json_text(const nlohmann::json& value);

// Returns: a response of status with body as its JSON.
http_response_t json_response(int status, const nlohmann::json& body);

// Returns: a response of status with the JSON {"error": reason}; without a body when that
// cannot be made (no memory). Never throws: it is what a server's error_response returns
// (http_service_t).
http_response_t json_error(int status, const std::string& reason) noexcept;

// Returns: a 200 carrying html, a page of the server's own, that no other site may frame,
// that runs only its own inline scripts and styles, talks only to its server and sends no
// referrer.
http_response_t page_response(std::string_view html);

// Returns: the headers that every reply of a server carries (http_server_options_t's
// default_headers): no guessing of a body's type, nothing cached.
std::vector<http_header_t> reply_headers();

// Returns: what a reply repeats of a request (a method, a path, a Host): valid UTF-8, every
// other byte escaped (kg_text::escaped), cut after 120 bytes with "...".
std::string echo(std::string_view text);

} // namespace kg_web

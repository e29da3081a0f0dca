/*
 * Matches a request to a route by path first and method second, and turns a failed search into a
 * 404 or 405.
 */
#include "host/web/web_routes.h"

#include "host/web/web_responses.h"

namespace kg_web {

bool route_path_matches(std::string_view route, std::string_view path, std::string_view& id)
{
    id = {};
    // "/" is excluded so that it matches only itself.
    const bool prefix = route.size() > 1 && route.back() == '/';
    if (!prefix)
        return path == route;
    // For route "/a/", path "/a/b" gives id "b", while "/a/" and "/a/b/c" do not match.
    if (!path.starts_with(route) || path.size() == route.size() || path.find('/', route.size()) != std::string_view::npos)
        return false;
    id = path.substr(route.size());
    return true;
}

bool route_method_takes(std::string_view route, std::string_view request)
{
    return request == route || (request == "HEAD" && route == "GET");
}

http_response_t route_refusal(const http_request_t& request, const std::string& allowed)
{
    // find_route adds a method for each route whose path matched, so empty means none did.
    if (allowed.empty())
        return json_error(404, "no " + echo(request.method) + " " + echo(request.path) + " here");
    http_response_t refusal =
        json_error(405, echo(request.path) + " takes " + allowed + ", not " + echo(request.method));
    refusal.headers.push_back({"Allow", allowed});
    return refusal;
}

} // namespace kg_web

// The routing of the web servers' requests: a table of routes, each a method and a path (or a
// prefix of paths, whose last segment is an id), and the 404 or 405 for a request that no
// route answers.
//
// A server keeps its table as an array of its own route type, one with the members
// `const char* method` and `const char* path` beside its handler, and finds a request's route
// with find_route. Pure functions, [any thread] (the servers' request threads); they allocate
// only for a refusal.
#pragma once

#include "host/web/http_message.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kg_web {

// Returns: whether route, a route's path, matches path: they are equal, or route is a prefix
// (it ends in '/' and is not "/") and path is route and one more segment, not empty and
// without '/', which is then in id (a view into path).
bool route_path_matches(std::string_view route, std::string_view path, std::string_view& id);

// Returns: whether a route of method route takes a request of method request: the same
// method, or HEAD for GET.
bool route_method_takes(std::string_view route, std::string_view request);

// Returns: the refusal of request by a table that has no route for it: allowed, the methods
// that the routes of its path take (", " between), empty: 404; otherwise 405, naming them in
// the error and in Allow. What it repeats of the request is escaped (echo, web_responses.h).
http_response_t route_refusal(const http_request_t& request, const std::string& allowed);

// Returns: the first route of table that takes request, with id set to the rest of the path
// when the route is a prefix (empty otherwise); nullptr when none does, with refusal set to
// route_refusal's.
template <class Route, std::size_t N>
const Route* find_route(const Route (&table)[N], const http_request_t& request, std::string_view& id,
                        http_response_t& refusal)
{
    std::string allowed;
    for (const Route& route : table) {
        if (!route_path_matches(route.path, request.path, id))
            continue;
        if (route_method_takes(route.method, request.method))
            return &route;
        allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
    }
    refusal = route_refusal(request, allowed);
    return nullptr;
}

} // namespace kg_web

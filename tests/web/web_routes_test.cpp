// The servers' routing: a request finds the route of its method and path (GET's for a HEAD, a
// prefix route's id the path's last segment), or the 404 or 405 that says why none answers.
#include "host/web/web_routes.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

struct route_t {
    const char* method;
    const char* path;
};

const route_t table[] = {
    {"GET", "/"},
    {"GET", "/api/songs"},
    {"POST", "/api/songs"},
    {"PATCH", "/api/songs/"},
    {"DELETE", "/api/songs/"},
};

// A request, and the route it finds (its index in table, and the id) or the refusal.
struct route_case_t {
    const char* label;
    const char* method;
    const char* path;
    int route;         // -1: none, refused
    const char* id;    // found: the id the route is given
    int status;        // refused: 404 or 405
    const char* allow; // refused: the Allow header, "" for none
    const char* error; // refused: the error
};

TEST(web_routes, a_request_finds_its_route_or_the_refusal_that_says_why)
{
    const route_case_t cases[] = {
        {"the page", "GET", "/", 0, "", 0, "", ""},
        {"HEAD as GET", "HEAD", "/api/songs", 1, "", 0, "", ""},
        {"the second method of a path", "POST", "/api/songs", 2, "", 0, "", ""},
        {"a prefix's id", "PATCH", "/api/songs/a.mid", 3, "a.mid", 0, "", ""},
        {"the second method of a prefix", "DELETE", "/api/songs/a.mid", 4, "a.mid", 0, "", ""},
        {"no such path", "GET", "/nothing", -1, "", 404, "", "no GET /nothing here"},
        {"'/' is no prefix", "GET", "/x", -1, "", 404, "", "no GET /x here"},
        {"a prefix without an id", "PATCH", "/api/songs/", -1, "", 404, "", "no PATCH /api/songs/ here"},
        {"an id with a '/'", "DELETE", "/api/songs/../library.json", -1, "", 404, "",
         "no DELETE /api/songs/../library.json here"},
        {"a method the path does not take", "PUT", "/api/songs", -1, "", 405, "GET, POST",
         "/api/songs takes GET, POST, not PUT"},
        {"HEAD where no GET is", "HEAD", "/api/songs/a.mid", -1, "", 405, "PATCH, DELETE",
         "/api/songs/a.mid takes PATCH, DELETE, not HEAD"},
        {"what is repeated escaped", "G\x1b[2J", "/\xff", -1, "", 404, "", "no G\\x1b[2J /\\xff here"},
    };
    for (const route_case_t& c : cases) {
        SCOPED_TRACE(c.label);
        kg_web::http_request_t request;
        request.method = c.method;
        request.path = c.path;
        std::string_view id = "stale";
        kg_web::http_response_t refusal;
        const route_t* route = kg_web::find_route(table, request, id, refusal);
        if (c.route >= 0) {
            EXPECT_EQ(route, &table[c.route]);
            EXPECT_EQ(id, c.id);
            continue;
        }
        ASSERT_EQ(route, nullptr);
        EXPECT_EQ(refusal.status, c.status);
        EXPECT_EQ(nlohmann::json::parse(refusal.body).at("error"), c.error);
        std::string allow;
        for (const kg_web::http_header_t& header : refusal.headers)
            if (header.name == "Allow")
                allow = header.value;
        EXPECT_EQ(allow, c.allow);
    }
}

} // namespace

// What the web page steers of a practice: its status and the panel's commands.
//
// kg_web::practice_backend_t is the web server's way into a practice run (`keyglow-host practice
// ... --web`), beside web_backend_t's set-up: GET /api/practice answers with status(), POST
// /api/practice hands its JSON document to command(), and the event stream sends status() as
// "practice" whenever it changes. The server passes the documents through and knows nothing of
// what they hold; the practice binds it to its engine's commands (host/practice/practice_page.h),
// the tests to a double. A run that is not a practice has none, and the server then answers
// /api/practice with 404.
//
// Thread: every member is called from the server's request and stream threads, several at a
// time; an implementation serialises what needs it. None is ever called on the fast thread,
// and none waits for it.
#pragma once

#include "host/web/web_backend.h"

#include <nlohmann/json.hpp>

namespace kg_web {

// Contract: see the file's comment. Not copyable.
// Thread: [server thread], any number at once.
class practice_backend_t {
public:
    practice_backend_t() = default;
    virtual ~practice_backend_t() = default;
    practice_backend_t(const practice_backend_t&) = delete;
    practice_backend_t& operator=(const practice_backend_t&) = delete;

    // Returns: where the practice is and how it is set, as a JSON object. Cheap enough to be
    // asked several times a second by every event stream.
    virtual nlohmann::json status() = 0;

    // Effects: carries out command, a JSON object (the server has checked that much), or
    // nothing. Returns: 200 with {"done": ...}; 400 with {"error": ...} for a command that is
    // wrong in itself; 409 with {"error": ...} for one the practice cannot carry out now (it has
    // ended; it cannot change that while it runs); 503 when its commands are queued full.
    virtual web_reply_t command(const nlohmann::json& command) = 0;
};

} // namespace kg_web

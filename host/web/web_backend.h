// What the web server serves and changes: the lighting set-up of a run, its palette, and the
// file the set-up is saved to.
//
// kg_web::web_backend_t is the web server's only way into the rest of the program. The server
// passes JSON documents through it and knows nothing of what they hold; the program binds it to
// its set-up model and its running agent, and the tests to a double. Documents are JSON text
// (nlohmann::json values), so that a backend is free in how it models them.
//
// Thread: every member is called from the server's request threads, several at a time; an
// implementation serialises what needs it. None is ever called on the fast thread, and none
// may wait for it for longer than a setter of the agent does (kuw::tsd_fastcall).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kg_web {

// The answer of a change: an HTTP status and a JSON document.
struct web_reply_t {
    int status = 200;      // 200: done; 400: a bad document, nothing changed; 409, 500: see put/save
    nlohmann::json body;   // the new set-up (200), or {"error": ..., "field": ..., "reason": ...}
};

// Contract: see the file's comment. Not copyable.
// Thread: [server thread], any number at once.
class web_backend_t {
public:
    web_backend_t() = default;
    virtual ~web_backend_t() = default;
    web_backend_t(const web_backend_t&) = delete;
    web_backend_t& operator=(const web_backend_t&) = delete;

    // Returns: the whole set-up, as PUT /api/setup takes it.
    virtual nlohmann::json setup() = 0;

    // Effects: applies patch, a partial set-up (only the members it has change), to the set-up,
    // to the running agent and to the outputs: the whole document or, when any part of it is
    // wrong, nothing. Returns: 200 with the whole new set-up; 400 with an error document:
    // "field" the first wrong field as a dotted path ("channels.10", "keyboard.transpose"),
    // "reason" what it accepts ("must be a number from -127 to 127, not 300"), "error" both.
    virtual web_reply_t put_setup(const nlohmann::json& patch) = 0;

    // Returns: the palette: the colour of each colour code the page offers.
    virtual nlohmann::json palette() = 0;

    // Effects: writes the set-up to the set-up file of the run (the one named by --config), and
    // only there. Returns: 200 with {"saved": PATH}; 409 with an error when the run has no
    // set-up file; 500 with an error when the write failed (the file is then as it was).
    virtual web_reply_t save() = 0;
};

} // namespace kg_web

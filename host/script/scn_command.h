// One command of a scenario, as the parser hands it to the runner.
//
// A kg_script::command_t is the checked form of one scenario line: which command it is and
// its arguments, every number already in range, every NAME already valid, every HEX byte
// already decoded. It holds no view of the line it came from. What a command means for the host is the runner's (scn_runner.h); which
// arguments each command takes is the parser's (scn_parser.h).
//
// Thread: plain values, copied freely; [any thread].
#pragma once

#include "host/agent/agent_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kg_script {

enum class command_kind_t {
    agent,
    destroy,
    open,
    close,
    rootclose,
    start,
    data, // `midi` is `data` on signal 1
    reset,
    end,
    tick,
    setter, // one of the agent's settings (agent_settings.h)
};

// What a `data` (or `midi`) line writes.
enum class payload_kind_t {
    blob, // bytes (possibly none: `empty`)
    none, // a datum that holds no value
    real, // a number that is not a blob
};

// A plain record; only the fields of its kind are meaningful.
struct command_t {
    command_kind_t kind = command_kind_t::agent;
    std::string_view word;      // the command word, for messages (static storage: the parser's)
    std::string name;           // NAME: open, close, start, data, reset, end
    std::uint32_t keys = 0;     // agent
    std::uint32_t seq = 0;      // start
    bool has_time = false;      // start: whether TIME was given
    std::uint64_t time = 0;     // start, data, reset, end, tick
    unsigned signal = 0;        // data (1 for midi), reset
    payload_kind_t payload = payload_kind_t::blob;
    std::vector<unsigned char> bytes; // data: the blob's bytes
    double real = 0;            // data: the number of `float X`
    kg_agent::setting_id_t setting = kg_agent::setting_id_t::transpose; // setter
    kg_agent::setting_args_t args = {}; // setter: in the setting's order (agent_settings.h)

    // Effects: makes this the default command again, its strings and bytes empty but keeping
    // their memory, for a parser that reuses one command for line after line.
    void clear() noexcept
    {
        kind = command_kind_t::agent;
        word = {};
        name.clear();
        keys = 0;
        seq = 0;
        has_time = false;
        time = 0;
        signal = 0;
        payload = payload_kind_t::blob;
        bytes.clear();
        real = 0;
        setting = kg_agent::setting_id_t::transpose;
        args = {};
    }
};

} // namespace kg_script

// The fuzz target of the ways into the set-up model on arbitrary text: a set-up file's TOML
// (first byte even) or a web page's JSON patch (first byte odd), the rest of the input being
// the text.
//
// Every input must either be applied or be refused with kg_setup::setup_error, and a refused
// one must leave the model as it was; any other exception, a crash, a leak, a hang or a
// sanitizer report is a finding. A model that an input gives must come back unchanged from its
// own TOML and its own JSON; a set-up file edited in place to another set-up (one that differs
// from the default in every field) must read as that set-up, and edited back, as its own.
#include "fuzz/fuzz_inputs.h"
#include "host/setup/setup_document.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_toml.h"
#include "host/setup/setup_toml_edit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kgfuzz {
namespace {

// A set-up that differs from the default in every field.
const kg_setup::setup_t& everything_changed()
{
    static const kg_setup::setup_t setup = [] {
        kg_setup::setup_t s;
        kg_setup::apply_json_patch(s, R"({
            "keyboard": {"keys": 76, "lowest": "E1", "transpose": -3, "enable": false, "sustain": true,
                         "notes": {"2": "C#2", "70": 100}},
            "channels": {"1": "#abcdef", "2": "purple", "3": 40, "10": "pink", "16": "off"},
            "scale": {"C#4": "gold", "60": "#abcdef", "D4": 7}, "direct_keys": {"1": "white", "76": 200},
            "sources": {"midi": {"priority": 3, "disabled": ["red", 30]}, "scale": {"priority": 1},
                        "keys": {"priority": 4, "disabled": [4]}},
            "palette": {"3": "#010203/9", "30": "#0a0b0c", "250": "#ffffff/1"},
            "leds": {"outputs": ["sacn://multicast/2", "ddp://127.0.0.1"], "out_channel": 5, "count": 300,
                     "per_key": 1.6, "offset": 4, "reverse": true, "brightness": 20, "fps": 30, "fade": 10}})");
        return s;
    }();
    return setup;
}

// Returns: empty when text, edited in place to another set-up and back, reads as each in turn.
std::string edit_in_place(std::string_view text, const kg_setup::setup_t& own)
{
    try {
        const std::string there = kg_setup::edited_toml(text, "fuzz.toml", everything_changed());
        kg_setup::setup_t read;
        kg_setup::apply_document(read, kg_setup::parse_toml(there, "fuzz.toml"), "fuzz.toml", {"play", "live"});
        if (!(read == everything_changed()))
            return "a file edited in place does not read as the set-up written into it";
        const std::string back = kg_setup::edited_toml(there, "fuzz.toml", own);
        read = {};
        kg_setup::apply_document(read, kg_setup::parse_toml(back, "fuzz.toml"), "fuzz.toml", {"play", "live"});
        if (!(read == own))
            return "a file edited in place and back does not read as it did";
    } catch (const kg_setup::setup_error& e) {
        return std::string("a set-up file cannot be edited in place: ") + e.what();
    }
    return {};
}

} // namespace

result_t setup_input(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    const bool json = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const kg_setup::setup_t defaults;
    kg_setup::setup_t setup;
    try {
        if (json)
            kg_setup::apply_json_patch(setup, text);
        else
            kg_setup::apply_document(setup, kg_setup::parse_toml(text, "fuzz.toml"), "fuzz.toml", {"play", "live"});
    } catch (const kg_setup::setup_error&) {
        if (!(setup == defaults))
            return {0, "a refused input changed the model"};
        return {};
    }
    try {
        kg_setup::setup_t from_toml;
        kg_setup::apply_document(from_toml, kg_setup::parse_toml(kg_setup::to_toml(setup), "again.toml"));
        if (!(from_toml == setup))
            return {0, "the model does not come back from its own TOML"};
        kg_setup::setup_t from_json;
        kg_setup::apply_json_patch(from_json, kg_setup::to_json(setup).dump());
        if (kg_setup::to_json(from_json) != kg_setup::to_json(setup))
            return {0, "the model does not come back from its own JSON"};
    } catch (const kg_setup::setup_error& e) {
        return {0, std::string("a model's own document is refused: ") + e.what()};
    }
    if (!json)
        return {0, edit_in_place(text, setup)};
    return {};
}

} // namespace kgfuzz

// The set-up model as JSON, for a web page that shows and edits it while the music plays.
//
// to_json gives the whole model in the document schema of setup_document.h, every field
// present: colours as codes, notes and keys as numbers, the palette as the colour of every code
// 1 to 16 and of every other code the set-up uses or colours, as "#rrggbb/VELOCITY". For
// example (shortened):
//
//   {"keyboard": {"keys": 88, "lowest": 21, "transpose": 0, "enable": true, "sustain": false,
//                 "notes": {}},
//    "channels": {"1": 1, ..., "10": 0, ..., "16": 16},
//    "scale": {"60": 4}, "direct_keys": {},
//    "sources": {"midi": {"priority": 1, "disabled": []}, "scale": {...}, "keys": {...}},
//    "palette": {"1": "#ff0000/1", ..., "16": "#ff80c0/16"},
//    "leds": {"outputs": [], "out_channel": 1, "count": 0, "per_key": 1.0, "offset": 0,
//             "reverse": false, "brightness": 100, "fps": 60, "fade": 0}}
//
// apply_json_patch takes a partial document of the same schema ({"channels": {"3": "red"}},
// {"keyboard": {"transpose": -2}}, {"scale": {"C4": null}}), with colours also by name or
// #RRGGBB and notes also by name, and applies it whole or not at all (setup_document.h).
// Set-up code: [any thread], on a setup_t that no other thread uses meanwhile.
#pragma once

#include "host/setup/setup.h"
#include "host/setup/setup_error.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace kg_setup {

// Returns: the whole model as a JSON object (see the file's comment).
nlohmann::json to_json(const setup_t& setup);

// Effects: applies the JSON document json_text (an object) to setup, whole or not at all.
// Throws setup_error: for text that is not JSON, or not an object, with field "" and the
// parser's reason; otherwise naming the first bad field and its accepted range.
void apply_json_patch(setup_t& setup, std::string_view json_text);

// Effects: as apply_json_patch, for a document already parsed (an object). Throws setup_error.
void apply_json_patch_value(setup_t& setup, const nlohmann::json& patch);

} // namespace kg_setup

// The set-up as a document: the one schema that set-up files (TOML), the web page's JSON and
// the command line all write the model through.
//
// A document is a tree of values (doc_value_t): tables of named members, arrays, strings,
// integers, real numbers and booleans, each with the line it came from (files only). Its
// fields, every one optional; a table or a map given in part changes only what it names:
//
//   keyboard.keys        1 to 65536 (default 88)
//   keyboard.lowest      NOTE: the MIDI note of key 1 (default A0 = 21)
//   keyboard.transpose   -127 to 127 semitones (default 0)
//   keyboard.enable      boolean: the master enable (default true)
//   keyboard.sustain     boolean: the sustain pedal holds keys lit (default false)
//   keyboard.notes.KEY   NOTE: the note of key KEY (1 to keys), instead of lowest + KEY - 1
//   channels.CH          COLOUR of MIDI channel CH, 1 to 16 (default: channel n code n, 10 off)
//   scale.NOTE           COLOUR of a direct note (NOTE as a name or number)
//   direct_keys.KEY      COLOUR of direct key KEY (1 to keys)
//   sources.S.priority   1 to 4 for source S (midi 1, scale 2, keys 3): the smallest wins; 4 hides
//   sources.S.disabled   array of COLOURs that source S never shows (default none)
//   palette.CODE         "#RRGGBB" or "#RRGGBB/VELOCITY" (velocity 1 to 127) for code 1 to 255
//   leds.outputs         array of up to 16 output targets: ddp://HOST[:PORT],
//                        sacn://HOST[:PORT][/UNIVERSE], adalight:DEVICE[@BAUD], midi:PORT,
//                        spi:DEVICE[@HZ]
//   leds.out_channel     1 to 16: the MIDI channel of midi: outputs (default 1)
//   leds.count           1 to 1048576 LEDs of a strip; 0: the LEDs up to the last key's (default)
//   leds.per_key         LEDs a key, 0.01 to 64 (default 1)
//   leds.offset          0 to 1048575: the LED where key 1 begins (default 0)
//   leds.reverse         boolean: the strip runs from the top key down (default false)
//   leds.brightness      0 to 100 percent (default 100)
//   leds.fps             1 to 1000 frames a second an output sends at most (default 60)
//   leds.fade            0 to 60000 ms over which a key that goes dark fades out (default 0)
//   leds.gamma           0.5 to 4: the strips' gamma correction after the brightness (default 1,
//                        none; gamma_table.h)
//   leds.strip           the chips of spi: strips: "ws2812" (default), "sk6812", "sk6812-rgbw",
//                        "apa102" or "sk9822" (spi_strip.h)
//   leds.color_order     their colours' order on the wire, "GRB" or "GRBW" (default "": the
//                        chips' own)
//
// NOTE is a MIDI note number 0 to 127 or a name (note_name.h: C4 = 60). COLOUR is a colour code
// 0 to 255, a colour name, "#RRGGBB" or "off" (colour_names.h); a colour given by name or RGB
// becomes a code of the palette, so the palette table is applied before every colour of the
// same document. In the maps (keyboard.notes, scale, direct_keys, palette) a JSON null removes
// an entry (a key back to its place in the layout, a direct note or key off, a code back to
// its default colour); so does the colour "off" in scale and direct_keys.
//
// apply_document applies a whole document: first it checks every field and resolves every
// colour on a copy, then replaces the model, so a document with a bad field changes nothing;
// the error (setup_error.h) names the first bad field, its line and its accepted range. From
// the command line, a single field is given as text (doc_value_t::text): numbers, booleans and
// notes are then read from the text too. Set-up code: [any thread], throws.
#pragma once

#include "host/setup/setup.h"
#include "host/setup/setup_error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kg_setup {

// Documents nest four levels at most (sources.midi.disabled.0); a value nested deeper than
// this is no set-up, and the readers of files and JSON refuse it before they build it.
inline constexpr unsigned max_document_depth = 16;

struct doc_value_t {
    enum class kind_t { null, boolean, integer, real, string, array, table };

    kind_t kind = kind_t::null;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string string;                                  // a string's text
    std::vector<doc_value_t> items;                      // an array's items
    std::vector<std::pair<std::string, doc_value_t>> members; // a table's members, in order
    unsigned line = 0;       // the line of a file it came from; 0: not from a file
    bool from_text = false;  // a command-line string: numbers and booleans may be read from it

    static doc_value_t text(std::string_view text);
    // Returns: an array of texts, each as text() makes it (a repeated option's values).
    static doc_value_t texts(const std::vector<std::string>& texts);
    static doc_value_t table(std::vector<std::pair<std::string, doc_value_t>> members = {});

    // Returns: the member name of a table, or nullptr.
    const doc_value_t* member(std::string_view name) const;
};

// Effects: applies document (a table) to setup, whole or not at all (see the file's comment).
// Top-level tables named in skip are left alone (the caller's own, such as a file's [play]).
// Throws setup_error naming the first bad field (and file, for a document from one).
void apply_document(setup_t& setup, const doc_value_t& document, std::string_view file = {},
                    const std::vector<std::string>& skip = {});

// Effects: applies one field, path the dotted path of the file's comment ("keyboard.keys",
// "channels.3"), as apply_document would. Throws setup_error.
void apply_field(setup_t& setup, std::string_view path, const doc_value_t& value);

// Returns: the value's text as an error message shows it: 'abc' for command-line text,
// "abc" for a document's string, 12, 1.5, true, an array or a table.
std::string shown(const doc_value_t& value);

} // namespace kg_setup

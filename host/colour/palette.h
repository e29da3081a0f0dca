// The palette: the RGB colour of each of the agent's colour codes, shared by every sink.
//
// The agent lights keys with colour codes (one byte a key, 0 = unlit); the consumer side turns
// them into colours through one kg_colour::palette_t, so that the terminal view, the piano-roll
// SVG and every LED output show a code in the same colour. The default palette gives codes 1
// to 16 sixteen colours a player tells apart at a glance (one for each MIDI channel; every two
// differ by at least 12 in CIEDE2000, and codes 1 to 3 by at least 20 from every other), and
// codes 17 to 255 the same sixteen over again: code c the colour of code ((c - 1) mod 16) + 1.
// Code 0 is off (black). For key lights over MIDI, a code also has a note velocity: by default
// the code itself, clamped to 1 to 127 (0 for code 0, which sends a note off).
//
// palette_t is plain data; the set-up model colours codes otherwise (host/setup/colour_names.h,
// palette_of). Pure functions, [any thread].
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kg_colour {

struct rgb_t {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const rgb_t&, const rgb_t&) = default;
};

// The codes that have a colour of their own in the default palette: 1 to 16.
inline constexpr unsigned distinct_colours = 16;

struct palette_t {
    std::array<rgb_t, 256> colour{};     // by code; code 0 is off
    std::array<uint8_t, 256> velocity{}; // by code, 1 to 127; code 0: 0 (a note off)
};

// What a colour code stands for in a run, for the legends of the views: e.g. {1, "ch 1 Piano"},
// {4, "ch 4, scale"}; code 0 for what stays dark, {0, "ch 10 Drums"}.
struct legend_entry_t {
    unsigned code = 0;
    std::string label;
    friend bool operator==(const legend_entry_t&, const legend_entry_t&) = default;
};

// A default colour, by name, for the README's table and the tests.
struct named_colour_t {
    const char* name;
    rgb_t colour;
};

// The colours of codes 1 to 16 in the default palette, in code order.
const std::array<named_colour_t, distinct_colours>& default_colours();

// The default palette (see the file's comment).
const palette_t& default_palette();

// Returns: the code whose default colour code shows (code itself for 0 to 16).
unsigned default_colour_code(unsigned code);

// "#rrggbb", lower-case hex.
std::string hex_colour(rgb_t colour);

// The nearest colour of the xterm 256-colour set (its 6x6x6 cube and grey ramp), as its index.
uint8_t xterm256_index(rgb_t colour);

} // namespace kg_colour

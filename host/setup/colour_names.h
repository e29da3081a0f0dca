// Colours as people write them, and the colour codes the agent takes.
//
// A colour is given as a code 0 to 255, as "off" (code 0), as a name, or as "#RRGGBB". A name
// is one of the default palette ("red", "green", "blue", ..., "spring green") or of CSS
// ("purple", "grey", "white", "light sea green"; where both have a name, the palette's colour
// is meant); case, spaces, hyphens and underscores do not matter. A name or an RGB colour goes
// through the set-up's palette: it is the lowest code whose colour it is (the set-up's palette
// entries over the default palette), and when no code has that colour, the lowest code from
// 17 up that the set-up neither uses nor colours becomes that colour in the set-up's palette.
// So "red" is code 1 in the default palette, and "#102030" a new code 17.
//
// colour_text goes the other way, for files that people read: the name or "#rrggbb" that
// resolve_colour maps back to the same code, else the code's number. Set-up code, [any thread].
#pragma once

#include "host/colour/palette.h"
#include "host/setup/setup.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kg_setup {

// The accepted forms, for error messages.
inline constexpr const char* colour_forms = "a colour: a name (red, green, blue, ...), #RRGGBB, off or a code 0 to 255";

// Returns: the RGB colour (0xRRGGBB) that code shows in setup: its palette entry, or the default
// palette's colour; 0 (black) for code 0.
std::uint32_t colour_rgb(const setup_t& setup, unsigned code);

// Returns: the code of colour text in setup, adding a palette entry to setup when the colour
// needs a new code. Throws std::invalid_argument with the reason ("must be a colour: ..., not
// 'text'", or that no code is free) when text is no colour; setup is then unchanged.
unsigned resolve_colour(setup_t& setup, std::string_view text);

// Returns: a text for code (0 to 255) that resolve_colour maps back to code in setup: "off",
// a name, "#rrggbb" or the number.
std::string colour_text(const setup_t& setup, unsigned code);

// Returns: the palette entry of text: "#RRGGBB", "#RRGGBB/VELOCITY" (velocity 1 to 127) or a
// colour name with an optional "/VELOCITY". Throws std::invalid_argument with the reason.
palette_entry_t parse_palette_entry(std::string_view text);

// Returns: entry as parse_palette_entry takes it: "#rrggbb" or "#rrggbb/VELOCITY".
std::string palette_entry_text(const palette_entry_t& entry);

// Returns: the whole palette that setup's frame sinks show: the default palette with setup's
// entries over it.
kg_colour::palette_t palette_of(const setup_t& setup);

// Returns: "#rrggbb" of rgb (0xRRGGBB).
std::string hex_rgb(std::uint32_t rgb);

} // namespace kg_setup

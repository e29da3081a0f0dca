// The fixed palette in which the player's views draw LED colour codes.
//
// Colour codes 1 to palette_size have distinct colours that read well on light and dark
// backgrounds; 0 (unlit) and every other code map to one neutral fallback grey. The SVG piano
// roll and the terminal keyboard view use the same palette, so a code looks the same in both.
// Pure functions, [any thread].
#pragma once

#include <cstdint>
#include <string>

namespace kg_frames {

struct rgb_t {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const rgb_t&, const rgb_t&) = default;
};

inline constexpr unsigned palette_size = 15;
inline constexpr rgb_t fallback_colour{160, 160, 160};

// True for the codes 1 to palette_size.
bool palette_has(unsigned code);

// The colour of a code; fallback_colour for codes the palette does not have.
rgb_t palette_colour(unsigned code);

// "#rrggbb", lower-case hex.
std::string hex_colour(rgb_t colour);

// The nearest colour of the xterm 256-colour set (its 6x6x6 cube and grey ramp), as its index.
uint8_t xterm256_index(rgb_t colour);

} // namespace kg_frames

/*
 * Maps a colour code to a fixed RGB value, and an RGB value to hex text or an xterm 256-colour
 * index. Codes outside the table get the fallback grey before the table is indexed, so any
 * unsigned code is accepted. Nothing here keeps state, so the functions can be called in any
 * order.
 */
#include "host/frames/palette.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kg_frames {
namespace {

constexpr std::array<rgb_t, palette_size> palette{{
    {230, 25, 75},   // 1 red
    {60, 180, 75},   // 2 green
    {67, 99, 216},   // 3 blue
    {255, 225, 25},  // 4 yellow
    {245, 130, 48},  // 5 orange
    {145, 30, 180},  // 6 purple
    {66, 212, 244},  // 7 cyan
    {240, 50, 230},  // 8 magenta
    {191, 239, 69},  // 9 lime
    {250, 190, 212}, // 10 pink
    {70, 153, 144},  // 11 teal
    {220, 190, 255}, // 12 lavender
    {154, 99, 36},   // 13 brown
    {128, 0, 0},     // 14 maroon
    {0, 0, 117},     // 15 navy
}};

int squared_distance(rgb_t a, rgb_t b)
{
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

} // namespace

bool palette_has(unsigned code) { return code >= 1 && code <= palette_size; }

rgb_t palette_colour(unsigned code) { return palette_has(code) ? palette[code - 1] : fallback_colour; }

std::string hex_colour(rgb_t colour)
{
    const char* digits = "0123456789abcdef";
    std::string text = "#";
    for (uint8_t c : {colour.r, colour.g, colour.b}) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

uint8_t xterm256_index(rgb_t colour)
{
    // Cube levels of indices 16 to 231, and the 24 greys 232 to 255 (8, 18, ..., 238).
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    auto nearest_level = [&](int v) {
        int best = 0;
        // The strict comparison below leaves a tie at the darker level.
        for (int i = 1; i < 6; ++i)
            if (std::abs(levels[i] - v) < std::abs(levels[best] - v))
                best = i;
        return best;
    };
    const int r = nearest_level(colour.r), g = nearest_level(colour.g), b = nearest_level(colour.b);
    const rgb_t cube{uint8_t(levels[r]), uint8_t(levels[g]), uint8_t(levels[b])};
    // For {230, 25, 75} the levels are 4, 0 and 1 (215, 0, 95), so the index is 16 + 144 + 0 + 1 =
    // 161.
    const int cube_index = 16 + 36 * r + 6 * g + b;

    const int mean = (colour.r + colour.g + colour.b) / 3;
    // Adding 5 rounds to the nearest step, and the clamp keeps it within 0 to 23: a mean of 160
    // gives 157 / 10 = 15, level 158.
    const int grey_step = std::min(23, std::max(0, (mean - 8 + 5) / 10));
    const uint8_t grey_level = uint8_t(8 + 10 * grey_step);
    const rgb_t grey{grey_level, grey_level, grey_level};

    // The cube wins a tie.
    return squared_distance(colour, grey) < squared_distance(colour, cube) ? uint8_t(232 + grey_step)
                                                                           : uint8_t(cube_index);
}

} // namespace kg_frames

#include "host/colour/palette.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace kg_colour {
namespace {

// Sixteen colours that a player tells apart at a glance, on a strip as on a screen: every two
// differ by at least 16 in CIEDE2000 (cyan and spring green, the closest), by 14 once the
// terminal's 256-colour set has rounded them, and by at least 20 from an unlit key (white or
// black). Red, green and blue, on the channels a piece uses first, stand at least 20 from every
// other colour. A name that CSS has too is mostly CSS's colour; green is CSS's lime, spring
// green is paler than CSS's (which is close to green), and violet, azure, brown and lavender
// are more saturated than CSS's, which look alike or white on a strip.
constexpr std::array<named_colour_t, distinct_colours> colours{{
    {"red", {255, 0, 0}},
    {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}},
    {"yellow", {255, 255, 0}},
    {"orange", {255, 165, 0}},
    {"violet", {144, 96, 255}},
    {"cyan", {0, 255, 255}},
    {"magenta", {255, 0, 255}},
    {"teal", {0, 128, 128}},
    {"rose", {255, 0, 128}},
    {"spring green", {128, 240, 192}},
    {"azure", {0, 128, 255}},
    {"peach", {255, 160, 122}},
    {"lavender", {192, 160, 255}},
    {"brown", {160, 80, 0}},
    {"pink", {255, 192, 203}},
}};

palette_t make_default_palette()
{
    palette_t palette;
    for (unsigned code = 1; code < palette.colour.size(); ++code) {
        palette.colour[code] = colours[(code - 1) % distinct_colours].colour;
        palette.velocity[code] = uint8_t(std::min(code, 127u));
    }
    return palette;
}

int squared_distance(rgb_t a, rgb_t b)
{
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

} // namespace

const std::array<named_colour_t, distinct_colours>& default_colours() { return colours; }

const palette_t& default_palette()
{
    static const palette_t palette = make_default_palette();
    return palette;
}

unsigned default_colour_code(unsigned code) { return code == 0 ? 0 : (code - 1) % distinct_colours + 1; }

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
        for (int i = 1; i < 6; ++i)
            if (std::abs(levels[i] - v) < std::abs(levels[best] - v))
                best = i;
        return best;
    };
    const int r = nearest_level(colour.r), g = nearest_level(colour.g), b = nearest_level(colour.b);
    const rgb_t cube{uint8_t(levels[r]), uint8_t(levels[g]), uint8_t(levels[b])};
    const int cube_index = 16 + 36 * r + 6 * g + b;

    const int mean = (colour.r + colour.g + colour.b) / 3;
    const int grey_step = std::min(23, std::max(0, (mean - 8 + 5) / 10));
    const uint8_t grey_level = uint8_t(8 + 10 * grey_step);
    const rgb_t grey{grey_level, grey_level, grey_level};

    return squared_distance(colour, grey) < squared_distance(colour, cube) ? uint8_t(232 + grey_step)
                                                                           : uint8_t(cube_index);
}

} // namespace kg_colour

// The default palette gives codes 1 to 16 distinct saturated colours and repeats them above;
// --color settings change one code's colour and velocity or are refused whole; colours map to
// the xterm 256-colour set.
#include "host/colour/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kg_colour {
namespace {

int distance_squared(rgb_t a, rgb_t b)
{
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

TEST(palette, gives_codes_1_to_16_saturated_colours_far_apart)
{
    const palette_t& palette = default_palette();
    for (unsigned a = 1; a <= distinct_colours; ++a) {
        const rgb_t c = palette.colour[a];
        EXPECT_EQ(c, default_colours()[a - 1].colour);
        const int high = std::max({c.r, c.g, c.b}), low = std::min({c.r, c.g, c.b});
        EXPECT_EQ(high, 255) << "code " << a;
        EXPECT_GE(high - low, 127) << "code " << a;
        for (unsigned b = 1; b < a; ++b)
            EXPECT_GE(distance_squared(c, palette.colour[b]), 60 * 60) << "codes " << b << " and " << a;
    }
}

TEST(palette, repeats_the_sixteen_above_them_and_keeps_code_0_off)
{
    const palette_t& palette = default_palette();
    EXPECT_EQ(palette.colour[0], (rgb_t{0, 0, 0}));
    EXPECT_EQ(palette.velocity[0], 0);
    for (unsigned code = 17; code <= 255; ++code)
        EXPECT_EQ(palette.colour[code], palette.colour[(code - 1) % 16 + 1]) << "code " << code;
    for (const auto& [code, shown] : {std::pair{17u, 1u}, {32u, 16u}, {33u, 1u}, {255u, 15u}})
        EXPECT_EQ(default_colour_code(code), shown);
}

TEST(palette, gives_each_code_its_own_number_as_velocity_up_to_127)
{
    const palette_t& palette = default_palette();
    for (unsigned code = 1; code <= 255; ++code)
        EXPECT_EQ(palette.velocity[code], std::min(code, 127u)) << "code " << code;
}

TEST(palette, writes_colours_as_hex)
{
    EXPECT_EQ(hex_colour({0, 0, 0}), "#000000");
    EXPECT_EQ(hex_colour({255, 16, 171}), "#ff10ab");
}

TEST(palette, maps_colours_to_the_nearest_xterm_index)
{
    const struct {
        rgb_t colour;
        int index;
    } cases[] = {
        {{0, 0, 0}, 16},       {{255, 255, 255}, 231}, {{255, 0, 0}, 196},
        {{95, 135, 175}, 67},  {{128, 128, 128}, 244}, {{8, 8, 8}, 232},
        {{238, 238, 238}, 255}, {{100, 140, 170}, 67},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xterm256_index(c.colour), c.index) << hex_colour(c.colour);
}

} // namespace
} // namespace kg_colour

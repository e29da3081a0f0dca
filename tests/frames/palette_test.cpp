// The palette gives distinct colours to its codes, a fallback to the rest, and maps colours to
// the xterm 256-colour set.
#include "host/frames/palette.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace kg_frames {
namespace {

// Checks the palette's functions against fixed answers. The set of seen colours starts with the
// fallback, so that a code fails both when it repeats an earlier colour and when it gets the
// fallback. Codes 0 and palette_size + 1 test both edges of the range.
TEST(palette, gives_each_code_its_own_colour_and_the_rest_the_fallback)
{
    std::set<std::tuple<int, int, int>> seen{{fallback_colour.r, fallback_colour.g, fallback_colour.b}};
    for (unsigned code = 1; code <= palette_size; ++code) {
        EXPECT_TRUE(palette_has(code));
        const rgb_t c = palette_colour(code);
        EXPECT_TRUE(seen.emplace(c.r, c.g, c.b).second) << "code " << code;
    }
    for (unsigned code : {0u, palette_size + 1, 255u, 100000u}) {
        EXPECT_FALSE(palette_has(code));
        EXPECT_EQ(palette_colour(code), fallback_colour) << "code " << code;
    }
}

TEST(palette, writes_colours_as_hex)
{
    EXPECT_EQ(hex_colour({0, 0, 0}), "#000000");
    EXPECT_EQ(hex_colour({255, 16, 171}), "#ff10ab");
}

TEST(palette, maps_colours_to_the_nearest_xterm_index)
{
    // Cube colours count 16 + 36r + 6g + b in levels, so (95, 135, 175), levels 1, 2 and 3, is 16
    // + 36 + 12 + 3 = 67. Greys start at 232 for 8 and go up by 10: 128 is 232 + 12 = 244.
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
} // namespace kg_frames

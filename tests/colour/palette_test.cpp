// The default palette gives codes 1 to 16 colours that look different and repeats them above;
// --color settings change one code's colour and velocity or are refused whole; colours map to
// the xterm 256-colour set.
#include "host/colour/palette.h"

#include "colour_difference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kg_colour {
namespace {

// The default colours, each with the one nearest to it in CIEDE2000 and how far that is.
struct default_row_t {
    unsigned code;
    const char* name;
    rgb_t colour;
    unsigned nearest;
    double difference;
};

constexpr default_row_t default_rows[distinct_colours] = {
    {1, "red", {255, 0, 0}, 15, 21.2},        {2, "green", {0, 255, 0}, 11, 20.2},
    {3, "blue", {0, 0, 255}, 6, 20.8},        {4, "yellow", {255, 255, 0}, 2, 23.4},
    {5, "orange", {255, 165, 0}, 13, 19.5},   {6, "violet", {144, 96, 255}, 8, 17.2},
    {7, "cyan", {0, 255, 255}, 11, 16.4},     {8, "magenta", {255, 0, 255}, 6, 17.2},
    {9, "teal", {0, 128, 128}, 12, 31.3},     {10, "rose", {255, 0, 128}, 8, 20.0},
    {11, "spring green", {128, 240, 192}, 7, 16.4}, {12, "azure", {0, 128, 255}, 6, 19.5},
    {13, "peach", {255, 160, 122}, 16, 19.1}, {14, "lavender", {192, 160, 255}, 6, 17.9},
    {15, "brown", {160, 80, 0}, 1, 21.2},     {16, "pink", {255, 192, 203}, 13, 19.1},
};

// The colours of the xterm 256-colour set, as the terminal view shows a colour there.
rgb_t xterm256_colour(uint8_t index)
{
    if (index >= 232) {
        const uint8_t grey = uint8_t(8 + 10 * (index - 232));
        return {grey, grey, grey};
    }
    constexpr uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return {levels[i / 36], levels[i / 6 % 6], levels[i % 6]};
}

TEST(palette, gives_codes_1_to_16_colours_that_differ_at_a_glance)
{
    const palette_t& palette = default_palette();
    for (const default_row_t& row : default_rows) {
        SCOPED_TRACE("code " + std::to_string(row.code) + " " + row.name);
        EXPECT_EQ(default_colours()[row.code - 1].name, std::string(row.name));
        EXPECT_EQ(palette.colour[row.code], row.colour);
        unsigned nearest = 0;
        double nearest_difference = 1000;
        for (const default_row_t& other : default_rows) {
            if (other.code == row.code)
                continue;
            const double difference = kg_test::ciede2000(row.colour, other.colour);
            EXPECT_GE(difference, 12) << "and code " << other.code << " " << other.name;
            if (row.code <= 3 || other.code <= 3) { // the channels a piece uses first
                EXPECT_GE(difference, 20) << "and code " << other.code << " " << other.name;
            }
            // As the terminal shows them in 256 colours.
            EXPECT_GE(kg_test::ciede2000(xterm256_colour(xterm256_index(row.colour)),
                                         xterm256_colour(xterm256_index(other.colour))),
                      12)
                << "in 256 colours, and code " << other.code << " " << other.name;
            if (difference < nearest_difference) {
                nearest = other.code;
                nearest_difference = difference;
            }
        }
        EXPECT_EQ(nearest, row.nearest);
        EXPECT_NEAR(nearest_difference, row.difference, 0.05);
        // Unlit keys are white and black.
        EXPECT_GE(kg_test::ciede2000(row.colour, {255, 255, 255}), 20);
        EXPECT_GE(kg_test::ciede2000(row.colour, {0, 0, 0}), 20);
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

// The CIEDE2000 difference against the published test pairs of its implementation notes
// (Sharma, Wu and Dalal, 2005), chosen for the branches they take: the mean hue on either side
// of 0 degrees, hue differences across 180, a neutral colour, lightness at its extremes; and
// sRGB to CIELAB at the white, the black and the primaries.
#include "colour_difference.h"

#include <gtest/gtest.h>

namespace kg_test {
namespace {

TEST(ciede2000, gives_the_published_differences_of_the_reference_pairs)
{
    const struct {
        int pair; // its number in the notes' table
        cielab_t x, y;
        double difference;
    } pairs[] = {
        {1, {50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
        {4, {50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
        {7, {50, 0, 0}, {50, -1, 2}, 2.3669},
        {8, {50, -1, 2}, {50, 0, 0}, 2.3669},
        {10, {50, 2.49, -0.001}, {50, -2.49, 0.001}, 7.1792},
        {11, {50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
        {14, {50, -0.001, 2.49}, {50, 0.001, -2.49}, 4.8045},
        {15, {50, -0.001, 2.49}, {50, 0.0011, -2.49}, 4.7461},
        {17, {50, 2.5, 0}, {73, 25, -18}, 27.1492},
        {19, {50, 2.5, 0}, {56, -27, -3}, 31.9030},
        {25, {60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {29, {22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {31, {90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
        {34, {2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const auto& p : pairs) {
        EXPECT_NEAR(ciede2000(p.x, p.y), p.difference, 0.00005) << "pair " << p.pair;
        EXPECT_NEAR(ciede2000(p.y, p.x), p.difference, 0.00005) << "pair " << p.pair << ", reversed";
    }
    EXPECT_EQ(ciede2000(cielab_t{50, 2.5, 0}, cielab_t{50, 2.5, 0}), 0);
}

TEST(ciede2000, takes_srgb_to_cielab_under_d65)
{
    const struct {
        kg_colour::rgb_t colour;
        cielab_t lab;
    } cases[] = {
        {{255, 255, 255}, {100, 0, 0}},      {{0, 0, 0}, {0, 0, 0}},
        {{255, 0, 0}, {53.24, 80.09, 67.20}}, {{0, 255, 0}, {87.73, -86.18, 83.18}},
        {{0, 0, 255}, {32.30, 79.19, -107.86}}, {{128, 128, 128}, {53.59, 0, 0}},
    };
    for (const auto& c : cases) {
        const cielab_t lab = cielab_of(c.colour);
        EXPECT_NEAR(lab.l, c.lab.l, 0.01) << kg_colour::hex_colour(c.colour);
        EXPECT_NEAR(lab.a, c.lab.a, 0.01) << kg_colour::hex_colour(c.colour);
        EXPECT_NEAR(lab.b, c.lab.b, 0.01) << kg_colour::hex_colour(c.colour);
    }
}

} // namespace
} // namespace kg_test

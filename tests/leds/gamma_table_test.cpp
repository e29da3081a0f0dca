// The gamma tables against values worked out by hand: round(255 * (v / 255)^gamma).
#include "host/leds/gamma_table.h"

#include <gtest/gtest.h>

namespace kg_leds {
namespace {

TEST(gamma_table, maps_each_value_as_worked_out_by_hand)
{
    struct case_t {
        double gamma;
        unsigned in, out;
    };
    // 2.2: (64/255)^2.2 = 0.0478 -> 12.2; (128/255)^2.2 = 0.2195 -> 56.0; 1/255 -> 0.0013.
    // 0.5: sqrt(64/255) = 0.5010 -> 127.8.
    const case_t cases[] = {
        {2.2, 0, 0}, {2.2, 1, 0}, {2.2, 64, 12}, {2.2, 128, 56}, {2.2, 255, 255},
        {0.5, 64, 128}, {0.5, 255, 255}, {2.0, 128, 64},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, so the message has to name the
    // gamma and input. The last case works out as 255 * (128/255)^2 = 64.25, hence 64.
    for (const case_t& c : cases)
        EXPECT_EQ(make_gamma_table(c.gamma)[c.in], c.out) << "gamma " << c.gamma << " of " << c.in;
}

TEST(gamma_table, of_one_leaves_every_value_as_it_is)
{
    const gamma_table_t table = make_gamma_table(1);
    for (unsigned v = 0; v < 256; ++v)
        EXPECT_EQ(table[v], v);
    // Each channel is looked up separately: 255 and 0 stay put at gamma 2 while 128 becomes 64.
    EXPECT_EQ(corrected(make_gamma_table(2), {255, 128, 0}), (kg_colour::rgb_t{255, 64, 0}));
}

} // namespace
} // namespace kg_leds

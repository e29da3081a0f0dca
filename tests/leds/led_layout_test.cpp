// A strip's layout puts key floor((i - offset) / leds_per_key) + 1 on LED i, counting from the
// other end when reversed, leaves LEDs outside the keys off, gives every key an LED at one LED
// a key or more, and lets an LED that spans keys show the first lit one.
#include "host/leds/led_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kg_leds {
namespace {

// The layout's values are, in order, the LED count (0 derives it from the keys), LEDs per key,
// offset and reversal.
struct layout_case_t {
    const char* name;
    led_layout_t layout;
    std::size_t keys;
    std::vector<led_keys_t> leds; // the keys of each LED; {0, 0}: none

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
    // instead of its raw bytes.
    friend void PrintTo(const layout_case_t& c, std::ostream* os) { *os << c.name; }
};

constexpr led_keys_t none{0, 0};
constexpr led_keys_t key(std::uint32_t k) { return {k, 1}; }

// Keys count from 1. At 1.3 LEDs a key, 3 keys need 3.9 LEDs, so 4, and LED 3 shows floor(3 / 1.3)
// + 1 = 3. At 0.4, each LED covers 2.5 keys: LED 0 reaches halfway into key 3 and LED 1 starts
// there, so both list it.
const layout_case_t layout_cases[] = {
    {"one_led_a_key", {0, 1, 0, false}, 4, {key(1), key(2), key(3), key(4)}},
    {"offset", {0, 1, 2, false}, 3, {none, none, key(1), key(2), key(3)}},
    {"reversed", {0, 1, 0, true}, 3, {key(3), key(2), key(1)}},
    {"reversed_with_an_offset_and_leds_past_the_last_key", {5, 1, 1, true}, 3, {none, key(3), key(2), key(1), none}},
    {"two_leds_a_key", {0, 2, 0, false}, 2, {key(1), key(1), key(2), key(2)}},
    {"one_and_a_half_leds_a_key", {0, 1.5, 0, false}, 3, {key(1), key(1), key(2), key(3), key(3)}},
    {"one_and_three_tenths_leds_a_key_rounds_the_count_up_so_the_last_key_has_its_led",
     {0, 1.3, 0, false},
     3,
     {key(1), key(1), key(2), key(3)}},
    {"more_leds_than_keys_leaves_the_rest_off", {6, 1, 0, false}, 3, {key(1), key(2), key(3), none, none, none}},
    {"fewer_leds_than_keys_cuts_the_top_keys", {2, 1, 0, false}, 4, {key(1), key(2)}},
    {"half_an_led_a_key_spans_two_keys", {0, 0.5, 0, false}, 4, {{1, 2}, {3, 2}}},
    {"two_fifths_of_an_led_a_key_spans_keys_that_overlap_two_leds", {0, 0.4, 0, false}, 5, {{1, 3}, {3, 3}}},
    {"a_tenth_of_an_led_a_key_lands_on_whole_keys", {0, 0.1, 0, false}, 20, {{1, 10}, {11, 10}}},
};

class led_layout : public ::testing::TestWithParam<layout_case_t> {};

TEST_P(led_layout, puts_the_keys_on_the_leds)
{
    const layout_case_t& c = GetParam();
    const led_map_t map(c.layout, c.keys);
    // A wrong count must stop the test here, since the loop indexes the expected LEDs by the map's
    // size.
    ASSERT_EQ(map.leds(), c.leds.size());
    for (std::size_t i = 0; i < map.leds(); ++i)
        EXPECT_EQ(map.keys_of(i), c.leds[i]) << "LED " << i;
}

// The case name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(layouts, led_layout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(led_map, gives_every_piano_key_an_led_at_one_led_a_key_or_more)
{
    for (double per_key : {1.0, 1.3, 1.7, 2.0, 2.08, 2.5, 3.0}) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE("leds per key " + std::to_string(per_key) + (reverse ? ", reversed" : ""));
            const led_map_t map({0, per_key, 3, reverse}, 88);
            // The 1e-9 keeps a product that rounding leaves just above a whole number from adding
            // an LED. For 1.3, 88 * 1.3 = 114.4 gives 115, plus the offset of 3.
            EXPECT_EQ(map.leds(), 3 + std::size_t(std::ceil(88 * per_key - 1e-9)));
            // Slot 0 stays unused so that key numbers index directly; at() throws on a key past
            // 88.
            std::vector<unsigned> leds_of_key(89, 0);
            for (std::size_t i = 0; i < map.leds(); ++i) {
                const led_keys_t keys = map.keys_of(i);
                // At one LED a key or more, an LED is no wider than a key; the offset's LEDs have
                // a count of 0.
                ASSERT_LE(keys.count, 1u);
                if (keys.count == 1)
                    ++leds_of_key.at(keys.first);
            }
            for (unsigned k = 1; k <= 88; ++k)
                EXPECT_GE(leds_of_key[k], std::floor(per_key)) << "key " << k;
        }
    }
}

TEST(led_map, refuses_a_strip_of_no_led_too_many_leds_or_no_leds_a_key)
{
    EXPECT_THROW(led_map_t({0, 1, 0, false}, 0), std::invalid_argument);
    // The count is derived here: 64 * 65536 = 4194304 LEDs, over the limit without being asked for
    // outright.
    EXPECT_THROW(led_map_t({0, 64, 0, false}, 65536), std::invalid_argument);
    EXPECT_THROW(led_map_t({unsigned(max_leds) + 1, 1, 0, false}, 88), std::invalid_argument);
    EXPECT_THROW(led_map_t({0, 0, 0, false}, 88), std::invalid_argument);
    EXPECT_NO_THROW(led_map_t({unsigned(max_leds), 1, 0, false}, 88));
}

TEST(render_strip, shows_the_first_lit_key_of_each_led_and_black_elsewhere)
{
    const led_map_t map({5, 0.5, 1, false}, 6); // LED 0 off, 1: keys 1-2, 2: 3-4, 3: 5-6, 4: off
    const kg_colour::rgb_t red{255, 0, 0}, blue{0, 0, 255}, black{};
    const std::vector<kg_colour::rgb_t> keys = {black, red, blue, black, black, black};
    // Starting from a colour that is not expected anywhere shows up any pixel left unwritten,
    // including the unlit ones.
    std::vector<kg_colour::rgb_t> pixels(5, kg_colour::rgb_t{1, 1, 1});
    render_strip(map, keys, pixels);
    EXPECT_EQ(pixels, (std::vector<kg_colour::rgb_t>{black, red, blue, black, black}));
}

} // namespace
} // namespace kg_leds

// The SPI strips' encodings against bytes worked out by hand from the chips' data sheets: the
// SPI bit patterns of one-wire chips and their reset gap at a rate, the start, LED, latch and
// end frames of clocked chips, colour orders and white, the SPI rates that meet the timing, and
// the names the options take.
#include "host/leds/spi_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace kg_leds {
namespace {

spi_strip_t strip_of(strip_type_t type, unsigned hz, const char* order = nullptr)
{
    spi_strip_t strip;
    strip.type = type;
    strip.order = order ? parse_colour_order(order, type, "--color-order") : default_colour_order(type);
    strip.hz = hz;
    return strip;
}

struct frame_case_t {
    const char* what;
    spi_strip_t strip;
    std::vector<kg_colour::rgb_t> pixels;
    std::vector<std::uint8_t> head;  // the frame's first bytes
    std::size_t zeros;               // then this many zero bytes, to the end
};

// WS2812, 3 SPI bits a bit: 0x00 = 100 100 ... = 92 49 24, 0xFF = 110 ... = DB 6D B6,
// 0x80 = 110 100 100 ... = D2 49 24, 0x01 = ... 100 110 = 92 49 26.
// SK6812, 4 SPI bits a bit: 0x00 = 1000 ... = 88 88 88 88, 0xFF = CC CC CC CC,
// 0x01 = 88 88 88 8C, 0x80 = C8 88 88 88, 0xA5 (1010 0101) = C8 C8 8C 8C,
// 0x20 = 88 C8 88 88, 0x10 = 88 8C 88 88.
const frame_case_t frame_cases[] = {
    {"WS2812 in its own order, G R B, then 300 us low at 2.4 MHz (90 bytes)",
     strip_of(strip_type_t::ws2812, 2'400'000),
     {{0xFF, 0x00, 0x80}},
     {0x92, 0x49, 0x24, 0xDB, 0x6D, 0xB6, 0xD2, 0x49, 0x24},
     90},
    {"WS2812 in R G B order, two LEDs", strip_of(strip_type_t::ws2812, 2'400'000, "rgb"),
     {{0xFF, 0x00, 0x80}, {0x01, 0x80, 0x00}},
     {0xDB, 0x6D, 0xB6, 0x92, 0x49, 0x24, 0xD2, 0x49, 0x24, 0x92, 0x49, 0x26, 0xD2, 0x49, 0x24, 0x92, 0x49, 0x24},
     90},
    {"WS2812 at 2.8 MHz: the reset gap is 840 SPI bits (105 bytes)", strip_of(strip_type_t::ws2812, 2'800'000),
     {{0, 0, 0}},
     {0x92, 0x49, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24},
     105},
    {"SK6812 in its own order, G R B, then 100 us low at 3.2 MHz (40 bytes)",
     strip_of(strip_type_t::sk6812, 3'200'000),
     {{0xA5, 0x01, 0xFF}},
     {0x88, 0x88, 0x88, 0x8C, 0xC8, 0xC8, 0x8C, 0x8C, 0xCC, 0xCC, 0xCC, 0xCC},
     40},
    {"SK6812 RGBW: the white common to R, G and B goes to W; G R B W",
     strip_of(strip_type_t::sk6812_rgbw, 3'200'000),
     {{0x90, 0x10, 0x30}},
     {0x88, 0x88, 0x88, 0x88, 0xC8, 0x88, 0x88, 0x88, 0x88, 0xC8, 0x88, 0x88, 0x88, 0x8C, 0x88, 0x88},
     40},
    {"SK6812 RGBW in W R G B order", strip_of(strip_type_t::sk6812_rgbw, 3'200'000, "WRGB"),
     {{0xFF, 0xFF, 0xFF}},
     {0xCC, 0xCC, 0xCC, 0xCC, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88},
     40},
    {"APA102: start frame, each LED full brightness then B G R, one end byte for up to 16 LEDs",
     strip_of(strip_type_t::apa102, 4'000'000),
     {{1, 2, 3}, {0xFF, 0x80, 0}},
     {0, 0, 0, 0, 0xFF, 3, 2, 1, 0xFF, 0, 0x80, 0xFF},
     1},
    {"SK9822: as APA102 with 32 zero bits that latch the colours before the end frame",
     strip_of(strip_type_t::sk9822, 4'000'000),
     {{1, 2, 3}},
     {0, 0, 0, 0, 0xFF, 3, 2, 1},
     4 + 1},
    {"APA102 in R G B order", strip_of(strip_type_t::apa102, 4'000'000, "RGB"),
     {{1, 2, 3}},
     {0, 0, 0, 0, 0xFF, 1, 2, 3},
     1},
    {"APA102 of 17 LEDs: two end bytes", strip_of(strip_type_t::apa102, 4'000'000),
     std::vector<kg_colour::rgb_t>(17, kg_colour::rgb_t{0, 0, 0}),
     {0, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0,
      0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0,
      0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0},
     2},
};

TEST(spi_strip, encodes_each_chip_as_worked_out_by_hand)
{
    std::vector<std::uint8_t> out{0x55, 0x55}; // what was there is replaced
    for (const frame_case_t& c : frame_cases) {
        SCOPED_TRACE(c.what);
        encode_spi_frame(c.strip, c.pixels, out);
        ASSERT_EQ(out.size(), c.head.size() + c.zeros);
        EXPECT_EQ(out.size(), spi_frame_bytes(c.strip, c.pixels.size()));
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(c.head.size())), c.head);
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(c.head.size()), out.end(), [](std::uint8_t b) {
            return b == 0;
        }));
    }
}

// The rates at which every high and low time of the patterns is within 150 ns of the data
// sheet's: WS2812 (0.40/0.85 us, 0.80/0.45 us) from 2/950 ns (the 1's high time, 2 SPI bits) to
// 2/700 ns (the 0's low time); SK6812 (0.30/0.90, 0.60/0.60) from 3/1050 ns (the 0's low time)
// to 3/750 ns.
TEST(spi_strip, takes_the_rates_at_which_the_pulses_meet_the_chips_timing)
{
    struct rate_case_t {
        strip_type_t type;
        unsigned min_hz, default_hz, max_hz;
    };
    const rate_case_t cases[] = {
        {strip_type_t::ws2812, 2'105'264, 2'400'000, 2'857'142},
        {strip_type_t::sk6812, 2'857'143, 3'200'000, 4'000'000},
        {strip_type_t::sk6812_rgbw, 2'857'143, 3'200'000, 4'000'000},
        {strip_type_t::apa102, 100'000, 4'000'000, 12'000'000},
        {strip_type_t::sk9822, 100'000, 4'000'000, 12'000'000},
    };
    for (const rate_case_t& c : cases) {
        SCOPED_TRACE(strip_type_name(c.type));
        const spi_rates_t rates = spi_rates(c.type);
        EXPECT_EQ(rates.min_hz, c.min_hz);
        EXPECT_EQ(rates.default_hz, c.default_hz);
        EXPECT_EQ(rates.max_hz, c.max_hz);
    }
}

TEST(spi_strip, names_its_types_and_only_those)
{
    const strip_type_t all[] = {strip_type_t::ws2812, strip_type_t::sk6812, strip_type_t::sk6812_rgbw,
                                strip_type_t::apa102, strip_type_t::sk9822};
    for (strip_type_t type : all)
        EXPECT_EQ(strip_type_named(strip_type_name(type)), type);
    for (const char* name : {"", "ws2811", "WS2812", "apa102 ", "sk6812rgbw"})
        EXPECT_FALSE(strip_type_named(name)) << name;
    EXPECT_EQ(strip_type_names(), "ws2812, sk6812, sk6812-rgbw, apa102 or sk9822");
    EXPECT_TRUE(strip_clocked(strip_type_t::apa102));
    EXPECT_TRUE(strip_clocked(strip_type_t::sk9822));
    EXPECT_FALSE(strip_clocked(strip_type_t::ws2812));
}

TEST(spi_strip, colour_orders_take_each_letter_of_the_strip_once)
{
    struct order_case_t {
        const char* text;
        strip_type_t type;
        const char* name; // null: refused
    };
    const order_case_t cases[] = {
        {"GRB", strip_type_t::ws2812, "GRB"},
        {"bgr", strip_type_t::apa102, "BGR"},
        {"rBg", strip_type_t::sk6812, "RBG"},
        {"GRBW", strip_type_t::sk6812_rgbw, "GRBW"},
        {"wrgb", strip_type_t::sk6812_rgbw, "WRGB"},
        {"GRBW", strip_type_t::ws2812, nullptr},
        {"GRB", strip_type_t::sk6812_rgbw, nullptr},
        {"RGG", strip_type_t::ws2812, nullptr},
        {"RGX", strip_type_t::ws2812, nullptr},
        {"RGBB", strip_type_t::sk6812_rgbw, nullptr},
        {"", strip_type_t::apa102, nullptr},
    };
    for (const order_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " for " + strip_type_name(c.type));
        if (c.name) {
            EXPECT_EQ(colour_order_name(parse_colour_order(c.text, c.type, "--color-order")), c.name);
            continue;
        }
        try {
            parse_colour_order(c.text, c.type, "--color-order");
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind("--color-order takes the letters ", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(colour_order_name(default_colour_order(strip_type_t::ws2812)), "GRB");
    EXPECT_EQ(colour_order_name(default_colour_order(strip_type_t::sk6812_rgbw)), "GRBW");
    EXPECT_EQ(colour_order_name(default_colour_order(strip_type_t::sk9822)), "BGR");
}

} // namespace
} // namespace kg_leds

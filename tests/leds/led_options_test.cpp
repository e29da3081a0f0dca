// LED output settings as text: every output scheme with its defaults, addresses in brackets,
// and every setting by name, each refused whole with a message naming it when its value is bad.
#include "host/leds/led_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kg_leds {
namespace {

// These tests feed option text to the parser and the setter and check what comes out: a filled-in
// target or settings on success, or an std::invalid_argument whose text names the option and the
// rule it broke. Each table row is one input with its expected result, so a new scheme or limit is
// mostly covered by adding a row. The setter works on a settings object and a palette that the
// caller owns, and calls build on each other: a repeated "out" adds an output. Hence the accepting
// test shares one pair across its rows, while the refusing test makes a new pair for each.
struct target_case_t {
    const char* text;
    output_kind_t kind;
    const char* host;
    // Rows for the serial and MIDI schemes expect 0 here, as those targets have no network port.
    std::uint16_t port;
    unsigned universe;
    const char* device;
    unsigned baud;
    const char* midi_port;
};

TEST(parse_output_target, reads_each_scheme_with_its_defaults)
{
    const target_case_t cases[] = {
        {"ddp://wled.local", output_kind_t::ddp, "wled.local", 4048, 1, "", 115200, ""},
        {"ddp://192.168.1.20:4049", output_kind_t::ddp, "192.168.1.20", 4049, 1, "", 115200, ""},
        {"ddp://[::1]:5000", output_kind_t::ddp, "::1", 5000, 1, "", 115200, ""},
        {"ddp://[fe80::1]", output_kind_t::ddp, "fe80::1", 4048, 1, "", 115200, ""},
        {"ddp://::1", output_kind_t::ddp, "::1", 4048, 1, "", 115200, ""},
        {"sacn://10.0.0.5", output_kind_t::sacn, "10.0.0.5", 5568, 1, "", 115200, ""},
        {"sacn://10.0.0.5/7", output_kind_t::sacn, "10.0.0.5", 5568, 7, "", 115200, ""},
        {"sacn://multicast:6000/63999", output_kind_t::sacn, "multicast", 6000, 63999, "", 115200, ""},
        {"adalight:/dev/ttyUSB0", output_kind_t::adalight, "", 0, 1, "/dev/ttyUSB0", 115200, ""},
        {"adalight:/dev/ttyACM1@500000", output_kind_t::adalight, "", 0, 1, "/dev/ttyACM1", 500000, ""},
        {"midi:2", output_kind_t::midi, "", 0, 1, "", 115200, "2"},
        {"midi:Launchpad Mini:0", output_kind_t::midi, "", 0, 1, "", 115200, "Launchpad Mini:0"},
    };
    for (const target_case_t& c : cases) {
        // Names the input in each failure below, which would otherwise show only the two differing
        // values.
        SCOPED_TRACE(c.text);
        const output_target_t target = parse_output_target(c.text, "--out");
        EXPECT_EQ(target.kind, c.kind);
        // The target keeps the text as it was given, scheme and defaults included, not a rebuilt
        // form.
        EXPECT_EQ(target.text, c.text);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.universe, c.universe);
        EXPECT_EQ(target.device, c.device);
        EXPECT_EQ(target.baud, c.baud);
        EXPECT_EQ(target.midi_port, c.midi_port);
    }
}

TEST(parse_output_target, refuses_what_names_no_output)
{
    const struct {
        const char* text;
        const char* message; // a part of it
    } cases[] = {
        {"http://wled.local", "takes ddp://HOST[:PORT]"},
        {"wled.local", "takes ddp://HOST[:PORT]"},
        {"ddp://", "needs a host"},
        {"ddp://:4048", "needs a host"},
        {"ddp://host:", "port must be a number from 1 to 65535, not ''"},
        {"ddp://host:0", "port must be a number from 1 to 65535"},
        {"ddp://host:65536", "port must be a number"},
        {"ddp://host:x", "port must be a number"},
        {"ddp://[::1", "'[' without its ']'"},
        {"ddp://[::1]x", "takes HOST[:PORT]"},
        {"sacn://host/0", "universe must be a number from 1 to 63999, not '0'"},
        {"sacn://host/64000", "universe must be a number"},
        {"sacn://host/", "universe must be a number"},
        {"adalight:", "needs a serial device"},
        {"adalight:@115200", "needs a serial device"},
        {"adalight:/dev/ttyUSB0@250000", "baud rate 250000 is not one"},
        {"adalight:/dev/ttyUSB0@fast", "baud rate must be a number"},
        {"midi:", "needs a MIDI port"},
    };
    for (const auto& c : cases) {
        try {
            parse_output_target(c.text, "--out");
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << "took " << c.text;
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            // With a start position of 0, rfind can match only at the very beginning, so this
            // requires the message to open with the option's label.
            EXPECT_EQ(what.rfind("--out ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << c.text << ": " << what;
        }
    }
}

TEST(set_led_option, applies_each_setting_by_name)
{
    // One object takes all the rows, so the checks below also show that no later setting disturbs
    // an earlier one.
    led_output_options_t options;
    kg_colour::palette_t palette = kg_colour::default_palette();
    const struct {
        const char* name;
        const char* value;
    } settings[] = {
        {"out", "ddp://a"},     {"out", "midi:1"},    {"out-channel", "10"}, {"leds", "300"},
        {"leds-per-key", "2.05"}, {"led-offset", "4"}, {"led-reverse", ""},   {"color", "3=#102030/77"},
        {"brightness", "0"},    {"fps", "1000"},      {"fade", "60000"},
    };
    // The name doubles as the label here, since no message is expected.
    for (const auto& s : settings)
        EXPECT_TRUE(set_led_option(options, palette, s.name, s.value, s.name)) << s.name;
    // The second "out" was added behind the first, not put in its place; ASSERT stops the test
    // before outputs[1] could be read out of range.
    ASSERT_EQ(options.outputs.size(), 2u);
    EXPECT_EQ(options.outputs[1].kind, output_kind_t::midi);
    EXPECT_EQ(options.out_channel, 10u);
    EXPECT_EQ(options.layout.leds, 300u);
    // Exact comparison of doubles holds as long as the text is converted to the double nearest
    // 2.05, which is what the literal is.
    EXPECT_EQ(options.layout.leds_per_key, 2.05);
    EXPECT_EQ(options.layout.offset, 4u);
    EXPECT_TRUE(options.layout.reverse);
    // The extra parentheses keep the commas in the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ(palette.colour[3], (kg_colour::rgb_t{0x10, 0x20, 0x30}));
    EXPECT_EQ(palette.velocity[3], 77);
    EXPECT_EQ(options.brightness, 0u);
    EXPECT_EQ(options.fps, 1000u);
    EXPECT_EQ(options.fade_ms, 60000u);
    // An unknown name is answered with false, not an exception, so a caller can tell "not an LED
    // option" from "bad value".
    EXPECT_FALSE(set_led_option(options, palette, "speed", "2", "--speed"));
    EXPECT_TRUE(is_led_option("leds-per-key"));
    EXPECT_FALSE(is_led_option("keys"));
}

TEST(set_led_option, refuses_a_bad_value_and_changes_nothing)
{
    // "2x" has a good number in front, so the whole text must be consumed. "nan" compares false
    // with both limits, so a check that only rejects values below or above the range would let it
    // through. The offset ends at 1048575, one less than the largest LED count, as it counts from
    // 0.
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"out", "ftp://x", "--out takes"},
        {"out-channel", "0", "--out-channel must be a number from 1 to 16, not '0'"},
        {"out-channel", "17", "--out-channel must be a number from 1 to 16"},
        {"leds", "0", "--leds must be a number from 1 to 1048576, not '0'"},
        {"leds", "-5", "--leds must be a number"},
        {"leds-per-key", "0", "--leds-per-key must be a number from 0.01 to 64, not '0'"},
        {"leds-per-key", "65", "--leds-per-key must be a number"},
        {"leds-per-key", "2x", "--leds-per-key must be a number"},
        {"leds-per-key", "nan", "--leds-per-key must be a number"},
        {"led-offset", "1048576", "--led-offset must be a number from 0 to 1048575"},
        {"color", "1=red", "--color takes CODE=#RRGGBB"},
        {"brightness", "101", "--brightness must be a number from 0 to 100, not '101'"},
        {"fps", "0", "--fps must be a number from 1 to 1000, not '0'"},
        {"fps", "", "--fps must be a number"},
        {"fade", "60001", "--fade must be a number from 0 to 60000"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that a change left by one refused value cannot be blamed on
        // another.
        led_output_options_t options;
        kg_colour::palette_t palette = kg_colour::default_palette();
        const std::string label = std::string("--") + c.name;
        try {
            set_led_option(options, palette, c.name, c.value, label);
            ADD_FAILURE() << "took " << label << " " << c.value;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        const led_output_options_t defaults;
        EXPECT_TRUE(options.outputs.empty());
        EXPECT_EQ(options.out_channel, defaults.out_channel);
        EXPECT_EQ(options.layout.leds, defaults.layout.leds);
        EXPECT_EQ(options.layout.leds_per_key, defaults.layout.leds_per_key);
        EXPECT_EQ(options.layout.offset, defaults.layout.offset);
        EXPECT_EQ(options.brightness, defaults.brightness);
        EXPECT_EQ(options.fps, defaults.fps);
        EXPECT_EQ(options.fade_ms, defaults.fade_ms);
        EXPECT_EQ(palette.colour, kg_colour::default_palette().colour);
    }
}

TEST(set_led_option, takes_at_most_16_outputs)
{
    led_output_options_t options;
    kg_colour::palette_t palette = kg_colour::default_palette();
    // The same target is given each time: duplicates are accepted and each counts towards the
    // limit.
    for (std::size_t i = 0; i < max_outputs; ++i)
        set_led_option(options, palette, "out", "ddp://a", "--out");
    EXPECT_THROW(set_led_option(options, palette, "out", "ddp://a", "--out"), std::invalid_argument);
    // The refused output must not have been added before the limit was checked.
    EXPECT_EQ(options.outputs.size(), max_outputs);
}

} // namespace
} // namespace kg_leds

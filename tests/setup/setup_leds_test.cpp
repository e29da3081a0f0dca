// The LED outputs' settings and the palette's colours, on the path that every way into the
// set-up takes (a set-up file, the command line's --out, --fps, --color ..., a web page's JSON):
// each field by its name in the document, applied as text as the command line gives it; the
// outputs then take the model's settings as they are. A bad value is refused naming its field
// and range, and changes nothing.
#include "host/leds/midi_key_lights.h"
#include "host/setup/colour_names.h"
#include "host/setup/setup_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg_setup {
namespace {

// Feeds apply_field a field path and a value on a default setup_t, then checks either what arrived
// in setup.leds and palette_of(setup) or the setup_error that came back. Tests of good values
// apply several fields to one set-up, so each call has to leave the earlier fields alone. The
// tables of bad values build a fresh set-up for every row and compare it with setup_t()
// afterwards, which shows that a refusal left nothing half applied. The list of outputs goes in
// through doc_value_t::texts, the other fields through doc_value_t::text.
TEST(led_settings, set_each_field_by_its_name_for_the_outputs_to_take)
{
    setup_t setup;
    apply_field(setup, "leds.outputs", doc_value_t::texts({"ddp://a", "midi:1"}));
    const struct {
        const char* path;
        const char* value;
    } fields[] = {
        {"leds.out_channel", "10"}, {"leds.count", "300"},     {"leds.per_key", "2.05"}, {"leds.offset", "4"},
        {"leds.reverse", "true"},   {"palette.3", "#102030/77"}, {"leds.brightness", "0"}, {"leds.fps", "1000"},
        {"leds.fade", "60000"},
    };
    // Several values sit on the edge of their range: a fade of 60000 passes here, while 60001 is
    // refused in the next test. Naming the path tells which field failed, and the loop still tries
    // the rest.
    for (const auto& f : fields)
        EXPECT_NO_THROW(apply_field(setup, f.path, doc_value_t::text(f.value))) << f.path;

    const kg_leds::led_output_options_t& options = setup.leds;
    // Stops the test here if the count is wrong, as outputs[1] would then be read past the end.
    ASSERT_EQ(options.outputs.size(), 2u);
    // The scheme is compared by address, so the output must point at this very object and not at a
    // copy. The text keeps its "midi:" prefix.
    EXPECT_EQ(options.outputs[1].scheme, &kg_leds::midi_key_lights_scheme);
    EXPECT_EQ(options.outputs[1].text, "midi:1");
    EXPECT_EQ(options.out_channel, 10u);
    EXPECT_EQ(options.layout.leds, 300u);
    // Exact equality is meant: the parsed text has to give the same double as the literal.
    EXPECT_EQ(options.layout.leds_per_key, 2.05);
    EXPECT_EQ(options.layout.offset, 4u);
    EXPECT_TRUE(options.layout.reverse);
    const kg_colour::palette_t palette = palette_of(setup);
    EXPECT_EQ(palette.colour[3], (kg_colour::rgb_t{0x10, 0x20, 0x30}));
    EXPECT_EQ(palette.velocity[3], 77);
    EXPECT_EQ(options.brightness, 0u);
    EXPECT_EQ(options.fps, 1000u);
    EXPECT_EQ(options.fade_ms, 60000u);

    // A name that is no LED setting is no field of the table.
    EXPECT_THROW(apply_field(setup, "leds.speed", doc_value_t::text("2")), setup_error);
    // The key count is a field of the keyboard table, so under "leds" the name is unknown.
    EXPECT_THROW(apply_field(setup, "leds.keys", doc_value_t::text("61")), setup_error);
}

TEST(led_settings, refuse_a_bad_value_naming_the_field_and_change_nothing)
{
    const struct {
        const char* path;
        const char* value;
        const char* reason; // a part of it
    } cases[] = {
        {"leds.outputs", "ftp://x", "takes ddp://HOST[:PORT]"},
        {"leds.out_channel", "0", "must be a number from 1 to 16, not '0'"},
        {"leds.out_channel", "17", "must be a number from 1 to 16"},
        {"leds.count", "1048577", "must be a number from 0 to 1048576, not '1048577'"},
        {"leds.count", "-5", "must be a number"},
        {"leds.per_key", "0", "must be a number from 0.01 to 64, not '0'"},
        {"leds.per_key", "65", "must be a number from 0.01 to 64"},
        {"leds.per_key", "2x", "must be a number"},
        {"leds.per_key", "nan", "must be a number"},
        {"leds.offset", "1048576", "must be a number from 0 to 1048575"},
        {"palette.1", "chartreux", "must be #RRGGBB or #RRGGBB/VELOCITY"}, // a colour's name is taken
        {"leds.brightness", "101", "must be a number from 0 to 100, not '101'"},
        {"leds.fps", "0", "must be a number from 1 to 1000, not '0'"},
        {"leds.fps", "", "must be a number"},
        {"leds.fade", "60001", "must be a number from 0 to 60000"},
    };
    for (const auto& c : cases) {
        // The rows share the same checks, so a failure needs the path and value to tell which row
        // it came from.
        SCOPED_TRACE(std::string(c.path) + " = '" + c.value + "'");
        setup_t setup;
        try {
            // The outputs field takes a list, so its bad text is wrapped in a list of one. The
            // refusal then comes from the address and not from the shape of the value.
            const doc_value_t value =
                std::string(c.path) == "leds.outputs" ? doc_value_t::texts({c.value}) : doc_value_t::text(c.value);
            apply_field(setup, c.path, value);
            // Does not leave the test, so the check for changes below and the remaining rows still
            // run.
            ADD_FAILURE() << "took it";
        } catch (const setup_error& e) {
            // Only the start has to match, which leaves room for a field name that goes on after
            // the path.
            EXPECT_TRUE(e.field().starts_with(c.path)) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(setup, setup_t()) << "changed";
    }
}

// The limit counts entries, not different addresses: the same one repeated 16 times is accepted,
// and one more is refused.
TEST(led_settings, take_at_most_16_outputs)
{
    setup_t setup;
    apply_field(setup, "leds.outputs", doc_value_t::texts(std::vector<std::string>(max_outputs, "ddp://a")));
    EXPECT_EQ(setup.leds.outputs.size(), max_outputs);
    try {
        // Applied to a set-up that is already full, so the check at the end sees whether the
        // refused list cleared or enlarged the earlier one.
        apply_field(setup, "leds.outputs", doc_value_t::texts(std::vector<std::string>(max_outputs + 1, "ddp://a")));
        ADD_FAILURE() << "took 17";
    } catch (const setup_error& e) {
        EXPECT_EQ(e.reason(), "holds more than 16 outputs");
    }
    EXPECT_EQ(setup.leds.outputs.size(), max_outputs);
}

// A code's colour, with or without its velocity for key lights, as --color CODE=#RRGGBB[/V] and
// a set-up file's palette table give it.
TEST(palette_entries, colour_a_code_with_or_without_a_velocity)
{
    setup_t setup;
    apply_field(setup, "palette.5", doc_value_t::text("#FF0010"));
    // Hex digits may mix upper and lower case: 0a, 0B and 0c give 10, 11 and 12. The velocity
    // after the slash is decimal.
    apply_field(setup, "palette.200", doc_value_t::text("#0a0B0c/99"));
    const kg_colour::palette_t palette = palette_of(setup);
    EXPECT_EQ(palette.colour[5], (kg_colour::rgb_t{255, 0, 16}));
    EXPECT_EQ(palette.velocity[5], 5) << "the code's own velocity";
    EXPECT_EQ(palette.colour[200], (kg_colour::rgb_t{10, 11, 12}));
    EXPECT_EQ(palette.velocity[200], 99);
    // A code that no entry names keeps its default colour, so palette_of lays the entries over the
    // default palette.
    EXPECT_EQ(palette.colour[199], kg_colour::default_palette().colour[199]);
}

TEST(palette_entries, refuse_a_bad_code_or_colour_and_change_nothing)
{
    const struct {
        const char* code;
        const char* entry;
        const char* reason; // a part of it
    } cases[] = {
        {"5", "", "must be #RRGGBB"},         {"5", "FF0010", "must be #RRGGBB"},
        {"0", "#FF0010", "is not a colour code from 1 to 255"},
        {"256", "#FF0010", "is not a colour code from 1 to 255"},
        {"x", "#FF0010", "is not a colour code from 1 to 255"},
        {"5", "#FFF", "must be #RRGGBB"},     {"5", "#FF00100", "must be #RRGGBB"},
        {"5", "#GG0010", "must be #RRGGBB"},  {"5", "#+F0010", "must be #RRGGBB"},
        {"5", "#FF0010/", "must be #RRGGBB"}, {"5", "#FF0010/0", "(velocity 1 to 127)"},
        {"5", "#FF0010/128", "(velocity 1 to 127)"}, {"5", "#FF0010/9x", "must be #RRGGBB"},
        {"5", "#FF0010/1/2", "must be #RRGGBB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " = '" + c.entry + "'");
        setup_t setup;
        try {
            // The code is part of the path, so a bad code such as 256 is refused as a field name,
            // while a bad colour is refused as a value.
            apply_field(setup, std::string("palette.") + c.code, doc_value_t::text(c.entry));
            ADD_FAILURE() << "took it";
        } catch (const setup_error& e) {
            // The whole name must match here, bad code included, as in "palette.256".
            EXPECT_EQ(e.field(), std::string("palette.") + c.code) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(setup, setup_t()) << "changed";
        // Also looks at the palette built from the set-up, since that is where a stray entry would
        // show as a colour.
        EXPECT_EQ(palette_of(setup).colour, kg_colour::default_palette().colour);
    }
}

} // namespace
} // namespace kg_setup

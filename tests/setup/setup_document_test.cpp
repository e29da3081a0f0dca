// The set-up model's ways in and out: note names, colours through the palette, TOML files with
// the line and key of every error, JSON patches applied whole or not at all, and set-ups that
// survive a trip through TOML and JSON unchanged.
#include "host/setup/colour_names.h"
#include "host/setup/note_name.h"
#include "host/setup/setup_document.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_toml.h"
#include "host/setup/setup_toml_edit.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace kg_setup;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Note names.

struct note_case_t {
    // The spelling under test, handed to parse_note exactly as written, case and signs included.
    const char* text;
    // The MIDI number the text must give, or nullopt where parse_note has to refuse it.
    std::optional<unsigned> note;
};

class note_names : public ::testing::TestWithParam<note_case_t> {};

// The number is 12 * (octave + 1) plus the letter's semitone plus its accidentals, and the octave
// belongs to the letter before the accidentals shift it. So B#3 is 48 + 11 + 1 = 60, the same note
// as C4, and Cb4 is 60 - 1 = 59, though it is written with octave 4.
TEST_P(note_names, parse_as_scientific_pitch_with_middle_c_at_60)
{
    // Both sides are optionals, so this one comparison checks accepted notes and refusals alike.
    EXPECT_EQ(parse_note(GetParam().text), GetParam().note) << GetParam().text;
}

// The limits are checked from both sides: G9 is 120 + 7 = 127 and passes, G#9 would be 128 and
// Cb-1 would be -1, and both are refused. Two accidentals are the most a name takes, and the typed
// and the printed sharp may be mixed: C, a printed sharp and # with octave 4 give 62. A bare
// number is digits only, so a leading sign is refused even when the value would be in range.
INSTANTIATE_TEST_SUITE_P(
    table, note_names,
    ::testing::Values(note_case_t{"C4", 60}, note_case_t{"A0", 21}, note_case_t{"c4", 60}, note_case_t{"C#4", 61},
                      note_case_t{"Db4", 61}, note_case_t{"Cb4", 59}, note_case_t{"B#3", 60}, note_case_t{"F##2", 43},
                      note_case_t{"Bb-1", 10}, note_case_t{"C-1", 0}, note_case_t{"G9", 127}, note_case_t{"60", 60},
                      note_case_t{"0", 0}, note_case_t{"127", 127}, note_case_t{"G#9", std::nullopt},
                      note_case_t{"Cb-1", std::nullopt}, note_case_t{"128", std::nullopt},
                      note_case_t{"H4", std::nullopt}, note_case_t{"C", std::nullopt}, note_case_t{"C10", std::nullopt},
                      note_case_t{"C4x", std::nullopt}, note_case_t{"C###4", std::nullopt},
                      // The signs that the web page writes, and musicians.
                      note_case_t{"C\u266f4", 61}, note_case_t{"D\u266d4", 61}, note_case_t{"B\u266d\u266d3", 57},
                      note_case_t{"C\u266f#4", 62}, note_case_t{"c\u266f\u266f\u266f4", std::nullopt},
                      note_case_t{"C\u266e4", std::nullopt},
                      note_case_t{"", std::nullopt}, note_case_t{"-1", std::nullopt}, note_case_t{"+60", std::nullopt}));

// Writing uses sharps, so a flat does not come back as it was typed: Db4 is read as 61, and 61 is
// written C#4. Only the number has to survive the trip.
TEST(note_names, name_every_note_so_that_it_reads_back)
{
    EXPECT_EQ(note_name(60), "C4");
    EXPECT_EQ(note_name(61), "C#4");
    EXPECT_EQ(note_name(0), "C-1");
    // An optional without a value equals no number, so a name that parse_note refuses fails here
    // just as one that reads back as another note does.
    for (unsigned n = 0; n <= 127; ++n)
        EXPECT_EQ(parse_note(note_name(n)), n) << note_name(n);
}

// ---------------------------------------------------------------------------------------------
// Colours.

TEST(colours, names_and_rgb_find_the_lowest_code_of_that_colour_and_new_ones_take_free_codes)
{
    // A default set-up has no palette entries of its own; its codes show built-in colours, which
    // repeat every 16 codes. That is why the first new colour below lands on 17.
    setup_t setup;
    EXPECT_EQ(resolve_colour(setup, "red"), 1u);
    // Case does not count in a name, and a space and a hyphen between its words are the same.
    EXPECT_EQ(resolve_colour(setup, "Spring Green"), 11u);
    EXPECT_EQ(resolve_colour(setup, "spring-green"), 11u);
    EXPECT_EQ(resolve_colour(setup, "#0000FF"), 3u);
    EXPECT_EQ(resolve_colour(setup, "off"), 0u);
    // A plain number is taken as the code itself, with no search for a lower code of the same
    // colour.
    EXPECT_EQ(resolve_colour(setup, "200"), 200u);
    // So far each text named a colour or a code that exists already, and resolving such a text
    // must leave the set-up untouched.
    EXPECT_TRUE(setup.palette.empty());

    // No code shows this colour, so the call writes it into the palette under the first free code.
    // The repeated call finds that entry and returns 17 again instead of using up another code.
    EXPECT_EQ(resolve_colour(setup, "#102030"), 17u);
    EXPECT_EQ(resolve_colour(setup, "#102030"), 17u);
    EXPECT_EQ(resolve_colour(setup, "white"), 18u);
    EXPECT_EQ(setup.palette.at(17).rgb, 0x102030u);
    EXPECT_EQ(setup.palette.at(18).rgb, 0xFFFFFFu);

    // A code the set-up uses is not free, though its colour is the default one.
    setup.direct_keys[1] = 19;
    // 17 and 18 are taken by their palette entries and 19 by direct key 1, which leaves 20 as the
    // lowest free code.
    EXPECT_EQ(resolve_colour(setup, "#000001"), 20u);

    // Code 1 coloured blue: red is now first found at 17's default... which is taken; blue is 1.
    setup_t recoloured;
    // The second member is the entry's velocity, 0 where none was given, as for the entry that a
    // plain #RRGGBB makes.
    recoloured.palette[1] = {0x0000FF, 0};
    // Codes 1 and 3 both show blue now, and the lower one wins.
    EXPECT_EQ(resolve_colour(recoloured, "blue"), 1u);
    // Code 1 no longer shows red. Code 17 still has its default, which repeats code 1's default
    // red, so it is the lowest code left with that colour.
    EXPECT_EQ(resolve_colour(recoloured, "red"), 17u);
}

TEST(colours, take_the_css_names_where_the_palette_has_none_and_write_them_back)
{
    // The same set-up serves all the cases, so its palette grows from case to case, and a colour
    // met a second time, such as gray after grey, finds the entry made before.
    setup_t setup;
    const struct {
        const char* name;
        std::uint32_t rgb;
    } css[] = {{"purple", 0x800080}, {"grey", 0x808080}, {"gray", 0x808080}, {"Light Sea Green", 0x20B2AA},
               {"rebeccapurple", 0x663399}, {"white", 0xFFFFFF}, {"black", 0x000000}};
    for (const auto& c : css) {
        // The test does not fix which code a name gets, only the RGB that this code then shows.
        const unsigned code = resolve_colour(setup, c.name);
        EXPECT_EQ(colour_rgb(setup, code), c.rgb) << c.name;
        // The text is read back in a copy, because resolving may add a palette entry and a wrong
        // text must not disturb the cases that follow.
        setup_t copy = setup;
        EXPECT_EQ(resolve_colour(copy, colour_text(setup, code)), code) << c.name;
    }
    EXPECT_EQ(colour_text(setup, resolve_colour(setup, "gray")), "gray"); // grey and gray are one colour
    // Where the palette has the name, it is the palette's colour; CSS's green is then an RGB.
    EXPECT_EQ(resolve_colour(setup, "green"), 2u);
    // This colour cannot be written as \"green\": the palette's own green comes first, so that
    // name would read back as code 2. The RGB form is the one that leads back to the same code.
    const unsigned css_green = resolve_colour(setup, "#008000");
    EXPECT_EQ(colour_text(setup, css_green), "#008000");
}

TEST(colours, that_are_no_colour_or_find_no_free_code_are_refused_and_change_nothing)
{
    setup_t setup;
    // The cases are a misspelt name, RGB values of five and seven digits and one with a letter
    // that is no hex digit, a code just past 255, and a number with a letter after it.
    for (const char* text : {"chartreux", "#12345", "#1234567", "#GG0000", "256", "1x", ""}) {
        EXPECT_THROW(resolve_colour(setup, text), std::invalid_argument) << text;
    }
    // Gives every code above the 16 built-in colours an entry of one and the same colour, so that
    // none is free and the colour asked for next is nowhere to be found.
    for (unsigned code = 17; code <= max_code; ++code)
        setup.palette[code] = {0x010101, 0};
    EXPECT_THROW(resolve_colour(setup, "#abcdef"), std::invalid_argument);
    // The loop made one entry for each code from 17 to max_code, which is max_code - 16 of them; a
    // refused colour must not add to them.
    EXPECT_EQ(setup.palette.size(), max_code - 16);
}

TEST(colours, are_written_as_text_that_reads_back_as_the_same_code)
{
    setup_t setup;
    const unsigned mine = resolve_colour(setup, "#102030");
    // The list mixes the code that means off, built-in colours, the new colour at 17, and codes
    // such as 40 whose default repeats that of a lower code.
    for (unsigned code : {0u, 1u, 11u, 16u, 17u, 40u, 255u}) {
        // A fresh copy for each code, so that an entry added while reading one text cannot help
        // the next one to pass.
        setup_t copy = setup;
        const std::string text = colour_text(setup, code);
        EXPECT_EQ(resolve_colour(copy, text), code) << text;
    }
    EXPECT_EQ(colour_text(setup, 1), "red");
    EXPECT_EQ(colour_text(setup, mine), "#102030");
    // Code 40 repeats code 8, as 40 = 8 + 2 * 16. Written as a colour, it would read back as 8,
    // the lowest code that shows it, so the number itself is written.
    EXPECT_EQ(colour_text(setup, 40), "40"); // shows code 8's colour
}

// ---------------------------------------------------------------------------------------------
// TOML files: every error names the file, the line and the key.

struct toml_error_case_t {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    // A std::string and not a char pointer, because one case holds a zero byte and others are put
    // together from the helpers below.
    std::string text;
    // The complete text of the error, file and line included. In the toml_text table an empty one
    // means that the text has to be read without an error.
    std::string message;
};

class toml_errors : public ::testing::TestWithParam<toml_error_case_t> {};

// A broken text is refused by parse_toml, a wrong value by apply_document, and both throw
// setup_error, so one handler checks both kinds. The file name goes to both calls because either
// may have to report it.
TEST_P(toml_errors, name_file_line_key_and_range_and_change_nothing)
{
    setup_t setup;
    try {
        apply_document(setup, parse_toml(GetParam().text, "my.toml"), "my.toml");
        // FAIL leaves the test at once, so the comparison at the end runs only after an error was
        // caught.
        FAIL() << "no error";
    } catch (const setup_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    // Comparing with a default set-up shows that nothing read before the error was kept.
    EXPECT_EQ(setup, setup_t());
}

INSTANTIATE_TEST_SUITE_P(
    table, toml_errors,
    ::testing::Values(
        toml_error_case_t{"wrong_type", "[keyboard]\nkeys = \"61\"\n",
                          "my.toml:2: keyboard.keys: must be a number from 1 to 65536, not \"61\""},
        toml_error_case_t{"out_of_range", "\n[keyboard]\nkeys = 0\n",
                          "my.toml:3: keyboard.keys: must be a number from 1 to 65536, not 0"},
        toml_error_case_t{"unknown_key", "[keyboard]\nkeys = 61\nkeyz = 3\n",
                          "my.toml:3: keyboard.keyz: unknown key (known: keys, lowest, transpose, enable, sustain, "
                          "notes)"},
        toml_error_case_t{"key_outside_a_table", "keys = 61\n[keyboard]\nlowest = \"C2\"\n",
                          "my.toml:1: keys: is not in a table: it belongs in [keyboard]"},
        toml_error_case_t{"unknown_key_outside_a_table", "speed = 2\n",
                          "my.toml:1: speed: is not in a table, and no table has such a key (tables: keyboard, "
                          "channels, scale, direct_keys, sources, palette, leds)"},
        // Two members of one table that name the same note, key, channel or code.
        toml_error_case_t{"same_note_in_another_case", "[scale]\nC4 = \"gold\"\nc4 = \"red\"\n",
                          "my.toml:3: scale.c4: names the same note as C4 on line 2"},
        toml_error_case_t{"same_note_by_sharp_and_flat", "[scale]\n\"C#4\" = 1\nE4 = 2\n\"D\u266d4\" = 3\n",
                          "my.toml:4: scale.D\u266d4: names the same note as C#4 on line 2"},
        toml_error_case_t{"same_note_by_name_and_number", "[scale]\n60 = 1\nC4 = 2\n",
                          "my.toml:3: scale.C4: names the same note as 60 on line 2"},
        toml_error_case_t{"same_channel", "[channels]\n1 = \"red\"\n01 = \"blue\"\n",
                          "my.toml:3: channels.01: names the same channel as 1 on line 2"},
        toml_error_case_t{"same_key", "[keyboard]\nnotes = { 1 = \"C2\", 001 = \"D2\" }\n",
                          "my.toml:2: keyboard.notes.001: names the same key as 1 on line 2"},
        toml_error_case_t{"unknown_table", "[drums]\nx = 1\n",
                          "my.toml:1: drums: unknown table (known: keyboard, channels, scale, direct_keys, sources, "
                          "palette, leds)"},
        toml_error_case_t{"bad_note", "[keyboard]\nlowest = \"H2\"\n",
                          "my.toml:2: keyboard.lowest: must be a note from 0 to 127 or a name from C-1 to G9 (C4 = "
                          "60), not \"H2\""},
        toml_error_case_t{"bad_channel", "[channels]\n17 = \"red\"\n",
                          "my.toml:2: channels.17: is not a MIDI channel from 1 to 16"},
        toml_error_case_t{"bad_colour", "[channels]\n3 = \"chartreux\"\n",
                          "my.toml:2: channels.3: must be a colour: a name (red, green, blue, ...), #RRGGBB, off or a "
                          "code 0 to 255, not \"chartreux\""},
        toml_error_case_t{"colour_of_wrong_type", "[channels]\n3 = true\n",
                          "my.toml:2: channels.3: must be a colour: a name (red, green, blue, ...), #RRGGBB, off or a "
                          "code 0 to 255, not true"},
        toml_error_case_t{"scale_note", "[scale]\nX4 = 1\n",
                          "my.toml:2: scale.X4: is not a note from 0 to 127 or a name from C-1 to G9 (C4 = 60)"},
        toml_error_case_t{"key_past_the_keyboard", "[keyboard]\nkeys = 61\n[direct_keys]\n62 = \"red\"\n",
                          "my.toml:4: direct_keys.62: is not a key from 1 to 61"},
        toml_error_case_t{"unknown_source", "[sources.drums]\npriority = 1\n",
                          "my.toml:1: sources.drums: unknown source (known: midi, scale, keys)"},
        toml_error_case_t{"priority", "[sources.midi]\npriority = 5\n",
                          "my.toml:2: sources.midi.priority: must be a number from 1 to 4, not 5"},
        toml_error_case_t{"disabled_not_array", "[sources.keys]\ndisabled = \"red\"\n",
                          "my.toml:2: sources.keys.disabled: must be an array of colours, not \"red\""},
        toml_error_case_t{"disabled_item", "[sources.keys]\ndisabled = [\"red\",\n  \"nope\"]\n",
                          "my.toml:3: sources.keys.disabled.1: must be a colour: a name (red, green, blue, ...), "
                          "#RRGGBB, off or a code 0 to 255, not \"nope\""},
        toml_error_case_t{"palette_entry", "[palette]\n17 = \"#12\"\n",
                          "my.toml:2: palette.17: must be #RRGGBB or #RRGGBB/VELOCITY (velocity 1 to 127), not "
                          "\"#12\""},
        toml_error_case_t{"palette_velocity", "[palette]\n17 = \"#123456/128\"\n",
                          "my.toml:2: palette.17: must be #RRGGBB or #RRGGBB/VELOCITY (velocity 1 to 127), not "
                          "\"#123456/128\""},
        toml_error_case_t{"palette_code", "[palette]\n0 = \"#123456\"\n",
                          "my.toml:2: palette.0: is not a colour code from 1 to 255"},
        toml_error_case_t{"leds_per_key", "[leds]\nper_key = 0\n",
                          "my.toml:2: leds.per_key: must be a number from 0.01 to 64, not 0"},
        toml_error_case_t{"output_target", "[leds]\noutputs = [\"ddp://x\",\n  \"dmx://y\"]\n",
                          "my.toml:3: leds.outputs.1: takes ddp://HOST[:PORT], sacn://HOST[:PORT][/UNIVERSE], "
                          "adalight:DEVICE[@BAUD], midi:PORT or spi:DEVICE[@HZ], not 'dmx://y'"},
        toml_error_case_t{"outputs_item", "[leds]\noutputs = [\"ddp://x\", 3]\n",
                          "my.toml:2: leds.outputs.1: must be a string, not 3"},
        toml_error_case_t{"date", "[keyboard]\nkeys = 1979-05-27\n",
                          "my.toml:2: keyboard.keys: must not be a date or a time"},
        toml_error_case_t{"table_expected", "keyboard = 3\n", "my.toml:1: keyboard: must be a table of keyboard "
                                                               "settings, not 3"},
        toml_error_case_t{"not_toml", "[keyboard]\nkeys = = 3\n", "my.toml:2: not TOML: Error while parsing value: could not determine value type"},
        // A good field before a bad one changes nothing either.
        toml_error_case_t{"whole_or_nothing", "[keyboard]\ntranspose = 3\n[channels]\n1 = \"#102030\"\n2 = 300\n",
                          "my.toml:5: channels.2: must be a colour: a name (red, green, blue, ...), #RRGGBB, off or "
                          "a code 0 to 255, not 300"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the TOML library is not given: text it would mishandle (the fuzzer's findings: an
// assertion or unreachable code of toml++ 3.3 reached), and nesting no set-up needs, refused
// with the line before it parses; the same characters where TOML allows them, which it reads
// (an empty message, or the set-up's own refusal of what it read).
class toml_text : public ::testing::TestWithParam<toml_error_case_t> {};

// Only the parser runs here, nothing is applied to a set-up, so tables and keys that no set-up
// knows, such as a or x, are fine in these texts.
TEST_P(toml_text, is_refused_with_its_line_before_the_library_reads_it_or_read)
{
    try {
        parse_toml(GetParam().text, "my.toml");
        // Reached only when the text was read. A case that expects an error has a message, so it
        // fails here; a case that expects success passes.
        EXPECT_EQ(GetParam().message, "") << "read";
    } catch (const setup_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Wraps the value 1 in the given number of levels: nested(\"[\", 2, \"]\") gives [[1]]. The
// closing text is repeated as it is, so opening and closing text must match as a pair.
std::string nested(const std::string& open, unsigned levels, const std::string& close)
{
    std::string text;
    for (unsigned i = 0; i < levels; ++i)
        text += open;
    text += "1";
    for (unsigned i = 0; i < levels; ++i)
        text += close;
    return text;
}

// Builds a key of that many parts joined by dots: dotted(3) gives a.a.a. Each part opens a level
// of its own without a single bracket, which is why the depth limit has to count dots as well.
std::string dotted(unsigned parts)
{
    std::string key = "a";
    for (unsigned i = 1; i < parts; ++i)
        key += ".a";
    return key;
}

// Only the reason; each case puts its own file and line in front of it.
const std::string too_deep = "nested deeper than 16 levels (tables, arrays and dotted keys): no set-up file";

// The first text is given with its length, 23 bytes, because a string made from the bare literal
// would end at the zero byte. Depth adds up over headers, keys and values: a header of 8 parts, a
// key of 3 and 5 arrays make exactly 16 and are read, as are 8 + 1 + 7 for b. A header [[...]] of
// 16 parts is refused, since the array counts as one more level. The dates are valid TOML, but
// parse_toml itself refuses them afterwards, with the place of the value.
INSTANTIATE_TEST_SUITE_P(
    table, toml_text,
    ::testing::Values(
        toml_error_case_t{"control_character", std::string("[keyboard]\nkeys = 3\n[\0\n", 23),
                          "my.toml:3: not TOML: control character 0x00"},
        toml_error_case_t{"table_header_of_a_comment", "[keyboard]\nkeys = 3\n[   # oops\n",
                          "my.toml:3: not TOML: a table header begins with its name, not '#'"},
        toml_error_case_t{"table_header_of_an_equals_sign", "[[=]]\n",
                          "my.toml:1: not TOML: a table header begins with its name, not '='"},
        toml_error_case_t{"character_where_whitespace_may_come", "[keyboard]\nkeys = 3 \u00e9\n",
                          "my.toml:2: not TOML: U+00E9 may come only in a string or a comment"},
        toml_error_case_t{"character_before_a_table", "\ufef7[keyboard]\n",
                          "my.toml:1: not TOML: U+FEF7 may come only in a string or a comment"},
        toml_error_case_t{"character_after_a_key", "[scale]\nC\u266f4 = \"gold\"\n",
                          "my.toml:2: not TOML: U+266F may come only in a string or a comment; a key of other "
                          "characters than letters, digits, - and _ is written in quotes: \"C\u266f4\""},
        toml_error_case_t{"character_in_a_value", "[keyboard]\nlowest = D\u266d2\n",
                          "my.toml:2: not TOML: U+266D may come only in a string or a comment; a name or a colour "
                          "is written in quotes: \"D\u266d2\""},
        toml_error_case_t{"byte_that_is_no_utf_8", "[keyboard]\nkeys = \xff\n",
                          "my.toml:2: not TOML: the byte 0xFF may come only in a string or a comment"},
        toml_error_case_t{"character_after_a_backslash", "[play]\nx = \"\"\"a\\\u00e9\"\"\"\n",
                          "my.toml:2: not TOML: U+00E9 right after a backslash in a string"},
        toml_error_case_t{"character_after_a_line_ending_backslash", "x = \"\"\"a\\  \n\n  \u3001\"\"\"\n",
                          "my.toml:3: not TOML: U+3001 where the whitespace after a line-ending backslash ends"},
        toml_error_case_t{"closing_brace_in_an_array", "[leds]\noutputs = [\n  # none\n}\n",
                          "my.toml:4: not TOML: an array holds values, not '}'"},
        toml_error_case_t{"date_and_time_without_a_time", "[keyboard]\nkeys = 1979-05-27T:00\n",
                          "my.toml:2: not TOML: a date and time has a digit after its 'T', not '1979-05-27T:00'"},
        toml_error_case_t{"date_and_a_time_of_one_digit", "[keyboard]\nnotes = { 1 = 1_979-05-27 2}\n",
                          "my.toml:2: not TOML: a date and a time of one digit, '1_979-05-27 2'"},
        toml_error_case_t{"what_looks_like_a_date_and_a_time_of_one_digit", "a = [{b = 197;-05-27 2}]\n",
                          "my.toml:1: not TOML: a date and a time of one digit, '197;-05-27 2'"},
        toml_error_case_t{"backslash_at_the_end", "[keyboard]\n\"\\",
                          "my.toml:2: not TOML: Error while parsing string: encountered end-of-file"},
        toml_error_case_t{"table_header_30000_levels_deep", "[" + dotted(30000) + "]\n", "my.toml:1: " + too_deep},
        toml_error_case_t{"table_of_an_array_17_levels_deep", "\n[[" + dotted(16) + "]]\n", "my.toml:2: " + too_deep},
        toml_error_case_t{"dotted_key_17_levels_deep", "[a]\n" + dotted(16) + " = 1\n", "my.toml:2: " + too_deep},
        toml_error_case_t{"arrays_10000_levels_deep", "a = " + nested("[", 10000, "]") + "\n", "my.toml:1: " + too_deep},
        toml_error_case_t{"inline_tables_17_levels_deep", "a = " + nested("{a = ", 16, "}") + "\n",
                          "my.toml:1: " + too_deep},
        // Where TOML allows them, the same characters are read.
        toml_error_case_t{"characters_in_strings_and_comments",
                          "\xef\xbb\xbf# \u00e9\u266f\n[scale] # \ufef7\n\"C\u266f4\" = \"gold \u00e9\"\n"
                          "\"D\u266d4\" = '\u3001'\nE4 = \"\"\"\n  a \\\n  b \u00e9\\t\"\"\"\n",
                          ""},
        toml_error_case_t{"dates_and_times", "a = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00, 07:32:00]\n",
                          "my.toml:1: a.0: must not be a date or a time"},
        toml_error_case_t{"values_16_levels_deep",
                          "[" + dotted(8) + "]\n" + dotted(3) + " = " + nested("[", 5, "]") + "\nb = { " +
                              dotted(7) + " = 1 }\n",
                          ""},
        toml_error_case_t{"no_value_at_the_end", "[keyboard]\nkeys = ",
                          "my.toml:2: not TOML: Error while parsing key-value pair: encountered end-of-file"},
        // A word without the quotes it needs: the library's error, and how to write it.
        toml_error_case_t{"unquoted_colour_name", "[channels]\n1 = red   # mine\n",
                          "my.toml:2: not TOML: Error while parsing value: could not determine value type; a name or "
                          "a colour is written in quotes: \"red\""},
        toml_error_case_t{"unquoted_rgb_colour", "[channels]\n1 = #ff0000\n",
                          "my.toml:2: not TOML: Error while parsing key-value pair: expected value, saw '#'; a name "
                          "or a colour is written in quotes: \"#ff0000\""},
        toml_error_case_t{"unquoted_note_with_a_sharp", "[scale]\nC#4 = \"gold\"\n",
                          "my.toml:2: not TOML: Error while parsing key-value pair: expected '=', saw '#'; a key of "
                          "other characters than letters, digits, - and _ is written in quotes: \"C#4\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The document goes in as text and is compared with a model filled in by hand, so a field that is
// read into the wrong place shows up as a difference.
TEST(toml_files, set_every_field_of_the_model)
{
    setup_t setup;
    // The [palette] table stands after the tables that use its colours, yet it counts for them:
    // \"white\" for channel 10 must find code 5, which gets that colour only further down.
    apply_document(setup, parse_toml(R"(
[keyboard]
keys = 61
lowest = "C2"
transpose = +12
enable = false
sustain = true
notes = { 1 = "A1", 61 = 100 }

[channels]
1 = "azure"
10 = "white"
16 = "off"

[scale]
C4 = "yellow"
"F#4" = 5
64 = "#102030"

[direct_keys]
3 = 7

[sources.midi]
priority = 2
disabled = ["green", 9]

[sources.keys]
priority = 4

[palette]
5 = "#ffffff/100"

[leds]
outputs = ["ddp://127.0.0.1", "midi:1"]
out_channel = 2
count = 122
per_key = 2.0
offset = 3
reverse = true
brightness = 50
fps = 30
fade = 250
)",
                                     "f.toml"));
    setup_t want;
    want.keys = 61;
    // C2 is 12 * (2 + 1) = 36.
    want.lowest_note = 36;
    want.transpose = 12;
    want.enable = false;
    want.sustain = true;
    // A1 is 12 * 2 + 9 = 33; key 61 gets its note as a plain number.
    want.key_notes = {{1, 33}, {61, 100}};
    want.channel_colour[1] = 12;
    want.channel_colour[10] = 5; // white: the palette makes code 5 white
    want.channel_colour[16] = 0;
    // Code 5 is given as a number and stays as it is. #102030 is in no palette, so it takes 17,
    // the first free code.
    want.scale = {{60, 4}, {66, 5}, {64, 17}}; // a new code for a new colour
    want.direct_keys = {{3, 7}};
    // Priority first, then the disabled codes: \"green\" has become code 2 and 9 was given as a
    // number.
    want.of(source_t::midi) = {2, {2, 9}};
    want.of(source_t::keys).priority = 4;
    // One entry comes from the [palette] table with its velocity 100, the other was made for the
    // new colour in [scale] and has no velocity.
    want.palette = {{5, {0xFFFFFF, 100}}, {17, {0x102030, 0}}};
    want.leds.outputs = {kg_leds::parse_output_target("ddp://127.0.0.1", ""), kg_leds::parse_output_target("midi:1", "")};
    want.leds.out_channel = 2;
    // In order: the LED count, the LEDs per key, the offset and whether the strip runs in reverse.
    want.leds.layout = {122, 2.0, 3, true};
    want.leds.brightness = 50;
    want.leds.fps = 30;
    want.leds.fade_ms = 250;
    EXPECT_EQ(setup, want);
}

// A set-up that differs from the default everywhere.
setup_t everything_changed()
{
    // Shared by the TOML and JSON trips and the patch test, so a change here can shift the values
    // they expect, such as 28 for E1 or 16 for pink. #abcdef and white are not among the built-in
    // colours and therefore take new codes, which puts palette entries into the set-up that the
    // document does not list itself. The 76 keys are needed for direct key 76 to be valid.
    setup_t s;
    apply_document(s, parse_toml(R"(
[keyboard]
keys = 76
lowest = "E1"
transpose = -3
sustain = true
notes = { 2 = "C#2" }
[channels]
2 = "#abcdef"
10 = "pink"
[scale]
"C#4" = "gold"
[direct_keys]
76 = "white"
[sources.scale]
priority = 1
disabled = [4]
[palette]
3 = "#010203/9"
[leds]
outputs = ["sacn://multicast/2"]
per_key = 1.6
fade = 10
gamma = 2.2
strip = "sk6812-rgbw"
color_order = "wrgb"
)",
                                 "x.toml"));
    return s;
}

TEST(toml_files, written_and_read_back_give_the_same_set_up)
{
    const setup_t original = everything_changed();
    const std::string text = to_toml(original);
    // Reading starts from a default set-up, so whatever the written text leaves out has to be a
    // default value for the comparison to hold.
    setup_t read;
    apply_document(read, parse_toml(text, "saved.toml"), "saved.toml");
    // The code numbers are compared too, so a new colour must come back under the code it had and
    // not merely look the same.
    EXPECT_EQ(read, original) << text;
    // A note is saved by its name and a colour by its RGB, not as the numbers 28 and 17 that a
    // reader of the file could not place.
    EXPECT_NE(text.find("lowest = \"E1\""), std::string::npos) << text;
    EXPECT_NE(text.find("2 = \"#abcdef\""), std::string::npos) << text;
    EXPECT_EQ(to_toml(setup_t()), "");
}

// The example set-up file shows every key, but lights nothing and holds nothing of itself: its
// values are the defaults, the rest comments.
TEST(toml_files, the_example_set_up_file_gives_the_default_set_up)
{
    // The names in the last argument are tables that may stand in the file although they are no
    // part of a set-up; without them, a table such as [play] would be refused as unknown.
    setup_t setup;
    apply_document(setup, read_toml_file(std::string(KEYGLOW_EXAMPLES) + "/setup.toml"), "setup.toml",
                   {"play", "live", "practice"});
    EXPECT_EQ(setup, setup_t());
}

TEST(toml_files, reading_a_missing_directory_or_huge_file_names_it)
{
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("kg_setup_read_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    EXPECT_THROW(read_toml_file(dir / "none.toml"), setup_error);
    // A directory is a case of its own: the path exists, so a check for a missing file would not
    // catch it.
    EXPECT_THROW(read_toml_file(dir), setup_error);
    const fs::path big = dir / "big.toml";
    // A single long line of # is a valid TOML comment, so the size, one byte over the limit, is
    // the only reason to refuse this file.
    kg_test::write_file(big, std::string(max_setup_file_size + 1, '#'));
    try {
        read_toml_file(big);
        FAIL();
    } catch (const setup_error& e) {
        EXPECT_EQ(e.file(), big.string());
    }
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// JSON.

TEST(json, gives_the_whole_model_and_reads_it_back_unchanged)
{
    const setup_t original = everything_changed();
    const nlohmann::json j = to_json(original);
    // Unlike TOML, JSON gives notes and channel colours as numbers: E1 is 12 * 2 + 4 = 28 and pink
    // is code 16.
    EXPECT_EQ(j["keyboard"]["lowest"], 28);
    EXPECT_EQ(j["channels"]["10"], 16);
    // Code 1 has no entry in this set-up; the JSON palette lists the built-in colours too, each
    // with a velocity.
    EXPECT_EQ(j["palette"]["1"], "#ff0000/1");
    EXPECT_EQ(j["palette"]["3"], "#010203/9");
    setup_t read;
    apply_json_patch(read, j.dump());
    // The palette reads back with every code it lists as an entry; it shows the same colours.
    EXPECT_EQ(to_json(read), j);
    // Without this the last comparison would fail, because the listed built-in colours have become
    // entries in read. With the palette set aside, it checks that all other fields came back
    // unchanged.
    read.palette = original.palette;
    EXPECT_EQ(read, original);
}

TEST(json, patches_change_only_what_they_name)
{
    // The copy is taken before the patch and then changed by hand only where the patch names
    // something, so the comparison also catches any field that changed without being named.
    setup_t setup = everything_changed();
    setup_t want = setup;
    // Null removes a scale note, and \"off\" removes a direct key instead of storing code 0 for
    // it, so key 76 is gone from the expected map. Key 1 is added next to what was there.
    apply_json_patch(setup, R"({"channels": {"3": "red"}, "keyboard": {"transpose": 5}, "scale": {"C#4": null},
                                "direct_keys": {"76": "off", "1": 9}, "sources": {"midi": {"disabled": ["red"]}}})");
    want.channel_colour[3] = 1;
    want.transpose = 5;
    want.scale.clear();
    want.direct_keys = {{1, 9}};
    want.of(source_t::midi).disabled = {1};
    EXPECT_EQ(setup, want);

    // A document already parsed goes the same way.
    apply_json_patch_value(setup, nlohmann::json{{"keyboard", {{"lowest", "C2"}}}});
    want.lowest_note = 36;
    EXPECT_EQ(setup, want);
    // A patch must be an object at the top, whether it comes as text or already parsed.
    EXPECT_THROW(apply_json_patch_value(setup, nlohmann::json::array()), setup_error);
}

struct json_error_case_t {
    const char* name;
    const char* json;
    // The dotted path of the field at fault, compared apart from the reason because a patch has no
    // file or line to report.
    const char* field;
    const char* reason;
};

class json_errors : public ::testing::TestWithParam<json_error_case_t> {};

// The first bad field ends the whole patch. In the second_field_bad case transpose is valid and
// comes before the bad fps, and it must still not reach the set-up.
TEST_P(json_errors, name_the_first_bad_field_and_change_nothing)
{
    setup_t setup;
    try {
        apply_json_patch(setup, GetParam().json);
        FAIL() << "no error";
    } catch (const setup_error& e) {
        EXPECT_EQ(e.field(), GetParam().field);
        EXPECT_EQ(e.reason(), GetParam().reason);
    }
    EXPECT_EQ(setup, setup_t());
}

// 1e400 does not fit a double, so the parser itself refuses it; 18446744073709551615 is read and
// then fails the range check. In the same_note case the error names C4 although it is written
// first, because the JSON library keeps an object's keys sorted and \"60\" comes before \"C4\".
// The two clash even though one of them is null. Null is refused for a channel, which must have a
// colour, while it removes a scale note.
INSTANTIATE_TEST_SUITE_P(
    table, json_errors,
    ::testing::Values(
        json_error_case_t{"not_json", "{\"keyboard\": ", "",
                          "not JSON: parse error at line 1, column 14: syntax error while parsing value - unexpected "
                          "end of input; expected '[', '{', or a literal"},
        json_error_case_t{"not_an_object", "[1, 2]", "", "must be a JSON object"},
        json_error_case_t{"number_too_large", "{\"keyboard\": {\"keys\": 1e400}}", "",
                          "not JSON: number overflow parsing '1e400'"},
        json_error_case_t{"range", R"({"keyboard": {"transpose": 300}})", "keyboard.transpose",
                          "must be a number from -127 to 127, not 300"},
        json_error_case_t{"fraction", R"({"leds": {"brightness": 50.5}})", "leds.brightness",
                          "must be a number from 0 to 100, not 50.5"},
        json_error_case_t{"type", R"({"keyboard": {"enable": "yes"}})", "keyboard.enable",
                          "must be true or false, not \"yes\""},
        json_error_case_t{"huge_number", R"({"keyboard": {"keys": 18446744073709551615}})", "keyboard.keys",
                          "must be a number from 1 to 65536, not 1.84467e+19"},
        json_error_case_t{"null_channel", R"({"channels": {"2": null}})", "channels.2",
                          "must be a colour: a name (red, green, blue, ...), #RRGGBB, off or a code 0 to 255, not "
                          "null"},
        json_error_case_t{"second_field_bad", R"({"keyboard": {"transpose": 2}, "leds": {"fps": 0}})", "leds.fps",
                          "must be a number from 1 to 1000, not 0"},
        json_error_case_t{"same_note", R"({"scale": {"C4": "gold", "60": null}})", "scale.C4",
                          "names the same note as 60"},
        json_error_case_t{"too_deep", "{\"a\":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]}", "",
                          "nested deeper than 16 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Single fields from the command line, as text.

TEST(command_line_fields, read_numbers_signs_booleans_notes_and_colours_from_text)
{
    // doc_value_t::text marks a value as typed text, from which the field takes the type it needs.
    // In a document the same strings are refused: keys = \"61\" is no number in TOML, and \"yes\"
    // is no boolean in JSON.
    setup_t setup;
    apply_field(setup, "keyboard.transpose", doc_value_t::text("+12"));
    apply_field(setup, "keyboard.lowest", doc_value_t::text("C2"));
    apply_field(setup, "keyboard.sustain", doc_value_t::text("yes"));
    apply_field(setup, "channels.2", doc_value_t::text("#102030"));
    apply_field(setup, "leds.per_key", doc_value_t::text("1.5"));
    EXPECT_EQ(setup.transpose, 12);
    EXPECT_EQ(setup.lowest_note, 36u);
    EXPECT_TRUE(setup.sustain);
    // A new colour takes a free code here as well, the first one being 17.
    EXPECT_EQ(setup.channel_colour[2], 17u);
    EXPECT_EQ(setup.leds.layout.leds_per_key, 1.5);
    try {
        apply_field(setup, "keyboard.keys", doc_value_t::text("abc"));
        FAIL();
    } catch (const setup_error& e) {
        // The typed text is quoted with single quotes here, where a string from a document appears
        // in double quotes.
        EXPECT_EQ(e.reason(), "must be a number from 1 to 65536, not 'abc'");
    }
    // One sign may come before the digits, not two.
    EXPECT_THROW(apply_field(setup, "keyboard.transpose", doc_value_t::text("+-3")), setup_error);
}

} // namespace

// The keyboard view draws white and black keys apart, lit keys in their colours and a progress
// bar; its plain form carries no escape codes.
#include "host/frames/keyboard_view.h"

#include "host/colour/palette.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kg_frames {
namespace {

using kg_test::lines_of;

// One visible character of a terminal row and the background it is drawn on.
struct cell_t {
    std::optional<std::string> background; // the SGR parameters, e.g. "48;2;230;25;75"
    std::optional<std::string> foreground; // e.g. "38;2;230;25;75"
    std::string glyph;
};

// Splits a row into cells, following the SGR escape sequences.
std::vector<cell_t> cells_of(const std::string& row)
{
    std::vector<cell_t> cells;
    std::optional<std::string> background, foreground;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b') {
            const size_t end = row.find('m', i);
            const std::string params = row.substr(i + 2, end - i - 2);
            if (params == "0") {
                background.reset();
                foreground.reset();
            } else if (params.rfind("48;", 0) == 0) {
                background = params;
            } else if (params.rfind("38;", 0) == 0) {
                foreground = params;
            }
            i = end + 1;
            continue;
        }
        const unsigned char lead = static_cast<unsigned char>(row[i]);
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        cells.push_back({background, foreground, row.substr(i, n)});
        i += n;
    }
    return cells;
}

std::string truecolor_background(kg_colour::rgb_t c)
{
    return "48;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
}

std::string truecolor_foreground(kg_colour::rgb_t c)
{
    return "38" + truecolor_background(c).substr(2);
}

// C4 to C5. C4 lit with code 1, C#4 with code 2.
const std::vector<uint8_t> octave = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const bool black[13] = {false, true, false, true, false, false, true, false, true, false, true, false, false};
const std::string seam = "\u2595";

class keyboard_view_rows : public ::testing::Test {
protected:
    void SetUp() override
    {
        text_ = render_keyboard(octave, 60, 13000000, 26000000, colour_mode_t::truecolor);
        lines_ = lines_of(text_);
        ASSERT_EQ(lines_.size(), 3u);
        upper_ = cells_of(lines_[0]);
        lower_ = cells_of(lines_[1]);
        ASSERT_EQ(upper_.size(), octave.size());
        ASSERT_EQ(lower_.size(), octave.size());
    }

    std::string text_;
    std::vector<std::string> lines_;
    std::vector<cell_t> upper_, lower_;
};

TEST_F(keyboard_view_rows, draws_white_keys_in_both_rows_and_black_keys_in_the_upper_one)
{
    for (size_t k = 0; k < octave.size(); ++k) {
        SCOPED_TRACE("key " + std::to_string(k + 1));
        ASSERT_TRUE(upper_[k].background.has_value());
        EXPECT_EQ(lower_[k].background.has_value(), !black[k]);
        if (!black[k])
            EXPECT_EQ(lower_[k].background, upper_[k].background);
        else
            EXPECT_EQ(lower_[k].glyph, " ");
    }
    // Unlit: every white key one shade, every black key another.
    EXPECT_NE(upper_[2].background, upper_[3].background);
    EXPECT_EQ(upper_[2].background, upper_[4].background);
    EXPECT_EQ(upper_[3].background, upper_[6].background);
}

TEST_F(keyboard_view_rows, draws_lit_keys_in_their_palette_colours)
{
    EXPECT_EQ(upper_[0].background, truecolor_background(kg_colour::default_palette().colour[1]));
    EXPECT_EQ(lower_[0].background, truecolor_background(kg_colour::default_palette().colour[1]));
    EXPECT_EQ(upper_[1].background, truecolor_background(kg_colour::default_palette().colour[2]));
}

TEST(keyboard_view, draws_in_the_colours_of_the_palette_it_is_given)
{
    kg_colour::palette_t palette = kg_colour::default_palette();
    palette.colour[2] = {0x12, 0x34, 0x56};
    const std::string rows = render_key_rows(octave, 60, colour_mode_t::truecolor, 0, palette);
    const std::vector<cell_t> upper = cells_of(lines_of(rows)[0]);
    ASSERT_EQ(upper.size(), octave.size());
    EXPECT_EQ(upper[0].background, truecolor_background(kg_colour::default_palette().colour[1]));
    EXPECT_EQ(upper[1].background, truecolor_background({0x12, 0x34, 0x56}));
}

TEST_F(keyboard_view_rows, parts_neighbouring_white_keys_with_a_line)
{
    for (size_t k = 0; k < octave.size(); ++k) {
        const bool white_pair = !black[k] && k + 1 < octave.size() && !black[k + 1];
        EXPECT_EQ(upper_[k].glyph == seam, white_pair) << "key " << k + 1;
    }
    EXPECT_EQ(upper_[4].glyph, seam);  // E4 | F4
    EXPECT_EQ(upper_[11].glyph, seam); // B4 | C5
}

TEST_F(keyboard_view_rows, leaves_the_terminal_in_its_default_colours_after_each_line)
{
    size_t newlines = 0;
    for (size_t at = text_.find('\n'); at != std::string::npos; at = text_.find('\n', at + 1)) {
        ++newlines;
        EXPECT_EQ(text_.substr(at - 4, 4), "\x1b[0m");
    }
    EXPECT_EQ(newlines, 3u);
    EXPECT_EQ(text_.back(), '\n');
}

TEST(keyboard_view, uses_the_escape_codes_of_the_chosen_colour_mode)
{
    const std::string indexed = render_keyboard(octave, 60, 0, 1, colour_mode_t::xterm256);
    EXPECT_NE(indexed.find("\x1b[48;5;" + std::to_string(kg_colour::xterm256_index(kg_colour::default_palette().colour[1])) + "m"),
              std::string::npos);
    EXPECT_EQ(indexed.find("48;2;"), std::string::npos);
    const std::string truecolor = render_keyboard(octave, 60, 0, 1, colour_mode_t::truecolor);
    EXPECT_EQ(truecolor.find("48;5;"), std::string::npos);
}

TEST(keyboard_view, fills_the_progress_bar_by_elapsed_time)
{
    const struct {
        uint64_t elapsed_us, total_us;
        size_t filled;
        const char* times;
    } cases[] = {
        {0, 26000000, 0, "0:00.0 / 0:26.0"},
        {13000000, 26000000, 5, "0:13.0 / 0:26.0"},
        {26000000, 26000000, 10, "0:26.0 / 0:26.0"},
        {30000000, 26000000, 10, "0:30.0 / 0:26.0"},
        {5000000, 0, 0, "0:05.0 / 0:00.0"},
    };
    for (const auto& c : cases) {
        const std::string bar = lines_of(render_keyboard(octave, 60, c.elapsed_us, c.total_us,
                                                         colour_mode_t::xterm256))[2];
        size_t filled = 0, empty = 0;
        for (size_t at = bar.find("\u2588"); at != std::string::npos; at = bar.find("\u2588", at + 1))
            ++filled;
        for (size_t at = bar.find("\u2591"); at != std::string::npos; at = bar.find("\u2591", at + 1))
            ++empty;
        EXPECT_EQ(filled, c.filled) << c.times;
        EXPECT_EQ(filled + empty, 10u) << c.times;
        EXPECT_NE(bar.find(c.times), std::string::npos) << bar;
    }
}

// A terminal narrower than the keyboard: the rows take two keys per column, then show the middle
// keys only; no line is ever wider than the terminal, so nothing wraps.
TEST(keyboard_view_width, fits_every_line_into_the_columns)
{
    const struct {
        size_t keys, columns, key_columns;
    } cases[] = {
        {88, 0, 88},  {88, 200, 88}, {88, 88, 88}, {88, 87, 44}, {88, 80, 44}, {88, 44, 44},
        {88, 43, 43}, {88, 20, 20},  {25, 24, 13}, {25, 13, 13}, {25, 12, 12}, {1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keys) + " keys in " + std::to_string(c.columns) + " columns");
        const std::vector<uint8_t> matrix(c.keys, 0);
        const std::vector<std::string> lines =
            lines_of(render_keyboard(matrix, 21, 65300000, 600000000, colour_mode_t::xterm256, c.columns));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(key_rows_width(c.keys, c.columns), c.key_columns);
        EXPECT_EQ(cells_of(lines[0]).size(), c.key_columns);
        EXPECT_EQ(cells_of(lines[1]).size(), c.key_columns);
        if (c.columns != 0) {
            EXPECT_LE(cells_of(lines[2]).size(), c.columns);
        }
        // The times, cut only when not even they fit.
        const std::string times = std::string("1:05.3 / 10:00.0").substr(0, c.columns != 0 ? c.columns : 16);
        EXPECT_NE(lines[2].find(times), std::string::npos) << lines[2];
    }
}

TEST(keyboard_view_width, draws_two_keys_per_column_in_half_blocks)
{
    // C4 to C5 in 7 columns: C4 lit with code 1, C#4 with code 2, C5 (alone in the last column)
    // with code 3.
    std::vector<uint8_t> matrix = octave;
    matrix[12] = 3;
    const std::vector<std::string> lines = lines_of(render_key_rows(matrix, 60, colour_mode_t::truecolor, 7));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<cell_t> upper = cells_of(lines[0]), lower = cells_of(lines[1]);
    ASSERT_EQ(upper.size(), 7u);
    ASSERT_EQ(lower.size(), 7u);
    const std::string left_half = "\u258C", right_half = "\u2590";
    // C4 | C#4: the left key is the foreground of a left half block, the right key its background.
    EXPECT_EQ(upper[0].glyph, left_half);
    EXPECT_EQ(upper[0].foreground, truecolor_foreground(kg_colour::default_palette().colour[1]));
    EXPECT_EQ(upper[0].background, truecolor_background(kg_colour::default_palette().colour[2]));
    // In the lower row the black key leaves its half to the terminal.
    EXPECT_EQ(lower[0].glyph, left_half);
    EXPECT_EQ(lower[0].foreground, truecolor_foreground(kg_colour::default_palette().colour[1]));
    EXPECT_FALSE(lower[0].background.has_value());
    // D4 | D#4 unlit: white before black in the upper row; the lower row shows the white key only.
    EXPECT_NE(upper[1].foreground, upper[1].background);
    EXPECT_FALSE(lower[1].background.has_value());
    EXPECT_EQ(lower[1].foreground, upper[1].foreground);
    // E4 | F4, two white keys: both halves in both rows.
    EXPECT_EQ(lower[2].glyph, left_half);
    EXPECT_EQ(lower[2].foreground, upper[2].foreground);
    EXPECT_EQ(lower[2].background, upper[2].background);
    // F#4 | G4: black before white; the lower row shows the white key in the right half.
    EXPECT_EQ(lower[3].glyph, right_half);
    ASSERT_TRUE(upper[3].background.has_value());
    EXPECT_EQ(lower[3].foreground, "38" + upper[3].background->substr(2));
    // C5 alone in the last column.
    EXPECT_EQ(upper[6].foreground, truecolor_foreground(kg_colour::default_palette().colour[3]));
    EXPECT_FALSE(upper[6].background.has_value());
}

TEST(keyboard_view_width, shows_the_middle_keys_when_even_half_blocks_do_not_fit)
{
    // 88 keys in 20 columns: keys 25 to 64 (40 keys, (88 - 40) / 2 = 24 cut on either side).
    std::vector<uint8_t> matrix(88, 0);
    matrix[23] = 1; // key 24: cut
    matrix[24] = 2; // key 25: the first shown
    matrix[63] = 3; // key 64: the last shown
    matrix[64] = 4; // key 65: cut
    const std::string rows = render_key_rows(matrix, 21, colour_mode_t::truecolor, 20);
    const std::vector<cell_t> upper = cells_of(lines_of(rows)[0]);
    ASSERT_EQ(upper.size(), 20u);
    EXPECT_EQ(upper.front().foreground, truecolor_foreground(kg_colour::default_palette().colour[2]));
    EXPECT_EQ(upper.back().background, truecolor_background(kg_colour::default_palette().colour[3]));
    EXPECT_EQ(rows.find(truecolor_background(kg_colour::default_palette().colour[1]).substr(2)), std::string::npos);
    EXPECT_EQ(rows.find(truecolor_background(kg_colour::default_palette().colour[4]).substr(2)), std::string::npos);
}

// What a terminal shows of text: the escape sequences left out, a line a row.
std::vector<std::string> shown_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string line : lines_of(text)) {
        for (std::size_t at; (at = line.find("\x1b[K")) != std::string::npos;)
            line.erase(at, 3); // clear to the end of the line
        std::string shown;
        for (const cell_t& c : cells_of(line))
            shown += c.glyph;
        lines.push_back(shown);
    }
    return lines;
}

TEST(keyboard_view_legend, wraps_at_the_columns_between_entries_and_says_what_stays_dark)
{
    const std::vector<kg_colour::legend_entry_t> legend = {
        {1, "ch 1 Right hand"}, {2, "ch 2 Left hand"}, {3, "ch 3 Strings"}, {4, "ch 4, scale"},
        {5, "ch 5 Ba\u00df"},    {0, "ch 10 Drums"}};
    const std::string b = "\u2588 "; // a swatch and its space
    EXPECT_EQ(shown_lines(render_legend(legend, kg_colour::default_palette(), colour_mode_t::truecolor, 40)),
              (std::vector<std::string>{b + "ch 1 Right hand  " + b + "ch 2 Left hand",
                                        b + "ch 3 Strings  " + b + "ch 4, scale",
                                        b + "ch 5 Ba\u00df  dark: ch 10 Drums"}));
    EXPECT_EQ(shown_lines(render_legend(legend, kg_colour::default_palette(), colour_mode_t::truecolor)).size(), 1u)
        << "no limit";
    // An entry wider than the terminal is cut to it.
    EXPECT_EQ(shown_lines(render_legend({{1, "ch 1 A very long track name"}}, kg_colour::default_palette(),
                                        colour_mode_t::truecolor, 12)),
              (std::vector<std::string>{b + "ch 1 A ver"}));
    for (const std::string& line : lines_of(render_legend(legend, kg_colour::default_palette(),
                                                          colour_mode_t::xterm256, 40)))
        EXPECT_TRUE(line.ends_with("\x1b[0m\x1b[K")) << "colours reset on every line";
}

TEST(keyboard_view_legend, is_one_plain_line_with_the_dark_channels_last)
{
    EXPECT_EQ(legend_text({{1, "ch 1 Piano"}, {4, "ch 4, scale"}, {0, "ch 10 Drums"}}),
              "colours: 1 ch 1 Piano, 4 ch 4, scale; dark: ch 10 Drums");
    EXPECT_EQ(legend_text({{0, "ch 10"}}), "colours: dark: ch 10");
}

TEST(keyboard_view, summarises_on_one_plain_line)
{
    const std::string line = render_summary_line(octave, 60, 12300000, 26000000);
    EXPECT_EQ(line, "0:12.3 / 0:26.0  47%  lit 2: C4=1 C#4=2");
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(render_summary_line(std::vector<uint8_t>(88, 0), 21, 0, 0), "0:00.0 / 0:00.0  0%  lit 0");
}

// What a transport driven by keys shows beside the times, on a terminal and on a plain line.
TEST(keyboard_view, shows_a_pause_and_a_tempo_beside_the_times)
{
    const struct {
        bool paused;
        unsigned tempo;
        const char* text;
    } cases[] = {
        {false, 0, ""}, {false, 100, ""}, {true, 100, "paused"}, {false, 80, "tempo 80%"},
        {true, 125, "paused, tempo 125%"}, {true, 0, "paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(transport_text(c.paused, c.tempo), c.text);
        const std::string bar = lines_of(render_keyboard(octave, 60, 13000000, 26000000, colour_mode_t::xterm256,
                                                         80, kg_colour::default_palette(), c.text))[2];
        EXPECT_NE(bar.find(std::string("0:13.0 / 0:26.0") + (*c.text ? "  " : "") + c.text), std::string::npos)
            << bar;
    }
    EXPECT_EQ(render_summary_line(octave, 60, 12300000, 26000000, "paused"),
              "0:12.3 / 0:26.0  paused  47%  lit 2: C4=1 C#4=2");
}

TEST(keyboard_view, formats_play_time_in_minutes_seconds_and_tenths)
{
    const struct {
        uint64_t us;
        const char* text;
    } cases[] = {{0, "0:00.0"},        {99999, "0:00.0"},        {100000, "0:00.1"},
                 {59999999, "0:59.9"}, {60000000, "1:00.0"},     {65300000, "1:05.3"},
                 {3600000000u, "60:00.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_play_time(c.us), c.text) << c.us;
}

} // namespace
} // namespace kg_frames

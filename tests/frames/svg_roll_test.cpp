// The piano roll finds each key's lit runs and draws them as one rectangle each, in a document
// that an XML parser accepts.
#include "host/frames/svg_roll.h"

#include "host/colour/palette.h"
#include "host/midi/demo_piece.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kg_frames {

// Tests the roll in two steps: led_runs is compared directly with lists of runs, and
// render_svg_roll through the document it returns. The fixture's load keeps that document twice,
// in a file where xmllint parses it and counts elements, and as text for searches where the exact
// spelling matters, so a case calls load before using either. Several drawing cases share one set
// of frames and its runs. PrintTo lies in the run type's own namespace, where gtest finds it when
// it prints a run that did not match.
void PrintTo(const led_run_t& r, std::ostream* os)
{
    *os << "{key " << r.key << " code " << unsigned(r.code) << " " << r.start_us << ".." << r.end_us << "}";
}

namespace {

// Four keys: key 1 changes colour without going dark, key 2 stays lit to the end, key 4 is lit
// for no time at 200 and then with a code past the sixteen distinct colours.
const std::vector<led_frame_t> frames = {
    {0, {1, 0, 0, 0}},   {100, {1, 2, 0, 0}}, {200, {3, 2, 0, 0}},
    {200, {3, 2, 0, 5}}, {200, {3, 2, 0, 0}}, {300, {0, 2, 0, 200}},
};
// In order of start time, not of key, and the comparison depends on that order. Key 4's code 5
// begins and ends at 200 and so gives no run; keys 2 and 4 are still lit after the last frame, and
// their runs end at the 500 passed as the end.
const std::vector<led_run_t> runs = {
    {1, 1, 0, 200}, {2, 2, 100, 500}, {1, 3, 200, 300}, {4, 200, 300, 500}};

TEST(led_runs, merges_equal_colours_splits_changes_and_drops_instants)
{
    EXPECT_EQ(led_runs(frames, 500), runs);
}

TEST(led_runs, ends_at_the_last_frame_when_the_end_is_earlier)
{
    // The end given is 20, but a frame at 40 still shows the key lit, so the run goes on to 40.
    EXPECT_EQ(led_runs({{10, {1}}, {40, {1}}}, 20), (std::vector<led_run_t>{{1, 1, 10, 40}}));
}

TEST(led_runs, counts_cells_missing_from_a_short_matrix_as_unlit)
{
    // The frame at 50 has one cell only, which puts key 2 out there and splits its light into two
    // runs.
    EXPECT_EQ(led_runs({{0, {0, 7}}, {50, {0}}, {80, {0, 7}}}, 100),
              (std::vector<led_run_t>{{2, 7, 0, 50}, {2, 7, 80, 100}}));
}

TEST(led_runs, refuses_frames_out_of_time_order)
{
    // Only a step back in time is refused: the shared frames hold three at time 200 and are
    // accepted.
    EXPECT_THROW(led_runs({{10, {1}}, {9, {0}}}, 20), std::invalid_argument);
    EXPECT_THROW(render_svg_roll({{10, {1}}, {9, {0}}}, 20), std::invalid_argument);
}

// Writes the document to a file and asks xmllint about it.
class svg_roll_document : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the case's name keep tests that run at the same time from writing to
        // each other's file.
        path_ = std::filesystem::temp_directory_path() /
                ("kg_play_svg_roll_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".svg");
    }
    void TearDown() override { std::filesystem::remove(path_); }

    void load(const std::string& svg)
    {
        // The unnamed stream is closed at the end of this statement, so the whole document is in
        // the file before xmllint opens it.
        std::ofstream(path_) << svg;
        svg_ = svg;
    }

    // xmllint's exit status and output; --noout alone prints only errors.
    std::pair<int, std::string> xmllint(const std::string& arguments) const
    {
        // The arguments go to the shell as they are, so callers quote their own. Error output is
        // joined to standard output because the pipe carries only the latter.
        const std::string command = std::string(KEYGLOW_XMLLINT) + " " + arguments + " '" +
                                    path_.string() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return {-1, "popen failed"};
        std::string output;
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
            output.append(buf, n);
        // pclose waits for xmllint to end and returns its wait status, in which an exit code of 1
        // is 256 on Linux; callers only compare it with 0.
        return {::pclose(pipe), output};
    }

    std::string count(const std::string& xpath) const
    {
        // The shell sees the expression in double quotes, so strings inside it must use single
        // ones. The count comes back as text, without its line end.
        auto [status, output] = xmllint("--xpath \"count(" + xpath + ")\"");
        EXPECT_EQ(status, 0) << output;
        return output.substr(0, output.find('\n'));
    }

    std::filesystem::path path_;
    std::string svg_;
};

TEST_F(svg_roll_document, is_well_formed_xml_with_an_escaped_title)
{
    svg_roll_options_t options;
    options.title = "<Bach & \"Sons\"> 'live'";
    load(render_svg_roll(frames, 500, options));
    auto [status, output] = xmllint("--noout");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
    // Searched for in the raw text, since a parser would turn the escapes back into characters.
    EXPECT_NE(svg_.find("&lt;Bach &amp; &quot;Sons&quot;&gt; &apos;live&apos;"), std::string::npos);
}

TEST_F(svg_roll_document, draws_one_rectangle_per_lit_run_in_its_colour)
{
    load(render_svg_roll(frames, 500));
    // local-name() matches an element whatever its namespace; a plain rect in XPath would match
    // only elements that have none.
    EXPECT_EQ(count("//*[local-name()='rect'][@class='cell']"), "4");
    EXPECT_EQ(count("//*[local-name()='rect'][@class='cell'][@data-key='1']"), "2");
    EXPECT_EQ(count("//*[local-name()='rect'][@class='cell'][@data-key='3']"), "0");
    for (const led_run_t& r : runs)
        EXPECT_EQ(count("//*[local-name()='rect'][@class='cell'][@data-key='" + std::to_string(r.key) +
                        "'][@data-code='" + std::to_string(r.code) + "'][@fill='" +
                        kg_colour::hex_colour(kg_colour::default_palette().colour[r.code]) + "']"),
                  "1")
            << "key " << r.key << " code " << unsigned(r.code);
}

TEST_F(svg_roll_document, lists_every_code_used_in_the_legend)
{
    load(render_svg_roll(frames, 500));
    // Codes 1, 2, 3 and 200. Code 5 is in a frame too, but was lit for no time and gets no swatch.
    EXPECT_EQ(count("//*[local-name()='rect'][@class='swatch']"), "4");
    EXPECT_NE(svg_.find("colour 200<"), std::string::npos);
    EXPECT_EQ(count("//*[local-name()='rect'][@class='swatch'][@fill='" +
                    kg_colour::hex_colour(kg_colour::default_palette().colour[200]) + "']"),
              "1");
}

TEST_F(svg_roll_document, draws_in_the_colours_of_the_palette_it_is_given)
{
    svg_roll_options_t options;
    // Code 200 has one run and one swatch, so the changed colour must turn up once in each kind.
    options.palette.colour[200] = {0x12, 0x34, 0x56};
    load(render_svg_roll(frames, 500, options));
    for (const char* kind : {"cell", "swatch"})
        EXPECT_EQ(count(std::string("//*[local-name()='rect'][@class='") + kind + "'][@fill='#123456']"), "1") << kind;
}

TEST_F(svg_roll_document, names_what_each_colour_stands_for_in_the_legend)
{
    svg_roll_options_t options;
    options.legend = {{1, "ch 1 Piano"}, {2, "ch 2, scale"}, {9, "keys"}};
    load(render_svg_roll(frames, 500, options));
    EXPECT_NE(svg_.find(">ch 1 Piano<"), std::string::npos);
    EXPECT_NE(svg_.find(">ch 2, scale<"), std::string::npos);
    EXPECT_NE(svg_.find(">colour 3<"), std::string::npos) << "a code without a label";
    EXPECT_EQ(svg_.find(">keys<"), std::string::npos) << "a code the picture does not use";
}

TEST_F(svg_roll_document, says_which_channels_stay_dark_in_the_legend)
{
    svg_roll_options_t options;
    // Code 0 is no colour: its label goes to an extra swatch without fill, marked as dark.
    options.legend = {{1, "ch 1 Piano"}, {0, "ch 10 Drums, ch 11"}};
    load(render_svg_roll(frames, 500, options));
    EXPECT_NE(svg_.find(">dark: ch 10 Drums, ch 11<"), std::string::npos);
    EXPECT_EQ(count("//*[local-name()='rect'][@class='swatch']"), "5") << "the four codes used, and the dark";
    EXPECT_EQ(count("//*[local-name()='rect'][@class='swatch'][@fill='none']"), "1");
}

// The height of the document and the labels of its time axis.
struct roll_shape_t {
    double height = 0;
    std::vector<std::string> ticks;
};

roll_shape_t shape_of(const std::string& svg)
{
    roll_shape_t shape;
    // Takes the first height in the text as the document's; 8 is the length of the searched
    // string, and stod stops at the closing quote.
    const std::size_t at = svg.find("height=\"");
    shape.height = std::stod(svg.substr(at + 8));
    for (std::size_t t = svg.find("class=\"tick\""); t != std::string::npos; t = svg.find("class=\"tick\"", t + 1)) {
        const std::size_t from = svg.find('>', t) + 1;
        shape.ticks.push_back(svg.substr(from, svg.find('<', from) - from));
    }
    return shape;
}

// A piece's bars and beats: a line at each across the roll, the bars numbered; beats closer
// than 4 pixels apart are left out, and so are lines past the end.
TEST_F(svg_roll_document, draws_the_bars_and_beats_it_is_given_where_they_can_be_told_apart)
{
    const std::vector<led_frame_t> frames = {{0, {1, 0}}, {4000000, {0, 0}}};
    svg_roll_options_t options; // 40 pixels a second: beats of 0.5 s are 20 pixels apart
    options.bar_lines_us = {0, 2000000, 4000000, 6000000};
    for (std::uint64_t t = 0; t < 6000000; t += 500000)
        options.beat_lines_us.push_back(t);
    load(render_svg_roll(frames, 4000000, options));
    EXPECT_EQ(count("//*[local-name()='line'][@class='bar']"), "3");
    // Beats from 0 to 4 s, with the one at the very end kept and those at 4.5 s and later dropped:
    // 9. Beats that fall on a bar line count as well.
    EXPECT_EQ(count("//*[local-name()='line'][@class='beat']"), "9");
    EXPECT_EQ(count("//*[local-name()='text'][@class='bar-number']"), "3");
    EXPECT_EQ(count("//*[local-name()='text'][@class='bar-number'][.='3']"), "1");

    // Beats of 50 ms at 40 pixels a second are 2 pixels apart: only the bars.
    options.beat_lines_us.clear();
    for (std::uint64_t t = 0; t < 4000000; t += 50000)
        options.beat_lines_us.push_back(t);
    load(render_svg_roll(frames, 4000000, options));
    EXPECT_EQ(count("//*[local-name()='line'][@class='beat']"), "0");
    EXPECT_EQ(count("//*[local-name()='line'][@class='bar']"), "3");

    options.bar_lines_us.clear();
    options.beat_lines_us.clear();
    load(render_svg_roll(frames, 4000000, options));
    EXPECT_EQ(count("//*[local-name()='g'][@class='meter']"), "0");
}

TEST_F(svg_roll_document, fits_a_long_song_into_its_most_height_with_a_labelled_axis)
{
    // One key lit from 0 to 27 minutes: at 40 pixels a second that would be 64,800 pixels.
    const std::uint64_t end = 27ull * 60 * 1000000;
    const std::vector<led_frame_t> song = {{0, {1}}, {end, {0}}};
    load(render_svg_roll(song, end));
    const roll_shape_t shape = shape_of(svg_);
    // The limit applies to the roll itself; the 200 leaves room for what is drawn around it.
    EXPECT_LE(shape.height, svg_default_max_height + 200.0);
    EXPECT_GE(shape.height, svg_default_max_height * 1.0);
    ASSERT_GE(shape.ticks.size(), 5u);
    EXPECT_EQ(shape.ticks.front(), "0:00");
    EXPECT_EQ(shape.ticks.back(), "27:00");
    auto [status, output] = xmllint("--noout");
    EXPECT_EQ(status, 0) << output;

    // A short one keeps 40 pixels a second: 2 s are 80 pixels of roll.
    svg_roll_options_t options;
    options.max_height = 100;
    const double two_seconds = shape_of(render_svg_roll({{0, {1}}, {2000000, {0}}}, 2000000, options)).height;
    // Both documents have the same parts around the roll, so the difference in height is the extra
    // second alone. The 80 pixels of the longer one stay below the limit of 100, so neither is
    // shrunk.
    const double one_second = shape_of(render_svg_roll({{0, {1}}, {1000000, {0}}}, 1000000, options)).height;
    EXPECT_NEAR(two_seconds - one_second, 40.0, 0.01);
}

TEST_F(svg_roll_document, runs_in_song_time_scaled_from_host_time)
{
    // Played at speed 2, a second of host time is two of the song's.
    svg_roll_options_t options;
    options.time_scale = 2;
    load(render_svg_roll({{0, {1}}, {500000, {0}}}, 1000000, options));
    const roll_shape_t shape = shape_of(svg_);
    EXPECT_EQ(shape.ticks.back(), "2 s");
    // Lit for 0.5 s of host time, which is 1 s of the song and 40 pixels. The end at 1 s of host
    // time likewise puts the last tick at 2 s.
    EXPECT_NE(svg_.find("height=\"40\" fill"), std::string::npos) << "the run of 1 s of the song";
}

TEST_F(svg_roll_document, says_so_when_nothing_is_lit)
{
    load(render_svg_roll({}, 0));
    auto [status, output] = xmllint("--noout");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(svg_.find(">no key was lit<"), std::string::npos);
    svg_roll_options_t options;
    // A remark takes the place of the default sentence.
    options.remark = "empty.mid holds no notes";
    load(render_svg_roll({}, 0, options));
    EXPECT_NE(svg_.find(">empty.mid holds no notes<"), std::string::npos);
    EXPECT_EQ(count("//*[local-name()='rect'][@class='cell']"), "0");
}

// The demo piece drawn as the agent would light it (key = note - 20, colour = channel + 1):
// hundreds of runs, each one rectangle.
TEST_F(svg_roll_document, draws_a_whole_piece)
{
    const kg_midi::demo_piece_t piece = kg_midi::make_demo_piece();
    std::vector<led_frame_t> piece_frames;
    std::vector<uint8_t> matrix(88, 0);
    for (const kg_midi::timed_midi_t& m : piece.sequence.messages) {
        // Cell 0 is note 21, so note 60 sets cell 39, which is key 40. Status 0x91 is a note-on on
        // the second channel and gives code 2; a status of another kind puts the key out. Notes
        // must lie in 21 to 108 to stay inside the 88 cells.
        matrix[m.bytes[1] - 21] = (m.bytes[0] & 0xF0) == 0x90 ? uint8_t((m.bytes[0] & 0x0F) + 1) : 0;
        piece_frames.push_back({m.time_us, matrix});
    }
    const size_t run_count = led_runs(piece_frames, piece.sequence.duration_us).size();
    // Makes sure that the comparison of counts below is about a real number of runs, not a handful
    // or none.
    ASSERT_GT(run_count, 100u);
    load(render_svg_roll(piece_frames, piece.sequence.duration_us));
    auto [status, output] = xmllint("--noout");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count("//*[local-name()='rect'][@class='cell']"), std::to_string(run_count));
    // One lane for each cell of the matrix, whether its key is ever lit or not.
    EXPECT_EQ(count("//*[local-name()='rect'][@class='lane']"), "88");
}

} // namespace
} // namespace kg_frames

// keyglow-host play and live end to end, through the program itself: MIDI files that the tests
// write with the MIDI writer go through the agent with --fast, and the LED frames, the piano
// roll and the summary come out as worked out by hand from the agent's rules (key k is MIDI
// note lowest + k - 1 after transposition, channel n lights in colour n and channel 10 not at
// all unless set, one blob per change of the matrix, host time = the piece's time). A run's peak
// memory stays bounded at many keys, and a real-time run's piano roll ends where the run did.
// Files that cannot be read, bad options, outputs that cannot be created or must not be
// overwritten, writes that fail and a machine without MIDI give their exit status and message.
#include "host/midi/midi_writer.h"
#include "tests/support/frames_csv.h"
#include "tests/support/program_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kg_midi::midi_track_t;
using kg_midi::midi_writer_options_t;
using kg_midi::tempo_event;
using kg_midi::track_event_t;

using kg_test::lines_of;
using kg_test::read_file;
using kg_test::run_result_t;

// A scratch directory per test, and the program run in it with its output captured.
class program_test : public kg_test::program_test_t {
protected:
    program_test() : program_test_t(KEYGLOW_HOST, "kg_play_cli") {}
};

// ---------------------------------------------------------------------------------------------
// MIDI files through play --fast.

track_event_t on(uint32_t tick, uint8_t channel, uint8_t note, uint8_t velocity = 100)
{
    return {tick, {uint8_t(0x90 | channel), note, velocity}};
}
track_event_t off(uint32_t tick, uint8_t channel, uint8_t note) { return {tick, {uint8_t(0x80 | channel), note, 64}}; }
track_event_t control(uint32_t tick, uint8_t channel, uint8_t number, uint8_t value)
{
    return {tick, {uint8_t(0xB0 | channel), number, value}};
}

// An LED frame as expected: the host time and the lit keys, key (from 1) to colour code.
struct frame_t {
    uint64_t time_us;
    std::map<unsigned, unsigned> lit;
    friend bool operator==(const frame_t&, const frame_t&) = default;
    friend void PrintTo(const frame_t& f, std::ostream* os)
    {
        *os << f.time_us << "us{";
        for (const auto& [key, code] : f.lit)
            *os << " " << key << "=" << code;
        *os << " }";
    }
};

struct piece_case_t {
    const char* name;
    std::vector<midi_track_t> tracks;
    midi_writer_options_t writer;
    std::string options; // besides --fast --quiet --frames --svg
    unsigned keys;
    std::vector<frame_t> frames;
    unsigned delivered, sounding;
    uint64_t duration_us; // the piece's end, for the last runs of the piano roll
    std::string err = {}; // what play says on standard error

    friend void PrintTo(const piece_case_t& c, std::ostream* os) { *os << c.name; }
};

// Default tempo: 500000 us a quarter, 480 ticks a quarter: tick 240 is 250 ms, 480 is 500 ms.
const piece_case_t piece_cases[] = {
    {"tempo_changes",
     // 1000 us a tick from 0, 500 from tick 480, 2000 from tick 960.
     {{{tempo_event(0, 480000), tempo_event(480, 240000), tempo_event(960, 960000)}},
      {{on(0, 0, 60), off(240, 0, 60), on(480, 0, 62), off(720, 0, 62), on(960, 0, 64), off(1200, 0, 64)}}},
     {},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}}, {240000, {}}, {480000, {{3, 1}}}, {600000, {}}, {720000, {{5, 1}}}, {1200000, {}}},
     6,
     0,
     1200000},
    {"running_status_and_note_on_with_velocity_0",
     // Channel 2 (MIDI 1): colour 2. The control change only logs and breaks the running status.
     {{{on(0, 1, 64), on(0, 1, 67), control(120, 1, 7, 100), on(240, 1, 64, 0), on(480, 1, 67, 0)}}},
     {0, 480, true},
     "--keys 12 --lowest 60",
     12,
     {{0, {{5, 2}}}, {0, {{5, 2}, {8, 2}}}, {250000, {{8, 2}}}, {500000, {}}},
     5,
     0,
     500000},
    {"several_tracks",
     // Equal times play track by track. Channel 4 (MIDI 3) lights in colour 4 and never ends:
     // the end of the piece releases it.
     {{{tempo_event(0, 480000)}},
      {{on(0, 0, 60), off(480, 0, 60)}},
      {{on(0, 1, 64), off(960, 1, 64)}},
      {{on(240, 2, 67), off(480, 2, 67)}},
      {{on(240, 3, 71)}, 1200}},
     {},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}},
      {0, {{1, 1}, {5, 2}}},
      {240000, {{1, 1}, {5, 2}, {8, 3}}},
      {240000, {{1, 1}, {5, 2}, {8, 3}, {12, 4}}},
      {480000, {{5, 2}, {8, 3}, {12, 4}}},
      {480000, {{5, 2}, {12, 4}}},
      {960000, {{12, 4}}},
      {1200000, {}}},
     8,
     0,
     1200000},
    {"same_note_on_two_channels",
     // The later note on wins the key; a note off clears it though the other channel still
     // sounds, and the other channel's note off then changes nothing.
     {{{on(0, 0, 60), on(0, 1, 60), off(240, 1, 60), off(480, 0, 60)}}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}}, {0, {{1, 2}}}, {250000, {}}},
     4,
     0,
     500000},
    {"layout_transposition_channel_colour_and_scale",
     // Keys 1-24 are MIDI 48-71, notes sound 12 semitones up: MIDI 48 lights key 13, 50 key 15.
     // The scale 50=6,53 (transposed to keys 15 and 18) shows from the start in one blob;
     // channel 2 lights in colour 5 over it. Note 100 falls outside the keys (and never ends,
     // so the end of the piece releases it, changing nothing); the pitch bend only logs.
     {{{on(0, 0, 48), on(240, 1, 50), off(480, 1, 50), on(480, 0, 100), {600, {0xE0, 0x00, 0x40}},
        off(720, 0, 48)}}},
     {0, 480, false},
     "--keys 24 --lowest 48 --transpose 12 --channel-color 2=5 --scale 50=6,53",
     24,
     {{0, {{15, 6}, {18, 4}}},
      {0, {{13, 1}, {15, 6}, {18, 4}}},
      {250000, {{13, 1}, {15, 5}, {18, 4}}},
      {500000, {{13, 1}, {15, 6}, {18, 4}}},
      {750000, {{15, 6}, {18, 4}}}},
     7,
     0,
     750000,
     "keyglow-host play: warning: 1 of 3 notes of piece.mid (33%) fall off the keyboard: its notes go from C3 to E7 "
     "(before --transpose), the keys from C3 to B4; they span more than the 24 keys (--keys)\n"},
    {"nothing_lit",
     // Only a control change and a note outside the keys: no blob at all, and a warning.
     {{{control(0, 0, 64, 127), on(240, 0, 20), off(480, 0, 20)}}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {},
     3,
     0,
     500000,
     "keyglow-host play: warning: no note of piece.mid falls on the keyboard: its notes go from G#0 to G#0, the "
     "keys from C4 to B4; --transpose +48 or --lowest C0 moves them onto it\n"},
    {"drums_dark_by_default_and_lit_again",
     // Channel 10 (MIDI 9) is dark unless the set-up gives it a colour.
     {{{on(0, 9, 60), on(0, 0, 62), off(480, 9, 60), off(480, 0, 62)}}},
     {0, 480, false},
     "--keys 12 --lowest C4 --channel-color=1=blue",
     12,
     {{0, {{3, 3}}}, {500000, {}}},
     4,
     0,
     500000},
    {"drums_lit_by_name_and_transposed_by_a_sign",
     {{{on(0, 9, 48), off(480, 9, 48)}}},
     {0, 480, false},
     "--keys 12 --lowest=C4 --transpose +12 --channel-color 10=yellow",
     12,
     {{0, {{1, 4}}}, {500000, {}}},
     2,
     0,
     500000},
    {"all_notes_off_ends_the_notes_of_its_channel",
     // All Notes Off on channel 1 sends the note offs of its two notes; channel 2 sounds on.
     {{{on(0, 0, 60), on(0, 0, 64), on(0, 1, 67), control(240, 0, 123, 0), off(480, 1, 67)}}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}},
      {0, {{1, 1}, {5, 1}}},
      {0, {{1, 1}, {5, 1}, {8, 2}}},
      {250000, {{5, 1}, {8, 2}}},
      {250000, {{8, 2}}},
      {500000, {}}},
     7,
     0,
     500000},
    {"all_sound_off_and_the_mode_messages_end_the_notes_of_their_channel",
     // All Sound Off (120), poly on (127) and omni on (125).
     {{{on(0, 0, 60), on(0, 1, 62), on(0, 2, 64), control(240, 0, 120, 0), control(480, 1, 127, 0),
        control(720, 2, 125, 0)}}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}},
      {0, {{1, 1}, {3, 2}}},
      {0, {{1, 1}, {3, 2}, {5, 3}}},
      {250000, {{3, 2}, {5, 3}}},
      {500000, {{5, 3}}},
      {750000, {}}},
     9,
     0,
     750000},
    {"a_note_held_at_the_end_ends_unlit",
     {{{on(0, 0, 60)}, 960}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}}, {1000000, {}}},
     2,
     0,
     1000000},
    // The sustain pedal, with the option and without, on one piece: note 60 released under the
    // pedal, note 64 released under it and struck again, the pedal lifted before 64 ends.
    {"sustain_off_the_pedal_changes_nothing",
     {{{on(0, 0, 60), control(120, 0, 64, 127), off(240, 0, 60), on(240, 0, 64), off(360, 0, 64), on(480, 0, 64),
        control(600, 0, 64, 0), off(720, 0, 64)}}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}}, {250000, {}}, {250000, {{5, 1}}}, {375000, {}}, {500000, {{5, 1}}}, {750000, {}}},
     8,
     0,
     750000},
    {"sustain_on_the_pedal_holds_released_keys_until_it_comes_up",
     // The note offs under the pedal are held back; lifting it sends that of 60 only, as 64 is
     // down again by then.
     {{{on(0, 0, 60), control(120, 0, 64, 127), off(240, 0, 60), on(240, 0, 64), off(360, 0, 64), on(480, 0, 64),
        control(600, 0, 64, 0), off(720, 0, 64)}}},
     {0, 480, false},
     "--keys 12 --lowest 60 --sustain",
     12,
     {{0, {{1, 1}}}, {250000, {{1, 1}, {5, 1}}}, {625000, {{5, 1}}}, {750000, {}}},
     7,
     0,
     750000},
    // All Notes Off and All Sound Off under a pedal that is down, with the option and without:
    // channel 1's notes end at All Notes Off, or when its pedal comes up; channel 2's end at All
    // Sound Off either way.
    {"sustain_off_all_notes_off_ends_the_notes_at_once",
     {{{on(0, 0, 60), on(0, 0, 62), on(0, 1, 64), control(120, 0, 64, 127), control(120, 1, 64, 127),
        control(240, 0, 123, 0), control(240, 1, 120, 0), control(480, 0, 64, 0)}}},
     {0, 480, false},
     "--keys 12 --lowest 60",
     12,
     {{0, {{1, 1}}},
      {0, {{1, 1}, {3, 1}}},
      {0, {{1, 1}, {3, 1}, {5, 2}}},
      {250000, {{3, 1}, {5, 2}}},
      {250000, {{5, 2}}},
      {250000, {}}},
     11,
     0,
     500000},
    {"sustain_on_all_notes_off_holds_the_notes_until_the_pedal_comes_up",
     {{{on(0, 0, 60), on(0, 0, 62), on(0, 1, 64), control(120, 0, 64, 127), control(120, 1, 64, 127),
        control(240, 0, 123, 0), control(240, 1, 120, 0), control(480, 0, 64, 0)}}},
     {0, 480, false},
     "--keys 12 --lowest 60 --sustain",
     12,
     {{0, {{1, 1}}},
      {0, {{1, 1}, {3, 1}}},
      {0, {{1, 1}, {3, 1}, {5, 2}}},
      {250000, {{1, 1}, {3, 1}}},
      {500000, {{3, 1}}},
      {500000, {}}},
     11,
     0,
     500000},
};

// Parses a frames CSV, checking its header, into frames.
std::vector<frame_t> parse_frames(const std::string& csv, unsigned keys)
{
    const std::vector<std::string> lines = lines_of(csv);
    std::string header = "time_us";
    for (unsigned k = 1; k <= keys; ++k)
        header += ",key" + std::to_string(k);
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return {};
    EXPECT_EQ(lines[0], header);
    std::vector<frame_t> frames;
    for (const kg_test::frames_row_t& row : kg_test::frames_rows(csv)) {
        frame_t frame{row.time_us, {}};
        for (unsigned key = 1; key <= row.codes.size(); ++key)
            if (row.codes[key - 1] != 0)
                frame.lit[key] = row.codes[key - 1];
        EXPECT_EQ(row.codes.size(), keys) << "row " << frames.size() + 1;
        frames.push_back(frame);
    }
    return frames;
}

// The lit runs of expected frames, as (key, code) pairs in the order of the piano roll (start
// time, then key): a run is a stretch of time in which a key keeps one colour, and runs that
// last no time are none.
std::vector<std::pair<unsigned, unsigned>> lit_runs(const std::vector<frame_t>& frames, uint64_t end_us)
{
    struct open_t {
        unsigned code;
        uint64_t since;
    };
    std::map<unsigned, open_t> open;
    std::vector<std::pair<std::pair<uint64_t, unsigned>, unsigned>> runs; // ((start, key), code)
    auto close = [&](unsigned key, uint64_t at) {
        if (open[key].code != 0 && open[key].since < at)
            runs.push_back({{open[key].since, key}, open[key].code});
        open.erase(key);
    };
    for (const frame_t& frame : frames) {
        for (auto it = open.begin(); it != open.end();) {
            const auto [key, state] = *it++;
            const auto lit = frame.lit.find(key);
            if (lit == frame.lit.end() || lit->second != state.code)
                close(key, frame.time_us);
        }
        for (const auto& [key, code] : frame.lit)
            if (!open.contains(key))
                open[key] = {code, frame.time_us};
    }
    while (!open.empty())
        close(open.begin()->first, end_us);
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<unsigned, unsigned>> result;
    for (const auto& run : runs)
        result.push_back({run.first.second, run.second});
    return result;
}

// The value of an attribute in an XML start tag; empty when it has none.
std::string attribute(const std::string& tag, const std::string& name)
{
    const std::string start = " " + name + "=\"";
    const size_t at = tag.find(start);
    if (at == std::string::npos)
        return {};
    const size_t from = at + start.size();
    return tag.substr(from, tag.find('"', from) - from);
}

class play_piece : public program_test, public ::testing::WithParamInterface<piece_case_t> {};

TEST_P(play_piece, lights_the_frames_worked_out_from_the_agent_rules)
{
    const piece_case_t& c = GetParam();
    kg_midi::write_midi_file(path("piece.mid"), c.tracks, c.writer);
    const run_result_t r = run("play --fast --quiet --frames " + path("frames.csv").string() + " --svg " +
                               path("roll.svg").string() + " " + c.options + " " + path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(parse_frames(read_file(path("frames.csv")), c.keys), c.frames);

    const std::vector<std::string> summary = lines_of(r.out);
    const std::vector<std::string> expected_summary = {
        "played: " + path("piece.mid").string(),
        "MIDI messages delivered: " + std::to_string(c.delivered),
        "blobs received: " + std::to_string(c.frames.size()),
        "notes still sounding: " + std::to_string(c.sounding),
        // The agent logs each datum and each of its 3 bytes, and the event's start and end.
        "log lines: " + std::to_string(4 * c.delivered + 2),
        "log lines dropped: 0",
    };
    ASSERT_EQ(summary.size(), expected_summary.size() + 1) << r.out;
    for (size_t i = 0; i < expected_summary.size(); ++i)
        EXPECT_EQ(summary[i], expected_summary[i]);
    EXPECT_TRUE(summary.back().starts_with("wall time: ")) << summary.back();
}

TEST_P(play_piece, draws_one_coloured_cell_per_lit_run_in_a_well_formed_svg)
{
    const piece_case_t& c = GetParam();
    kg_midi::write_midi_file(path("piece.mid"), c.tracks, c.writer);
    const fs::path svg = path("roll.svg");
    const run_result_t r = run("play --fast --quiet --svg " + svg.string() + " " + c.options + " " +
                               path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string lint = std::string(KEYGLOW_XMLLINT) + " --noout '" + svg.string() + "' 2>'" +
                             path("xmllint.txt").string() + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0) << read_file(path("xmllint.txt"));
    EXPECT_EQ(read_file(path("xmllint.txt")), "");

    const std::string text = read_file(svg);
    std::vector<std::pair<unsigned, unsigned>> cells;
    for (size_t at = text.find("<rect class=\"cell\""); at != std::string::npos;
         at = text.find("<rect class=\"cell\"", at + 1)) {
        const std::string tag = text.substr(at, text.find('>', at) - at);
        const std::string fill = attribute(tag, "fill");
        EXPECT_TRUE(fill.size() == 7 && fill[0] == '#') << tag;
        cells.push_back({unsigned(std::stoul(attribute(tag, "data-key"))),
                         unsigned(std::stoul(attribute(tag, "data-code")))});
    }
    EXPECT_EQ(cells, lit_runs(c.frames, c.duration_us));
}

INSTANTIATE_TEST_SUITE_P(files, play_piece, ::testing::ValuesIn(piece_cases),
                         [](const ::testing::TestParamInfo<piece_case_t>& info) { return info.param.name; });

TEST_F(program_test, writes_the_agent_log_lines_to_the_log_file)
{
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 60), off(480, 0, 60)}}}, {0, 480, false});
    const run_result_t r = run("play --fast --quiet --log " + path("agent.log").string() + " " +
                               path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "event_start: seq=1 time: 0",
        "input_signal1 timestamp: 0", "data[0]: 144", "data[1]: 60", "data[2]: 100",
        "input_signal1 timestamp: 500000", "data[0]: 128", "data[1]: 60", "data[2]: 64",
        "event_end: time: 500000",
    };
    EXPECT_EQ(lines_of(read_file(path("agent.log"))), expected);
}

// The piano roll runs down to the end of the run in the song's time: in real time at speed 10 a
// piece of 1 s takes 0.1 s, and its roll is as high as that of the same piece played with
// --fast, whose host time is the piece's own: 1 s, 40 pixels.
TEST_F(program_test, play_draws_the_roll_in_the_songs_time_whatever_the_speed)
{
    // A note that ends halfway through the piece, which goes on to tick 960: 1 s. (A note held
    // to the end would be released there, and in real time its frame is stamped when the fast
    // thread takes it, later than the end by as much as the machine's load delays a tick.)
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 60), off(480, 0, 60)}, 960}});
    auto roll_height = [&](const std::string& options) {
        const run_result_t r = run("play --quiet --svg " + path("roll.svg").string() + " " + options + " " +
                                   path("piece.mid").string());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = read_file(path("roll.svg"));
        const size_t at = text.find("<svg ");
        return at == std::string::npos ? 0.0 : std::stod(attribute(text.substr(at, text.find('>', at) - at), "height"));
    };
    EXPECT_NEAR(roll_height("--fast") - roll_height("--speed 10"), 0.0, 0.01);
}

// ---------------------------------------------------------------------------------------------
// Memory: what play holds does not grow with the key count beyond a bound.

struct memory_case_t {
    const char* name;
    const char* options;
    std::vector<track_event_t> events;
};

// A note on and off on key 40, 50 ms apart.
std::vector<track_event_t> one_note() { return {on(0, 0, 60), off(48, 0, 60)}; }

// 20,000 messages a tick apart, lighting and clearing key 40 in turn: 20,000 blobs.
std::vector<track_event_t> many_notes()
{
    std::vector<track_event_t> events;
    for (uint32_t i = 0; i < 20000; ++i)
        events.push_back(i % 2 == 0 ? on(i, 0, 60) : off(i, 0, 60));
    return events;
}

// The peak memory of a run at many keys stays far below what the frame hand-over took when it
// was allocated whole (8192 frames of 65536 keys: 512 MiB), and what a fast run took when it
// kept every frame with no file to write them to (20,000 of 16384 keys: 313 MiB); the
// sanitizer builds take up to about 170 MiB here.
TEST_F(program_test, play_keeps_its_memory_bounded_at_many_keys)
{
    const memory_case_t cases[] = {
        {"real_time_65536_keys", "--quiet --keys 65536", one_note()},
        {"fast_16384_keys_without_output_files", "--fast --quiet --keys 16384", many_notes()},
    };
    for (const memory_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        kg_midi::write_midi_file(path("piece.mid"), {{c.events}});
        const run_result_t r = run(std::string("play ") + c.options + " " + path("piece.mid").string());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(r.max_rss_kib, 256 * 1024);
    }
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be played, and bad usage: exit status 2 with a message, no summary.

std::vector<uint8_t> a_good_file()
{
    return kg_midi::write_midi_bytes({{{tempo_event(0, 480000)}}, {{on(0, 0, 60), off(480, 0, 60)}}});
}

struct bad_input_case_t {
    const char* name;
    // Writes what the case needs into dir and returns the arguments after "play".
    std::string (*prepare)(const fs::path& dir);
    const char* message; // a part of the message after "keyglow-host play: "

    friend void PrintTo(const bad_input_case_t& c, std::ostream* os) { *os << c.name; }
};

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// The MIDI file smf wrapped in an RMID file (a RIFF file of type RMID with a data chunk).
std::vector<uint8_t> rmid_of(const std::vector<uint8_t>& smf)
{
    const auto le32 = [](std::size_t n) {
        return std::vector<uint8_t>{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    };
    std::vector<uint8_t> data = {'d', 'a', 't', 'a'};
    for (const uint8_t b : le32(smf.size()))
        data.push_back(b);
    data.insert(data.end(), smf.begin(), smf.end());
    if (smf.size() % 2)
        data.push_back(0);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    for (const uint8_t b : le32(4 + data.size()))
        file.push_back(b);
    file.insert(file.end(), {'R', 'M', 'I', 'D'});
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

const bad_input_case_t bad_input_cases[] = {
    {"file_cut_in_its_header",
     [](const fs::path& dir) {
         std::vector<uint8_t> bytes = a_good_file();
         bytes.resize(10);
         write_bytes(dir / "cut.mid", bytes);
         return "--fast --quiet " + (dir / "cut.mid").string();
     },
     "cut.mid: the MIDI header is cut short"},
    {"file_that_is_not_midi",
     [](const fs::path& dir) {
         std::ofstream(dir / "text.mid") << "These are the words of a song, not its notes.\n";
         return "--fast --quiet " + (dir / "text.mid").string();
     },
     "text.mid: not a MIDI file"},
    {"empty_file",
     [](const fs::path& dir) {
         std::ofstream(dir / "empty.mid").flush();
         return "--fast " + (dir / "empty.mid").string();
     },
     "empty.mid: "},
    {"missing_file", [](const fs::path& dir) { return (dir / "missing.mid").string(); }, "missing.mid: no such file"},
    {"directory", [](const fs::path& dir) { return dir.string(); }, "is a directory"},
    {"unknown_option", [](const fs::path&) { return std::string("--loud"); },
     "unknown option '--loud' (keyglow-host play --help lists them)"},
    {"unknown_option_with_terminal_controls", [](const fs::path&) { return std::string("--loud\x1b[2J"); },
     "unknown option '--loud\\x1b[2J' (keyglow-host play --help lists them)"},
    {"option_without_value", [](const fs::path&) { return std::string("--keys"); }, "--keys: needs a value"},
    {"keys_out_of_range", [](const fs::path&) { return std::string("--keys 0"); },
     "--keys: must be a number from 1 to 65536, not '0'"},
    {"keys_not_a_number", [](const fs::path&) { return std::string("--keys=abc"); },
     "--keys: must be a number from 1 to 65536, not 'abc'"},
    {"value_with_terminal_controls", [](const fs::path&) { return std::string("--keys=\x9b" "31m"); },
     "--keys: must be a number from 1 to 65536, not '\\x9b31m'"},
    {"bad_speed", [](const fs::path&) { return std::string("--speed fast"); },
     "--speed: must be a number from 0.01 to 1000, not 'fast'"},
    {"bad_channel_colour", [](const fs::path&) { return std::string("--channel-color 17=1"); },
     "--channel-color: channels.17: is not a MIDI channel from 1 to 16"},
    {"bad_colour_name", [](const fs::path&) { return std::string("--channel-color 2=chartreux"); },
     "--channel-color: channels.2: must be a colour: a name (red, green, blue, ...), #RRGGBB, off or a code 0 to "
     "255, not 'chartreux'"},
    {"channel_colour_without_channel", [](const fs::path&) { return std::string("--channel-color red"); },
     "--channel-color: must be CH=COLOUR, not 'red'"},
    {"bad_scale", [](const fs::path&) { return std::string("--scale 60,x"); },
     "--scale: scale.x: is not a note from 0 to 127 or a name from C-1 to G9 (C4 = 60)"},
    {"bad_note_name", [](const fs::path&) { return std::string("--lowest H2"); },
     "--lowest: must be a note from 0 to 127 or a name from C-1 to G9 (C4 = 60), not 'H2'"},
    {"key_past_the_keyboard", [](const fs::path&) { return std::string("--keys 61 --key 62=red"); },
     "--key: direct_keys.62: is not a key from 1 to 61"},
    {"colour_setting_without_a_colour", [](const fs::path&) { return std::string("--color 5"); },
     "--color: must be CODE=#RRGGBB[/VELOCITY], not '5'"},
    {"colour_setting_without_a_code", [](const fs::path&) { return std::string("--color =#FF0010"); },
     "--color: must be CODE=#RRGGBB[/VELOCITY], not '=#FF0010'"},
    {"bad_output", [](const fs::path&) { return std::string("--out dmx://x"); },
     "--out: takes ddp://HOST[:PORT], sacn://HOST[:PORT][/UNIVERSE], adalight:DEVICE[@BAUD], midi:PORT or "
     "spi:DEVICE[@HZ], not 'dmx://x'"},
    {"missing_config", [](const fs::path& dir) { return "--config " + (dir / "none.toml").string(); },
     "none.toml: cannot read it: no such file"},
    {"config_with_a_bad_key",
     [](const fs::path& dir) {
         std::ofstream(dir / "s.toml") << "[keyboard]\nkeys = 61\nlowset = \"C2\"\n";
         return "--config " + (dir / "s.toml").string();
     },
     "s.toml:3: keyboard.lowset: unknown key"},
    {"config_nested_30000_levels_deep",
     [](const fs::path& dir) {
         std::string header = "[a";
         for (int i = 1; i < 30000; ++i)
             header += ".a";
         std::ofstream(dir / "deep.toml") << header << "]\n";
         return "--config " + (dir / "deep.toml").string();
     },
     "deep.toml:1: nested deeper than 16 levels (tables, arrays and dotted keys): no set-up file"},
    {"config_with_a_bad_play_value",
     [](const fs::path& dir) {
         std::ofstream(dir / "s.toml") << "[play]\nspeed = \"fast\"\n";
         return "--config " + (dir / "s.toml").string();
     },
     "s.toml:2: play.speed: must be a number from 0.01 to 1000, not 'fast'"},
    {"config_with_an_unknown_play_key",
     [](const fs::path& dir) {
         std::ofstream(dir / "s.toml") << "[play]\nport = 1\n";
         return "--config " + (dir / "s.toml").string();
     },
     "s.toml:2: play.port: unknown key (known: speed, fast, midi_out, midi_out_channels, color_by, frames, svg, "
     "svg_height, log, quiet, web, web_token)"},
    {"two_files",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         return (dir / "a.mid").string() + " " + (dir / "a.mid").string();
     },
     "unexpected argument '"},
    {"log_file_that_cannot_be_opened",
     [](const fs::path& dir) { return "--fast --quiet --log " + (dir / "no" / "such" / "dir.log").string(); },
     "dir.log: No such file or directory"},
    // Every output is created before anything plays: a real-time run would print its summary.
    {"frames_in_a_missing_directory",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         return "--quiet --frames " + (dir / "no" / "f.csv").string() + " " + (dir / "a.mid").string();
     },
     "f.csv: No such file or directory"},
    {"svg_in_a_missing_directory",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         return "--quiet --svg " + (dir / "no" / "roll.svg").string() + " " + (dir / "a.mid").string();
     },
     "roll.svg: No such file or directory"},
    {"later_output_in_a_missing_directory_leaves_no_earlier_one_behind",
     [](const fs::path& dir) {
         return "--quiet --log " + (dir / "new.log").string() + " --frames " + (dir / "new.csv").string() +
                " --svg " + (dir / "no" / "roll.svg").string();
     },
     "roll.svg: No such file or directory"},
    // Nothing the user would lose is overwritten: a piece given to an option by mistake.
    {"midi_file_given_to_frames",
     [](const fs::path& dir) {
         write_bytes(dir / "song.mid", a_good_file());
         return "--fast --quiet --frames " + (dir / "song.mid").string();
     },
     "song.mid: is a MIDI file; it is not overwritten"},
    {"midi_file_given_to_the_log",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         write_bytes(dir / "b.mid", a_good_file());
         return "--fast --quiet --log " + (dir / "b.mid").string() + " " + (dir / "a.mid").string();
     },
     "b.mid: is a MIDI file; it is not overwritten"},
    {"rmid_file_given_to_svg",
     [](const fs::path& dir) {
         write_bytes(dir / "song.rmi", rmid_of(a_good_file()));
         return "--fast --quiet --svg " + (dir / "song.rmi").string();
     },
     "song.rmi: is a MIDI file; it is not overwritten"},
    // A start that fails on one output changes no file that exists.
    {"existing_output_before_one_that_cannot_be_created",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         write_bytes(dir / "keep.txt", {'m', 'i', 'n', 'e', '\n'});
         return "--fast --quiet --frames " + (dir / "keep.txt").string() + " --svg " +
                (dir / "no" / "x.svg").string() + " " + (dir / "a.mid").string();
     },
     "x.svg: No such file or directory"},
    {"input_by_another_name_given_to_svg",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         fs::create_symlink(dir / "a.mid", dir / "link.svg");
         return "--fast --quiet --svg " + (dir / "link.svg").string() + " " + (dir / "a.mid").string();
     },
     "link.svg: is the input"},
    {"one_file_for_two_outputs",
     [](const fs::path& dir) {
         write_bytes(dir / "a.mid", a_good_file());
         return "--fast --quiet --frames " + (dir / "out.txt").string() + " --svg " + (dir / "out.txt").string() +
                " " + (dir / "a.mid").string();
     },
     "out.txt: given for two outputs"},
    {"web_address_without_port", [](const fs::path&) { return std::string("--quiet --web 127.0.0.1:"); },
     "--web: the port must be a number from 0 to 65535"},
    {"web_address_by_name", [](const fs::path&) { return std::string("--quiet --web piano.lan:8080"); },
     "--web: the address must be a numeric IPv4 address"},
    {"web_address_not_of_this_machine", [](const fs::path&) { return std::string("--quiet --web 192.0.2.1:8080"); },
     "--web: cannot listen on 192.0.2.1:8080"},
    {"web_token_without_web", [](const fs::path&) { return std::string("--quiet --web-token abcdefgh12"); },
     "--web-token: needs --web"},
    {"web_token_too_short", [](const fs::path&) { return std::string("--quiet --web 0 --web-token abc"); },
     "--web-token: must be 8 to 128 letters"},
    {"web_as_fast_as_possible", [](const fs::path&) { return std::string("--fast --web 0"); },
     "--web: needs real time, not --fast"},
};

// The files of dir, by name, with their contents; a link as the path it names.
std::map<std::string, std::string> files_of(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        files[entry.path().string()] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                       : entry.is_regular_file() ? read_file(entry.path())
                                                                 : "(directory)";
    return files;
}

class play_refuses : public program_test, public ::testing::WithParamInterface<bad_input_case_t> {};

TEST_P(play_refuses, with_exit_status_2_and_a_message_having_played_and_changed_nothing)
{
    const bad_input_case_t& c = GetParam();
    const std::string arguments = c.prepare(dir());
    const std::map<std::string, std::string> before = files_of(dir());
    const run_result_t r = run("play " + arguments);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("keyglow-host play: ")) << err[0];
    EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
    EXPECT_EQ(r.out, "");
    std::map<std::string, std::string> after = files_of(dir());
    after.erase(path("stdout.txt").string());
    after.erase(path("stderr.txt").string());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(inputs, play_refuses, ::testing::ValuesIn(bad_input_cases),
                         [](const ::testing::TestParamInfo<bad_input_case_t>& info) { return info.param.name; });

// A damaged file that still holds music plays what it holds, with one warning line for its
// defect, and exit status 0.
TEST_F(program_test, play_plays_what_a_damaged_file_holds_with_one_warning)
{
    const std::vector<uint8_t> good = a_good_file(); // a tempo track, then note 60 on and off
    std::vector<uint8_t> fewer_tracks = good;
    fewer_tracks[11] = 3; // the header declares 3 tracks
    std::vector<uint8_t> cut = good;
    cut.resize(good.size() - 6); // in the note off
    const std::vector<uint8_t> no_end = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                         'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0x90, 60, 100};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* warning;
        unsigned delivered; // the note off of the release included
    } cases[] = {
        {"fewer_tracks", fewer_tracks, "the header declares 3 tracks, the file holds 2", 2},
        {"cut_short", cut, "the file is cut short in track 2 (its chunk claims 13 bytes, 7 remain)", 2},
        {"no_end_of_track", no_end, "track 1 has no end-of-track event", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path("damaged.mid"), c.bytes);
        const run_result_t r = run("play --fast --quiet " + path("damaged.mid").string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "keyglow-host play: warning: " + path("damaged.mid").string() + ": " + c.warning + "\n");
        EXPECT_NE(r.out.find("MIDI messages delivered: " + std::to_string(c.delivered) + "\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("notes still sounding: 0\n"), std::string::npos) << r.out;
    }
}

// The same defect in each of 65,535 empty tracks: told three times, then counted.
TEST_F(program_test, play_tells_a_defect_of_every_track_three_times_and_counts_the_rest)
{
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0xFF, 0xFF, 0x01, 0xE0};
    for (unsigned track = 0; track < 65535; ++track)
        file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    write_bytes(path("empty.mid"), file);
    const run_result_t r = run("play --fast --quiet " + path("empty.mid").string());
    EXPECT_EQ(r.status, 0);
    const std::string warning = "keyglow-host play: warning: " + path("empty.mid").string() + ": track ";
    EXPECT_EQ(r.err, warning + "1 has no end-of-track event\n" + warning + "2 has no end-of-track event\n" + warning +
                         "3 has no end-of-track event (and 65532 more like it)\n");
}

// An output that a write fails on: the piece plays, its summary is printed, and the run ends
// with a message naming the output and exit status 2. /dev/full refuses every write.
struct write_failure_case_t {
    const char* name;
    const char* options;   // before the file
    const char* stdout_to; // where standard output goes; empty: captured
    const char* output;    // as the message names it

    friend void PrintTo(const write_failure_case_t& c, std::ostream* os) { *os << c.name; }
};

const write_failure_case_t write_failure_cases[] = {
    {"standard_output_of_a_fast_run", "--fast", "/dev/full", "standard output"},
    {"standard_output_with_the_view_in_real_time", "", "/dev/full", "standard output"},
    {"log_of_a_fast_run", "--fast --quiet --log /dev/full", "", "/dev/full"},
    {"log_in_real_time", "--quiet --log /dev/full", "", "/dev/full"},
    {"frames", "--fast --quiet --frames /dev/full", "", "/dev/full"},
    {"svg", "--fast --quiet --svg /dev/full", "", "/dev/full"},
};

class play_write_failure : public program_test, public ::testing::WithParamInterface<write_failure_case_t> {};

TEST_P(play_write_failure, is_reported_with_exit_status_2_and_the_output_named)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const write_failure_case_t& c = GetParam();
    write_bytes(path("a.mid"), a_good_file());
    kg_test::run_options_t options;
    options.output = c.stdout_to;
    const run_result_t r = run(std::string("play ") + c.options + " " + path("a.mid").string(), options);
    EXPECT_EQ(r.status, 2);
    // The reason is told when the program saw the write fail (not the log's drain thread).
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with(std::string("keyglow-host play: ") + c.output + ": cannot write")) << err[0];
    if (std::string(c.stdout_to).empty()) {
        EXPECT_NE(r.out.find("MIDI messages delivered: 2\n"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(outputs, play_write_failure, ::testing::ValuesIn(write_failure_cases),
                         [](const ::testing::TestParamInfo<write_failure_case_t>& info) { return info.param.name; });

// Without FILE, output options tell on standard error that the demo piece is what they get.
TEST_F(program_test, play_says_that_it_plays_the_demo_piece_when_outputs_are_asked_for_without_a_file)
{
    write_bytes(path("a.mid"), a_good_file());
    const std::string note = "keyglow-host play: warning: no FILE given: playing the demo piece\n";
    const struct {
        std::string options;
        std::string err;
    } cases[] = {
        {"--frames " + path("f.csv").string(), note},
        {"--svg " + path("r.svg").string(), note},
        {"--log " + path("a.log").string(), note},
        {"", ""},
        {"--frames " + path("f.csv").string() + " " + path("a.mid").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const run_result_t r = run("play --fast --quiet " + c.options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(program_test, help_texts_describe_the_options)
{
    const struct {
        const char* arguments;
        const char* usage;
    } cases[] = {
        {"play --help", "usage: keyglow-host play [OPTIONS] [FILE.mid]\n"},
        {"live --help", "usage: keyglow-host live [OPTIONS]\n"},
    };
    for (const auto& c : cases) {
        const run_result_t r = run(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments;
        EXPECT_TRUE(r.out.starts_with(c.usage)) << r.out;
        for (const char* option : {"--keys", "--lowest", "--channel-color", "--transpose", "--scale", "--log", "--quiet",
                                   "--out OUTPUT", "ddp://", "sacn://", "adalight:", "midi:PORT", "--out-channel", "--leds",
                                   "--leds-per-key", "--led-offset", "--led-reverse", "--color", "--brightness", "--fps",
                                   "--fade"})
            EXPECT_NE(r.out.find(option), std::string::npos) << c.arguments << " lacks " << option;
        EXPECT_EQ(r.err, "");
    }
    const run_result_t list = run("--help");
    EXPECT_NE(list.out.find("  live "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  play "), std::string::npos) << list.out;
}

// ---------------------------------------------------------------------------------------------
// live on a machine without MIDI: exit status 1 and one line saying so, whatever is asked;
// nothing of RtMidi's or the MIDI system's own warnings reaches the terminal.

TEST_F(program_test, live_without_a_midi_system_exits_1_with_its_message)
{
    if (fs::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has a MIDI sequencer";
    for (const char* arguments : {"live", "live --list", "live --port 0", "live --port keyboard --quiet"}) {
        SCOPED_TRACE(arguments);
        const run_result_t r = run(arguments);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(err[0].starts_with("keyglow-host live: no MIDI ")) << err[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(program_test, live_refuses_bad_usage_with_exit_status_2)
{
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"live --fast", "keyglow-host live: unknown option '--fast'"},
        {"live song.mid", "keyglow-host live: takes no FILE"},
        {"live --keys many", "keyglow-host live: --keys: must be a number from 1 to 65536, not 'many'"},
    };
    for (const auto& c : cases) {
        const run_result_t r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    }
}

} // namespace

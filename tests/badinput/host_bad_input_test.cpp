// Bad input to keyglow-host, through the program itself: scenario files with a line of 1 MiB, of
// 64 KiB and one byte, or a NUL byte; scenarios of the sizes that ran away before (an endless
// line, from a file and on standard input, and 10,000 sources each with an open event, under a
// limit on the peak memory); a scenario that cannot be read, one whose output cannot be written,
// one that runs out of memory. Each must end with its exit status and its message on standard
// error. And a small valid MIDI file cut short at every byte offset, which is refused with exit
// status 2 and a message until it holds a track, and then plays what it holds with one warning.
// A crash, a sanitizer report or a hang would do none of these.
#include "host/midi/midi_writer.h"
#include "tests/support/program_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kg_test::run_result_t;
using kg_test::write_file;

// A scratch directory per test; runs keyglow-host there with its output captured.
class host_bad_input_test : public kg_test::program_test_t {
protected:
    host_bad_input_test() : program_test_t(KEYGLOW_HOST, "kg_bad_input") {}
};

struct scenario_case_t {
    const char* name;
    std::string text;
    std::string message; // standard error, whole
    std::string out;     // standard output, whole: what the lines before the bad one printed

    friend void PrintTo(const scenario_case_t& c, std::ostream* os) { *os << c.name; }
};

class bad_scenario_test : public host_bad_input_test, public ::testing::WithParamInterface<scenario_case_t> {};

TEST_P(bad_scenario_test, stops_the_run_with_exit_status_2_and_a_message)
{
    const scenario_case_t& c = GetParam();
    write_file(path("bad.scn"), c.text);
    const run_result_t r = run("script " + path("bad.scn").string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, c.out);
}

const std::string mebibyte_of_hex = [] {
    std::string text;
    while (text.size() < (std::size_t(1) << 20))
        text += " 90";
    return text;
}();

INSTANTIATE_TEST_SUITE_P(
    bad_input, bad_scenario_test,
    ::testing::Values(
        scenario_case_t{"mebibyte_comment", "agent 4\n#" + std::string(std::size_t(1) << 20, 'x') + "\n",
                        "keyglow-host: 2: line longer than 65536 bytes\n", ""},
        scenario_case_t{"mebibyte_of_garbage", "agent 4\n" + std::string(std::size_t(1) << 20, 'x') + "\nopen kbd\n",
                        "keyglow-host: 2: line longer than 65536 bytes\n", ""},
        scenario_case_t{"mebibyte_midi_line", "agent 4\nopen kbd\nstart kbd 1 0\nmidi kbd 1" + mebibyte_of_hex + "\n",
                        "keyglow-host: 4: line longer than 65536 bytes\n",
                        "log event_start: seq=1 time: 0\nout-start kbd 1 0\n"},
        scenario_case_t{"line_of_64_kib_and_one_byte", "agent 4\n#" + std::string(65536, 'x') + "\nopen kbd\n",
                        "keyglow-host: 2: line longer than 65536 bytes\n", ""},
        scenario_case_t{"line_of_64_kib_is_read_whole", "agent 4\n#" + std::string(65535, 'x') + "\nfrob\n",
                        "keyglow-host: 3: unknown command 'frob'\n", ""},
        scenario_case_t{"mebibyte_last_line_without_end", "agent 4\n#" + std::string(std::size_t(1) << 20, 'y'),
                        "keyglow-host: 2: line longer than 65536 bytes\n", ""},
        scenario_case_t{"nul_in_a_comment", std::string("agent 4\n# a\0b\n", 14), "keyglow-host: 2: NUL byte at column 4\n", ""},
        scenario_case_t{"nul_in_a_name", std::string("agent 4\nopen k\0bd\n", 18), "keyglow-host: 2: NUL byte at column 7\n", ""},
        scenario_case_t{"nul_alone", std::string("agent 4\n\0\n", 10), "keyglow-host: 2: NUL byte at column 1\n", ""},
        scenario_case_t{"nul_first", std::string("\0agent 4\n", 9), "keyglow-host: 1: NUL byte at column 1\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Runs that test the bounds of keyglow-host script: its memory, its reads, its writes.

struct script_run_case_t {
    const char* name;
    // Writes what the case needs into dir and returns the argument after "script".
    std::string (*prepare)(const fs::path& dir);
    kg_test::run_options_t options;
    int status;
    std::string err; // standard error, whole

    friend void PrintTo(const script_run_case_t& c, std::ostream* os) { *os << c.name; }
};

class script_run_test : public host_bad_input_test, public ::testing::WithParamInterface<script_run_case_t> {};

// The most any of these runs may take. Their own peaks are below 100 MiB (with AddressSanitizer
// below 130 MiB; ThreadSanitizer's shadow memory takes several times what the program uses,
// about 480 MiB for the 10,000 sources); the faults they catch took gigabytes: an endless line
// grew by 2 GB a second, 10,000 sources with an event took 21 GB (2 MiB of input buffers an
// event). The peak that a run reports is at least the test process's own, as the program is
// spawned from it.
#if defined(__SANITIZE_THREAD__)
constexpr long max_rss_kib = 768 * 1024;
#else
constexpr long max_rss_kib = 256 * 1024;
#endif

TEST_P(script_run_test, ends_with_its_status_and_message_within_its_memory)
{
    const script_run_case_t& c = GetParam();
    const run_result_t r = run("script " + c.prepare(dir()), c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(r.max_rss_kib, max_rss_kib);
}

// 10,000 sources, each opened, given an event and a datum.
std::string ten_thousand_sources(const fs::path& dir)
{
    std::string text = "agent 88\n";
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "s" + std::to_string(i);
        text += "open " + name + "\nstart " + name + " 1 0\nmidi " + name + " 1 90 3c 40\n";
    }
    text += "tick 2\n";
    write_file(dir / "many.scn", text);
    return (dir / "many.scn").string();
}

// A scenario that prints about 1 MiB.
std::string a_long_output(const fs::path& dir)
{
    std::string text = "agent 88\nset_note_for_key 1 61 0\nopen kbd\nstart kbd 1 0\n";
    for (int t = 1; t <= 4000; ++t)
        text += "midi kbd " + std::to_string(t) + (t % 2 ? " 90" : " 80") + " 3c 40\ntick " + std::to_string(t) + "\n";
    write_file(dir / "long.scn", text);
    return (dir / "long.scn").string();
}

std::string a_short_output(const fs::path& dir)
{
    write_file(dir / "short.scn", "agent 1\nopen kbd\nstart kbd 1 0\n");
    return (dir / "short.scn").string();
}

INSTANTIATE_TEST_SUITE_P(
    bounds, script_run_test,
    ::testing::Values(
        script_run_case_t{"endless_line_in_a_file", [](const fs::path&) { return std::string("/dev/zero"); }, {}, 2,
                          "keyglow-host: 1: line longer than 65536 bytes\n"},
        script_run_case_t{"endless_line_on_standard_input", [](const fs::path&) { return std::string("-"); },
                          {"/dev/zero", "", 0}, 2, "keyglow-host: 1: line longer than 65536 bytes\n"},
        script_run_case_t{"ten_thousand_sources_each_with_an_open_event", ten_thousand_sources, {}, 0, ""},
        script_run_case_t{"a_directory", [](const fs::path&) { return std::string("/"); }, {}, 2,
                          "keyglow-host: /: Is a directory\n"},
        script_run_case_t{"short_output_to_a_full_device", a_short_output, {"/dev/null", "/dev/full", 0}, 2,
                          "keyglow-host: standard output: cannot write: No space left on device\n"},
        script_run_case_t{"long_output_to_a_full_device", a_long_output, {"/dev/null", "/dev/full", 0}, 2,
                          "keyglow-host: standard output: cannot write: No space left on device\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without memory, a line stops the run with `out of memory` and exit status 2 instead of an
// abort: here 10,000 wires of 65,536 keys (about 800 MiB) in an address space of 256 MiB. The
// sanitizer builds cannot run in so small an address space (their shadow memory alone is far
// larger), so they skip it.
TEST_F(host_bad_input_test, a_scenario_that_runs_out_of_memory_stops_with_a_message)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build does not run in a small address space";
#endif
    std::string text = "agent 65536\n";
    for (int i = 0; i < 10000; ++i)
        text += "open s" + std::to_string(i) + "\n";
    write_file(path("big.scn"), text);
    const run_result_t r = run("script " + path("big.scn").string(), {"/dev/null", "", 256 * 1024});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("keyglow-host: [0-9]+: out of memory\n"))) << r.err;
    EXPECT_EQ(r.out, "");
}

// A small valid file: format 1, a tempo track and a track of notes on two channels with a
// program change and a control change.
std::vector<std::uint8_t> small_midi_file()
{
    using kg_midi::track_event_t;
    kg_midi::midi_track_t tempo;
    tempo.events.push_back(kg_midi::tempo_event(0, 500000));
    kg_midi::midi_track_t notes;
    notes.events = {track_event_t{0, {0xC0, 5}},         track_event_t{0, {0x90, 60, 100}},
                    track_event_t{120, {0xB1, 7, 90}},   track_event_t{240, {0x91, 64, 80}},
                    track_event_t{480, {0x80, 60, 0}},   track_event_t{480, {0x91, 64, 0}}};
    return kg_midi::write_midi_bytes({tempo, notes}, {1, 480, false});
}

// What a cut to a length from `from` up to `to` gives: exit status 2 and the reason, or exit
// status 0, the warning (its text from the start) and the messages delivered: those the cut
// file holds and the note offs that release the notes it leaves sounding at its end.
struct cut_case_t {
    std::size_t from, to;
    int status;
    std::string message; // after "keyglow-host play: FILE: " or "keyglow-host play: warning: FILE: "
    unsigned delivered;
};

// The file's bytes: the header 0-13, the tempo track's chunk header 14-21 and events 22-32,
// the note track's chunk header 33-40 and events 41-68; its six messages end at bytes 44, 48,
// 52, 56, 61 and 65.
TEST_F(host_bad_input_test, a_midi_file_cut_at_any_byte_is_refused_before_its_first_track_and_plays_what_it_holds_after)
{
    const std::vector<std::uint8_t> whole = small_midi_file();
    ASSERT_EQ(whole.size(), 69u);
    const std::string file = path("piece.mid").string();
    write_file(file, std::string(whole.begin(), whole.end()));
    const run_result_t played = run("play --fast --quiet " + file);
    ASSERT_EQ(played.status, 0) << "the uncut file must play: " << played.err;
    EXPECT_EQ(played.err, "");

    const std::string track_1_cut = "the file is cut short in track 1 (its chunk claims 11 bytes, ";
    const std::string track_2_cut = "the file is cut short in track 2 (its chunk claims 28 bytes, ";
    const cut_case_t cases[] = {
        {0, 1, 2, "the file is empty", 0},
        {1, 4, 2, "not a MIDI file (it does not start with an MThd header)", 0},
        {4, 14, 2, "the MIDI header is cut short", 0},
        {14, 15, 2, "the file holds no track (its header declares 2)", 0},
        {15, 22, 2, "the file is cut short in the chunk header at byte 14, before any track", 0},
        {22, 33, 0, track_1_cut, 0},
        {33, 34, 0, "the header declares 2 tracks, the file holds 1", 0},
        {34, 41, 0, "the file is cut short in the chunk header at byte 33; the file holds 1 of 2 tracks", 0},
        {41, 44, 0, track_2_cut, 0},
        {44, 48, 0, track_2_cut, 1}, // the program change
        {48, 52, 0, track_2_cut, 3}, // note 60 on, and its release
        {52, 56, 0, track_2_cut, 4}, // the control change
        {56, 61, 0, track_2_cut, 6}, // note 64 on: two releases
        {61, 65, 0, track_2_cut, 6}, // note 60 off: one release
        {65, 69, 0, track_2_cut, 6}, // note 64 off: none
    };
    std::size_t next = 0;
    for (const cut_case_t& c : cases) {
        ASSERT_EQ(c.from, next) << "the rows cover every cut";
        next = c.to;
        for (std::size_t cut = c.from; cut < c.to; ++cut) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()));
            write_file(file, std::string(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
            const run_result_t r = run("play --fast --quiet " + file);
            EXPECT_EQ(r.status, c.status) << r.err;
            const std::string prefix = c.status == 0 ? "keyglow-host play: warning: " : "keyglow-host play: ";
            EXPECT_EQ(r.err.rfind(prefix + file + ": " + c.message, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            if (c.status == 0) {
                EXPECT_NE(r.out.find("MIDI messages delivered: " + std::to_string(c.delivered) + "\n"), std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find("notes still sounding: 0\n"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
        }
    }
    EXPECT_EQ(next, whole.size());
}

} // namespace

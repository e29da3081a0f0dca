// keyglow-host practice end to end, through the program itself: pieces and takes that the
// tests write with the MIDI writer (one tick a millisecond), played with --player TAKE.mid
// --fast, and the lights (every frame of --frames, the last of each moment), the score in the
// summary, the hands it found and the history file, as worked out by hand from the practice's
// rules (practice_engine.h) and its colours by default: the right hand azure (code 12), the
// left orange (5), the wrong key red (1), the hint white (a code of its own, 17), the hands
// dimmed ahead (new codes too, 18 and 19). Keys 1 to 25 are C3 to C5 (MIDI 48 to 72). Bad usage, and a history file that is not one, are refused
// before anything plays, with exit status 2 and nothing written.
#include "tests/practice/test_pieces.h"
#include "tests/support/frames_csv.h"
#include "tests/support/program_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kg_midi::midi_track_t;
using kg_practice_test::piece_of;
using kg_practice_test::track;
using kg_test::lines_of;
using kg_test::read_file;

class practice_cli : public kg_test::program_test_t {
protected:
    practice_cli() : program_test_t(KEYGLOW_HOST, "kg_practice_cli") {}

    void write_piece(const std::vector<midi_track_t>& tracks, const std::string& name = "piece.mid")
    {
        std::vector<midi_track_t> all = tracks;
        all.insert(all.begin(), {{kg_midi::tempo_event(0, 480000), {0, {0xFF, 0x58, 4, 2, 24, 8}}}});
        kg_midi::write_midi_file(path(name), all, {1, 480, false});
    }
};

// What the player plays: at ms, a key down (note) or up (-note).
struct press_t {
    std::uint32_t ms;
    int note;
};

// A take as `live --record` makes one: the player's messages on channel 1, ending at end_ms.
void write_take(const fs::path& file, const std::vector<press_t>& presses, std::uint32_t end_ms)
{
    midi_track_t t;
    for (const press_t& p : presses)
        t.events.push_back({p.ms, p.note > 0 ? std::vector<std::uint8_t>{0x90, std::uint8_t(p.note), 80}
                                             : std::vector<std::uint8_t>{0x80, std::uint8_t(-p.note), 0}});
    t.end_tick = end_ms;
    kg_midi::write_midi_file(file, {{{kg_midi::tempo_event(0, 480000)}}, t}, {1, 480, false});
}

using lit_t = std::map<unsigned, unsigned>; // key -> code

// The lights at a moment: the last frame of that host time, in milliseconds (rounded up: a step
// of follow mode closes a microsecond after its window).
struct moment_t {
    std::uint64_t ms;
    lit_t lit;
    friend bool operator==(const moment_t&, const moment_t&) = default;
    friend void PrintTo(const moment_t& m, std::ostream* os)
    {
        *os << m.ms << "ms{";
        for (const auto& [key, code] : m.lit)
            *os << " " << key << "=" << code;
        *os << " }";
    }
};

constexpr unsigned keys = 25;

std::vector<moment_t> moments_of(const std::string& csv)
{
    std::vector<moment_t> moments;
    for (const kg_test::frames_row_t& row : kg_test::frames_rows(csv)) {
        moment_t m{(row.time_us + 999) / 1000, {}};
        for (unsigned key = 1; key <= row.codes.size(); ++key)
            if (row.codes[key - 1] != 0)
                m.lit[key] = row.codes[key - 1];
        if (!moments.empty() && moments.back().ms == m.ms)
            moments.back() = m;
        else
            moments.push_back(m);
    }
    return moments;
}

// The summary's lines that begin with prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines_of(text))
        if (line.starts_with(prefix))
            found.push_back(line);
    return found;
}

constexpr unsigned R = 12, L = 5, W = 1, H = 17, r = 18, l = 19;

struct practice_case_t {
    const char* name;
    std::vector<midi_track_t> tracks;
    std::vector<press_t> take;
    std::uint32_t take_end_ms;
    std::string options;
    std::vector<moment_t> lights;
    std::vector<std::string> scores; // the summary's "score: " lines
    std::string hands;               // the first line of standard output

    friend void PrintTo(const practice_case_t& c, std::ostream* os) { *os << c.name; }
};

class practice_take : public practice_cli, public ::testing::WithParamInterface<practice_case_t> {};

TEST_P(practice_take, lights_the_keys_and_scores_the_take)
{
    const practice_case_t& c = GetParam();
    write_piece(c.tracks);
    write_take(path("take.mid"), c.take, c.take_end_ms);
    const kg_test::run_result_t r =
        run("practice " + path("piece.mid").string() + " --player " + path("take.mid").string() +
            " --fast --quiet --keys 25 --lowest 48 --frames " + path("frames.csv").string() + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(moments_of(read_file(path("frames.csv"))), c.lights);
    EXPECT_EQ(lines_starting(r.out, "score: "), c.scores) << r.out;
    ASSERT_FALSE(lines_of(r.out).empty());
    EXPECT_EQ(lines_of(r.out)[0], c.hands);
    EXPECT_EQ(lines_starting(r.out, "notes still sounding: "), std::vector<std::string>{"notes still sounding: 0"});
}

INSTANTIATE_TEST_SUITE_P(
    takes, practice_take,
    ::testing::Values(
        // The chord C4 E4 G4 (keys 13, 17, 20) held one key at a time: C4 alone, let go, then E4
        // and G4, then C4 again, which holds all three; D4 (key 15) shows dimmed ahead, then is
        // the next step. The left hand's C3 (key 1) plays by itself in its colour once the
        // chord is played, and ends when D4 is.
        practice_case_t{"a_chord_held_one_key_at_a_time",
                        {track("Right hand", 0, {{0, 500, 60}, {0, 500, 64}, {0, 500, 67}, {1000, 500, 62}}),
                         track("Left hand", 0, {{0, 1000, 48}})},
                        {{100, 60}, {150, -60}, {200, 64}, {250, 67}, {300, 60}, {400, -60}, {400, -64}, {400, -67},
                         {2100, 62}, {2200, -62}},
                        3000,
                        "--hands right",
                        {{0, {{13, R}, {17, R}, {20, R}, {15, r}}}, {300, {{1, L}, {15, R}}}, {2100, {}}},
                        {"score: loop 1, bars 1, right hand, tempo 100%: 2 of 2 steps, 4 notes right, 0 wrong, 0 "
                         "missed, accuracy 100.0%, 2.6 s"},
                        "hands: tracks 'Right hand' (right) and 'Left hand' (left)"},
        // A wrong key (C#4, key 14) red while held, the chord of both hands hinted until played.
        practice_case_t{"a_wrong_key_then_the_right_ones",
                        {track("RH", 0, {{0, 500, 60}}), track("LH", 0, {{0, 500, 48}})},
                        {{100, 61}, {200, -61}, {300, 60}, {360, 48}, {400, -60}, {400, -48}},
                        2000,
                        "",
                        {{0, {{1, L}, {13, R}}}, {100, {{1, H}, {13, H}, {14, W}}}, {200, {{1, H}, {13, H}}}, {360, {}}},
                        {"score: loop 1, bars 1, both hands, tempo 100%: 1 of 1 steps, 2 notes right, 1 wrong, 0 "
                         "missed, accuracy 66.7%, 0.9 s"},
                        "hands: tracks 'RH' (right) and 'LH' (left)"},
        // Two bars looped at half tempo: a mistake in the first loop, none in the second, so the
        // third plays at 60%, until the take ends in it.
        practice_case_t{"a_loop_with_a_mistake_then_a_clean_one_raises_the_tempo",
                        {track("RH", 0, {{0, 960, 60}, {1920, 1920, 64}}), track("LH", 0, {{0, 3840, 48}})},
                        {{100, 61}, {150, -61}, {200, 60}, {300, -60}, {4100, 64}, {4200, -64}, {8000, 60}, {8100, -60},
                         {11900, 64}, {12000, -64}, {15800, 60}, {15900, -60}},
                        19000,
                        "--hands right --loop --tempo 50 --tempo-up 10 --look-ahead 0",
                        {{0, {{13, R}}},
                         {100, {{13, H}, {14, W}}},
                         {150, {{13, H}}},
                         {200, {{1, L}, {17, R}}},
                         {4100, {{1, L}}},
                         {7940, {{13, R}}},
                         {8000, {{1, L}, {17, R}}},
                         {11900, {{1, L}}},
                         {15740, {{13, R}}},
                         {15800, {{1, L}, {17, R}}},
                         {19000, {}}},
                        {"score: loop 1, bars 1-2, right hand, tempo 50%: 2 of 2 steps, 2 notes right, 1 wrong, 0 "
                         "missed, accuracy 66.7%, 7.9 s",
                         "score: loop 2, bars 1-2, right hand, tempo 50%: 2 of 2 steps, 2 notes right, 0 wrong, 0 "
                         "missed, accuracy 100.0%, 7.8 s",
                         "score: loop 3, bars 1-2, right hand, tempo 60%: 1 of 2 steps, 1 notes right, 0 wrong, 0 "
                         "missed, accuracy 100.0%, 3.3 s (stopped)"},
                        "hands: tracks 'RH' (right) and 'LH' (left)"},
        // One unnamed track, split where its notes suggest (C4): the left hand practised, its
        // next note dimmed in the left hand's own dimmed colour; the right hand's G4
        // (key 20) plays by itself, and its end waits with the step it falls on.
        practice_case_t{"one_track_split_the_left_hand_practised",
                        {track("", 0, {{0, 500, 48}, {0, 500, 67}, {500, 500, 50}})},
                        {{100, 48}, {200, -48}, {700, 50}, {800, -50}},
                        1200,
                        "--hands left",
                        {{0, {{1, L}, {3, l}}}, {100, {{3, L}, {20, R}}}, {700, {}}},
                        {"score: loop 1, bars 1, left hand, tempo 100%: 2 of 2 steps, 2 notes right, 0 wrong, 0 "
                         "missed, accuracy 100.0%, 1.2 s"},
                        "hands: track 2 split at C4 (as its notes suggest; --split NOTE to move it)"},
        // Follow mode keeps time: 20 ms late, 20 ms early (not lit then, being played), 40 ms
        // late, and the last note missed.
        practice_case_t{"follow_mode_keeps_time_and_scores_the_timing",
                        {track("Treble", 0, {{0, 200, 60}, {500, 200, 62}, {1000, 200, 64}, {1500, 200, 65}}),
                         track("Bass", 0, {{0, 100, 48}})},
                        {{20, 60}, {100, -60}, {480, 62}, {520, -62}, {1040, 64}, {1100, -64}},
                        1800,
                        "--hands right --mode follow",
                        {{0, {{1, L}, {13, R}, {15, r}}},
                         {20, {{1, L}, {15, r}}},
                         {100, {{15, r}}},
                         {480, {}},
                         {500, {{17, r}}},
                         {1000, {{17, R}, {18, r}}},
                         {1040, {{18, r}}},
                         {1500, {{18, R}}},
                         {1651, {}}},
                        {"score: loop 1, bars 1, right hand, tempo 100%: 4 of 4 steps, 3 notes right, 0 wrong, 1 "
                         "missed, accuracy 75.0%, 1.7 s, timing: median 20 ms late, 90% within 40 ms"},
                        "hands: tracks 'Treble' (right) and 'Bass' (left)"}),
    [](const ::testing::TestParamInfo<practice_case_t>& info) { return std::string(info.param.name); });

// --history appends one row a passage to a file it creates with its header, and to one it made
// before; the date column aside, the rows are the passages' figures.
TEST_F(practice_cli, appends_a_row_a_passage_to_the_history)
{
    write_piece({track("RH", 0, {{0, 400, 60}}), track("LH", 0, {{0, 400, 48}})});
    write_take(path("take.mid"), {{100, 61}, {150, -61}, {200, 60}, {300, -60}}, 1000);
    const std::string args = "practice " + path("piece.mid").string() + " --player " + path("take.mid").string() +
                             " --fast --quiet --hands right --history " + path("progress.csv").string();
    for (int day = 1; day <= 2; ++day) {
        const kg_test::run_result_t r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.out, "history: "),
                  std::vector<std::string>{"history: 1 row appended to " + path("progress.csv").string()});
    }
    const std::vector<std::string> rows = lines_of(read_file(path("progress.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "date,piece,bars,hands,mode,tempo,steps,right,wrong,missed,accuracy,seconds,complete");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_GE(rows[i].size(), 20u);
        EXPECT_EQ(rows[i][4], '-') << "a date first: " << rows[i];
        EXPECT_EQ(rows[i].substr(rows[i].find(',')), ",piece.mid,1,right,wait,100,1,1,1,0,50.0,0.6,yes");
    }
}

// A set-up file's [practice] table gives the practice's options, which the command line
// overrides; play and live take the same file, leaving the table alone.
TEST_F(practice_cli, takes_its_options_from_the_set_up_files_practice_table)
{
    write_piece({track("RH", 0, {{0, 400, 60}}), track("LH", 0, {{0, 400, 48}})});
    write_take(path("take.mid"), {{100, 60}, {200, -60}}, 1000);
    kg_test::write_file(path("setup.toml"), "[keyboard]\nkeys = 25\nlowest = \"C3\"\n\n[practice]\nhands = \"right\"\n"
                                            "tempo = 50\nlook_ahead = 0\nmode = \"follow\"\n");
    const std::string piece = path("piece.mid").string(), config = " --config " + path("setup.toml").string();
    const kg_test::run_result_t r =
        run("practice " + piece + " --player " + path("take.mid").string() + " --fast --quiet --mode wait" + config);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).at(1), "practising: right hand, waiting for each step, bar 1 of 1 (0:00 to 0:00), "
                                     "tempo 50%");
    for (const char* other : {"play ", "live --list "}) {
        const kg_test::run_result_t p = run(std::string(other) + (other[0] == 'p' ? piece + " --fast --quiet" : "") + config);
        EXPECT_EQ(p.err.find("practice"), std::string::npos) << other << p.err;
    }
}

// play --color-by track: the hands of a file on one channel light in two colours, the tracks'
// channels' (1 and 2: codes 1 and 2); by channel, the default, in one.
TEST_F(practice_cli, play_lights_by_track_so_that_the_hands_of_one_channel_differ)
{
    write_piece({track("Right hand", 0, {{0, 500, 72}}), track("Left hand", 0, {{0, 500, 48}})});
    const std::string args = "play " + path("piece.mid").string() + " --fast --quiet --keys 25 --lowest 48 --frames " +
                             path("frames.csv").string();
    const struct {
        std::string options;
        std::vector<moment_t> lights;
    } cases[] = {
        {" --color-by track", {{0, {{1, 2}, {25, 1}}}, {500, {}}}},
        {" --color-by channel", {{0, {{1, 1}, {25, 1}}}, {500, {}}}},
        {"", {{0, {{1, 1}, {25, 1}}}, {500, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(path("frames.csv"));
        const kg_test::run_result_t r = run(args + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(moments_of(read_file(path("frames.csv"))), c.lights);
    }
    const kg_test::run_result_t r = run(args + " --color-by track --midi-out 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "keyglow-host play: --color-by: track moves the tracks to channels of their own, which an "
                     "instrument on --midi-out would play with the wrong sounds; not with --midi-out\n");
}

// The keys while practising, on a terminal: the right arrow moves a bar ahead, q ends the
// practice there (the run ends as it does at the end of a take, with status 0, nothing played
// to score). The take plays nothing, so only the keys move the piece.
TEST_F(practice_cli, the_terminals_keys_move_a_bar_and_end_the_practice)
{
    write_piece({track("RH", 0, {{0, 400, 60}, {1920, 400, 62}}), track("LH", 0, {{0, 3840, 48}})});
    write_take(path("take.mid"), {}, 20000);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addopen(&actions, 2, path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<std::string> words = {KEYGLOW_HOST, "practice", path("piece.mid").string(), "--player",
                                      path("take.mid").string(), "--quiet", "--look-ahead", "0", "--keys", "25",
                                      "--lowest", "48", "--frames", path("frames.csv").string()};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, KEYGLOW_HOST, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    ASSERT_EQ(spawned, 0);

    std::string terminal;
    auto read_until = [&](const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (terminal.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                terminal.append(buffer, std::size_t(n));
            }
        }
        return terminal.find(text) != std::string::npos;
    };
    auto press = [&](const std::string& keys) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the run is under way
        ASSERT_EQ(::write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    };
    EXPECT_TRUE(read_until("practising: ")) << terminal;
    press("\x1b[C");
    press("q");
    EXPECT_TRUE(read_until("wall time: ")) << terminal;
    ::close(master);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << read_file(path("err.txt"));
    EXPECT_NE(terminal.find("score: nothing played"), std::string::npos) << terminal;
    std::vector<lit_t> states;
    for (const moment_t& m : moments_of(read_file(path("frames.csv"))))
        if (states.empty() || states.back() != m.lit)
            states.push_back(m.lit);
    EXPECT_EQ(states, (std::vector<lit_t>{{{1, L}, {13, R}}, {{15, R}}, {}}));
}

// Bad usage, and outputs that will not do, are refused before anything plays: exit status 2,
// the reason on standard error, no output file made or changed.
struct refused_case_t {
    const char* name;
    std::string options; // after "practice piece.mid"
    std::string error;   // what standard error says, after "keyglow-host practice: "
    friend void PrintTo(const refused_case_t& c, std::ostream* os) { *os << c.name; }
};

class practice_refused : public practice_cli, public ::testing::WithParamInterface<refused_case_t> {};

TEST_P(practice_refused, before_anything_plays)
{
    const refused_case_t& c = GetParam();
    write_piece({track("RH", 0, {{0, 400, 60}}), track("LH", 0, {{0, 400, 48}})});
    write_piece({track("", 0, {{0, 400, 60}}), track("", 0, {{0, 400, 48}}), track("", 0, {{0, 400, 50}})},
                "three.mid");
    write_take(path("take.mid"), {{100, 60}}, 500);
    kg_test::write_file(path("notes.csv"), "my,own,notes\n");
    auto in_dir = [this](std::string text) {
        for (std::size_t at; (at = text.find("DIR/")) != std::string::npos;)
            text.replace(at, 4, dir().string() + "/");
        return text;
    };
    const kg_test::run_result_t r = run("practice " + in_dir(c.options));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "keyglow-host practice: " + in_dir(c.error) + "\n");
    EXPECT_FALSE(fs::exists(path("frames.csv")));
    EXPECT_EQ(read_file(path("notes.csv")), "my,own,notes\n");
}

INSTANTIATE_TEST_SUITE_P(
    usage, practice_refused,
    ::testing::Values(
        refused_case_t{"no_piece", "--player DIR/take.mid",
                       "PIECE.mid is required"},
        refused_case_t{"a_port_and_a_take", "DIR/piece.mid --port 0 --player DIR/take.mid --frames DIR/frames.csv",
                       "--player: the player's input is a port or a take, not both"},
        refused_case_t{"fast_without_a_take", "DIR/piece.mid --fast --frames DIR/frames.csv",
                       "--fast: needs --player TAKE.mid (a port plays in real time)"},
        refused_case_t{"an_unknown_mode", "DIR/piece.mid --player DIR/take.mid --mode slow",
                       "--mode: must be wait or follow, not 'slow'"},
        refused_case_t{"a_tempo_out_of_range", "DIR/piece.mid --player DIR/take.mid --tempo 5",
                       "--tempo: must be a number from 10 to 200, not '5'"},
        refused_case_t{"a_passage_past_the_end", "DIR/piece.mid --player DIR/take.mid --bars 2-3 --frames DIR/frames.csv",
                       "--bars: must be A-B or A, bars from 1 to 1, A at most B, not '2-3'"},
        refused_case_t{"a_part_the_piece_lacks", "DIR/piece.mid --player DIR/take.mid --right Flute --frames DIR/frames.csv",
                       "--right: no track named 'Flute' (the tracks: 1, 2 'RH', 3 'LH'; a part is a track's number or "
                       "name, or ch:N)"},
        refused_case_t{"hands_that_cannot_be_told_apart", "DIR/three.mid --player DIR/take.mid --frames DIR/frames.csv",
                       "DIR/three.mid: cannot tell the hands apart: 3 tracks play notes (2, 3, 4) and none is named "
                       "for a hand; choose them with --right PART and --left PART, or --split NOTE to split them all"},
        refused_case_t{"a_split_that_is_no_note", "DIR/piece.mid --player DIR/take.mid --split H4",
                       "--split: must be a note from 0 to 127 or a name from C-1 to G9 (C4 = 60), not 'H4'"},
        refused_case_t{"a_colour_that_is_none", "DIR/piece.mid --player DIR/take.mid --right-color off",
                       "--right-color: must be a colour that shows, not off"},
        refused_case_t{"a_history_that_is_not_one",
                       "DIR/piece.mid --player DIR/take.mid --history DIR/notes.csv --frames DIR/frames.csv",
                       "--history: DIR/notes.csv: not a practice history (its first line is not "
                       "'date,piece,bars,hands,mode,tempo,steps,right,wrong,missed,accuracy,seconds,complete'); give a "
                       "new file, or one that --history wrote"},
        refused_case_t{"frames_over_the_take", "DIR/piece.mid --player DIR/take.mid --frames DIR/take.mid",
                       "DIR/take.mid: is the input DIR/take.mid; it is not overwritten"}),
    [](const ::testing::TestParamInfo<refused_case_t>& info) { return std::string(info.param.name); });

} // namespace

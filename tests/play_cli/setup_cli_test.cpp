// keyglow-host play with a set-up, end to end: the example set-up file lights as no set-up
// does, the README's chord lights as it says, the command line overrides the file, whose
// [play] table gives the run's own options; the view on a terminal (a pseudo-terminal here)
// shows a legend, honours NO_COLOR and TERM=dumb and says when it leaves keys out; Ctrl-C still prints the summary and exits with status 130; the piano
// roll is titled by the file's name and says when the file holds no notes; a --frames file
// that will be large is announced.
#include "host/midi/midi_writer.h"
#include "tests/support/frames_csv.h"
#include "tests/support/program_test.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kg_midi::track_event_t;
using kg_test::lines_of;
using kg_test::read_file;
using kg_test::run_result_t;

class setup_cli : public kg_test::program_test_t {
protected:
    setup_cli() : program_test_t(KEYGLOW_HOST, "kg_setup_cli") {}

    // Writes text to name in the scratch directory. Returns: its path.
    std::string file(const std::string& name, const std::string& text) const
    {
        kg_test::write_file(path(name), text);
        return path(name).string();
    }
};

track_event_t on(uint32_t tick, uint8_t channel, uint8_t note) { return {tick, {uint8_t(0x90 | channel), note, 100}}; }
track_event_t off(uint32_t tick, uint8_t channel, uint8_t note) { return {tick, {uint8_t(0x80 | channel), note, 64}}; }

// The lit keys (key to code) of each row of a frames CSV.
std::vector<std::map<unsigned, unsigned>> lit_rows(const std::string& csv)
{
    std::vector<std::map<unsigned, unsigned>> rows;
    for (const kg_test::frames_row_t& row : kg_test::frames_rows(csv)) {
        std::map<unsigned, unsigned> lit;
        for (unsigned key = 1; key <= row.codes.size(); ++key)
            if (row.codes[key - 1] != 0)
                lit[key] = row.codes[key - 1];
        rows.push_back(lit);
    }
    return rows;
}

// The example set-up file shows every key but, as it is, lights as no set-up does: channel 3
// (MIDI 2) playing A4 in its own colour, code 3, and nothing under it.
TEST_F(setup_cli, the_example_set_up_file_lights_as_no_set_up_does)
{
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 2, 69), off(480, 2, 69)}}});
    const run_result_t r = run("play --config " + std::string(KEYGLOW_EXAMPLES) + "/setup.toml --fast --quiet --frames " +
                               path("f.csv").string() + " " + path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const run_result_t without = run("play --fast --quiet --frames " + path("g.csv").string() + " " +
                                     path("piece.mid").string());
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(lit_rows(read_file(path("f.csv"))), (std::vector<std::map<unsigned, unsigned>>{{{49, 3}}, {}}));
    EXPECT_EQ(lit_rows(read_file(path("f.csv"))), lit_rows(read_file(path("g.csv"))));
}

// The README's chord under the music, as it writes it, lights the chord's three keys in one
// colour.
TEST_F(setup_cli, the_readmes_chord_lights_its_three_keys_in_one_colour)
{
    const std::string readme = read_file(std::string(KEYGLOW_EXAMPLES) + "/../README.md");
    const std::size_t at = readme.find("keyglow-host play --scale ");
    ASSERT_NE(at, std::string::npos);
    std::istringstream words(readme.substr(at, readme.find('\n', at) - at));
    std::string word, scale;
    while (words >> word)
        if (word == "--scale")
            words >> scale;
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 21), off(480, 0, 21)}}});
    const run_result_t r = run("play --fast --quiet --scale " + scale + " --frames " + path("f.csv").string() + " " +
                               path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::map<unsigned, unsigned>> rows = lit_rows(read_file(path("f.csv")));
    ASSERT_FALSE(rows.empty());
    const std::map<unsigned, unsigned>& chord = rows[0]; // C4, E4 and G4 are keys 40, 44 and 47
    ASSERT_EQ(chord.size(), 3u) << scale;
    EXPECT_TRUE(chord.contains(40) && chord.contains(44) && chord.contains(47)) << scale;
    EXPECT_EQ(chord.at(40), chord.at(44)) << scale;
    EXPECT_EQ(chord.at(40), chord.at(47)) << scale;
}

TEST_F(setup_cli, the_command_line_overrides_the_file_whose_play_table_gives_the_runs_options)
{
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 60), off(480, 0, 60)}}});
    const std::string setup = file("s.toml", "[keyboard]\nkeys = 24\nlowest = \"C4\"\n"
                                             "[channels]\n1 = \"#102030\"\n"
                                             "[play]\nfast = true\nquiet = true\nframes = \"" +
                                                 path("from-file.csv").string() + "\"\n");
    run_result_t r = run("play --config " + setup + " --lowest=C3 " + path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << "quiet, from the file";
    const std::vector<std::map<unsigned, unsigned>> rows = lit_rows(read_file(path("from-file.csv")));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::map<unsigned, unsigned>{{13, 17}})) << "C4 is key 13 from C3, in a new code";
    EXPECT_EQ(lines_of(read_file(path("from-file.csv")))[0].ends_with(",key24"), true);

    fs::remove(path("from-file.csv"));
    r = run("play --config " + setup + " --frames " + path("cli.csv").string() + " --channel-color 1=green " +
            path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(path("from-file.csv")));
    EXPECT_EQ(lit_rows(read_file(path("cli.csv")))[0], (std::map<unsigned, unsigned>{{1, 2}}));
}

TEST_F(setup_cli, announces_a_frames_file_that_will_take_more_than_100_mb)
{
    // 1,000 control changes light nothing, but the file may hold a row for each of them.
    std::vector<track_event_t> controls;
    for (uint32_t i = 0; i < 1000; ++i)
        controls.push_back({i, {0xB0, 7, uint8_t(i % 128)}});
    kg_midi::write_midi_file(path("piece.mid"), {{controls}});
    const run_result_t r = run("play --fast --quiet --keys 65536 --frames " + path("f.csv").string() + " " +
                               path("piece.mid").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("keyglow-host play: warning: --frames " + path("f.csv").string() +
                         " will take up to about 125 MB (1002 frames of 65536 keys)"),
              std::string::npos)
        << r.err;
    const run_result_t small = run("play --fast --quiet --keys 88 --frames " + path("g.csv").string() + " " +
                                   path("piece.mid").string());
    EXPECT_EQ(small.err, "");
}

TEST_F(setup_cli, titles_the_roll_by_the_files_name_and_says_when_it_holds_no_notes)
{
    kg_midi::write_midi_file(path("empty.mid"), {{{{0, {0xB0, 7, 100}}}}});
    const run_result_t r = run("play --fast --quiet --svg " + path("roll.svg").string() + " " +
                               path("empty.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(path("roll.svg"));
    EXPECT_NE(svg.find("<title>empty.mid</title>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">empty.mid holds no notes<"), std::string::npos) << svg;
    const std::string lint = std::string(KEYGLOW_XMLLINT) + " --noout '" + path("roll.svg").string() + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0);

    // Named tracks name the roll and the channels of its legend, which says that the drums
    // stay dark.
    auto name = [](const std::string& text) {
        track_event_t e{0, {0xFF, 0x03}};
        e.bytes.insert(e.bytes.end(), text.begin(), text.end());
        return e;
    };
    kg_midi::write_midi_file(path("duet.mid"), {{{name("Right hand"), on(0, 0, 72), off(480, 0, 72)}},
                                                {{name("Left hand"), on(0, 1, 48), off(480, 1, 48)}},
                                                {{name("Drums"), on(0, 9, 36), off(480, 9, 36)}}});
    ASSERT_EQ(run("play --fast --quiet --svg " + path("duet.svg").string() + " " + path("duet.mid").string()).status, 0);
    const std::string duet = read_file(path("duet.svg"));
    EXPECT_NE(duet.find("<title>duet.mid: Right hand, Left hand, Drums</title>"), std::string::npos) << duet;
    EXPECT_NE(duet.find(">ch 1 Right hand<"), std::string::npos) << duet;
    EXPECT_NE(duet.find(">ch 2 Left hand<"), std::string::npos) << duet;
    EXPECT_NE(duet.find(">dark: ch 10 Drums<"), std::string::npos) << duet;
}

// ---------------------------------------------------------------------------------------------
// The program run directly, on a pseudo-terminal or stopped by a signal.

struct spawned_t {
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string terminal; // what it wrote to the terminal
    std::string err;
};

// Runs the program with arguments, its standard output on a terminal of columns columns,
// environment variables env added; interrupt: sends SIGINT once it has written something and
// half a second has passed. A failure of the test, and status -1, when no pseudo-terminal opens
// or the program is still running after deadline (it is killed then).
spawned_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& env, unsigned columns,
                const fs::path& err_file, bool interrupt,
                std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    spawned_t result;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal opens: " << std::strerror(errno);
        return result;
    }
    kg_test::program_io_t io;
    io.output = slave;
    io.err_file = err_file;
    io.keep_from_program = master;
    io.environment = {"PATH=/usr/bin:/bin"};
    io.environment->insert(io.environment->end(), env.begin(), env.end());
    const pid_t pid = kg_test::spawn_program(KEYGLOW_HOST, arguments, io);
    ::close(slave);
    if (pid < 0) {
        ::close(master);
        return result;
    }
    bool signalled = false, killed = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // the program has gone: the terminal hangs up
            result.terminal.append(buffer, std::size_t(n));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - start > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const bool waited = now - start > std::chrono::milliseconds(500);
        if (interrupt && !signalled && (!result.terminal.empty() && waited)) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
    }
    ::close(master);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (killed)
        ADD_FAILURE() << "still running after " << deadline.count() << " ms; killed";
    else if (WIFEXITED(raw))
        result.status = WEXITSTATUS(raw);
    result.err = read_file(err_file);
    return result;
}

TEST_F(setup_cli, a_run_on_a_pseudo_terminal_fails_the_test_instead_of_hanging_it)
{
    // Ten minutes of music, given a second.
    kg_midi::write_midi_file(path("long.mid"), {{{on(0, 0, 60), off(960 * 600, 0, 60)}}});
    spawned_t killed;
    EXPECT_NONFATAL_FAILURE(killed = spawn({"play", path("long.mid").string()}, {"TERM=dumb"}, 80, path("err.txt"),
                                           false, std::chrono::seconds(1)),
                            "still running after 1000 ms; killed");
    EXPECT_EQ(killed.status, -1);

    // No descriptor left for a pseudo-terminal.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit none = limit;
    none.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    spawned_t unspawned;
    EXPECT_NONFATAL_FAILURE(unspawned = spawn({"play", path("long.mid").string()}, {"TERM=dumb"}, 80,
                                              path("err.txt"), false, std::chrono::seconds(1)),
                            "no pseudo-terminal opens");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(unspawned.status, -1);
}

TEST_F(setup_cli, the_view_shows_a_legend_and_honours_no_color_and_term_dumb)
{
    // Half a second, at 4 times the speed.
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 60), on(0, 1, 64), off(960, 0, 60), off(960, 1, 64)}}});
    const std::vector<std::string> arguments = {"play", "--speed", "4", path("piece.mid").string()};
    const spawned_t colour = spawn(arguments, {"TERM=xterm"}, 120, path("err.txt"), false);
    EXPECT_EQ(colour.status, 0) << colour.err;
    EXPECT_NE(colour.terminal.find("\x1b[38;5;"), std::string::npos) << "colours";
    EXPECT_NE(colour.terminal.find(" ch 1"), std::string::npos) << "the legend";
    EXPECT_NE(colour.terminal.find(" ch 2"), std::string::npos) << "the legend";
    EXPECT_EQ(colour.err, "");

    for (const char* plain : {"NO_COLOR=1", "TERM=dumb"}) {
        SCOPED_TRACE(plain);
        const spawned_t lines = spawn(arguments, {plain, std::string(plain) == "TERM=dumb" ? "X=1" : "TERM=xterm"},
                                      120, path("err.txt"), false);
        EXPECT_EQ(lines.status, 0) << lines.err;
        EXPECT_EQ(lines.terminal.find('\x1b'), std::string::npos) << lines.terminal;
        EXPECT_NE(lines.terminal.find("colours: 1 ch 1, 2 ch 2"), std::string::npos) << lines.terminal;
        EXPECT_NE(lines.terminal.find("played: "), std::string::npos);
    }
}

TEST_F(setup_cli, the_legend_wraps_at_the_terminals_width_and_keeps_every_channel)
{
    std::vector<kg_midi::midi_track_t> tracks;
    for (unsigned channel = 0; channel < 6; ++channel) {
        track_event_t name{0, {0xFF, 0x03}};
        const std::string text = "Voice " + std::to_string(channel + 1);
        name.bytes.insert(name.bytes.end(), text.begin(), text.end());
        tracks.push_back({{name, on(0, uint8_t(channel), uint8_t(60 + channel)), off(480, uint8_t(channel), uint8_t(60 + channel))}});
    }
    kg_midi::write_midi_file(path("sextet.mid"), tracks);
    const spawned_t narrow =
        spawn({"play", "--speed", "4", path("sextet.mid").string()}, {"TERM=xterm"}, 40, path("err.txt"), false);
    EXPECT_EQ(narrow.status, 0) << narrow.err;
    for (unsigned channel = 1; channel <= 6; ++channel) {
        const std::string label = "ch " + std::to_string(channel) + " Voice " + std::to_string(channel);
        EXPECT_NE(narrow.terminal.find(label), std::string::npos) << label << " in " << narrow.terminal;
    }
}

TEST_F(setup_cli, the_view_says_when_the_terminal_is_too_narrow_for_the_keys)
{
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 60), off(96, 0, 60)}}});
    const spawned_t narrow = spawn({"play", path("piece.mid").string()}, {"TERM=xterm"}, 40, path("err.txt"), false);
    EXPECT_EQ(narrow.status, 0) << narrow.err;
    EXPECT_EQ(narrow.err, "keyglow-host play: warning: the terminal is 40 columns wide: the view shows keys 5 to 84 "
                          "of 88 (a wider terminal shows them all)\n");
    const spawned_t wide = spawn({"play", path("piece.mid").string()}, {"TERM=xterm"}, 100, path("err.txt"), false);
    EXPECT_EQ(wide.err, "");
}

TEST_F(setup_cli, ctrl_c_still_prints_the_summary_and_exits_with_status_130)
{
    // A note held for 20 s: the run is stopped long before.
    kg_midi::write_midi_file(path("piece.mid"), {{{on(0, 0, 60), off(19200, 0, 60)}}});
    const spawned_t stopped =
        spawn({"play", "--svg", path("roll.svg").string(), path("piece.mid").string()}, {"TERM=dumb"}, 80,
              path("err.txt"), true);
    EXPECT_EQ(stopped.status, 130) << stopped.err << stopped.terminal;
    EXPECT_NE(stopped.terminal.find(" (interrupted)"), std::string::npos) << stopped.terminal;
    EXPECT_NE(stopped.terminal.find("MIDI messages delivered: "), std::string::npos) << stopped.terminal;
    EXPECT_NE(read_file(path("roll.svg")).find("</svg>"), std::string::npos) << "the roll is written";
}

} // namespace

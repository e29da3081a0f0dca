// keyglow-host play on a pseudo-terminal, driven by the keys a musician presses while it plays:
// a piece of four bars (4/4 at 120 beats a minute: a bar is 2 s), a note a bar (C4, D4, E4, F4,
// keys 13, 15, 17, 18 of 25 from C3), lit in channel 1's colour. The test presses keys on the
// terminal and reads every frame of --frames: the keys lit, state by state, and when each state
// began. Every wait has a deadline; the program is killed after one.
#include "tests/support/frames_csv.h"
#include "tests/support/program_test.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

#include "host/midi/midi_writer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kg_test::read_file;
using clock_type = std::chrono::steady_clock;

// The keys lit from a host time on (in ms, from the frames' first).
struct state_t {
    std::uint64_t from_ms;
    std::set<unsigned> lit;
};

// Returns: the states of the keys in a --frames file, each once as it begins.
std::vector<state_t> states_of(const std::string& csv)
{
    std::vector<state_t> states;
    const std::vector<kg_test::frames_row_t> rows = kg_test::frames_rows(csv);
    for (const kg_test::frames_row_t& row : rows) {
        std::set<unsigned> lit;
        for (unsigned key = 1; key <= row.codes.size(); ++key)
            if (row.codes[key - 1] != 0)
                lit.insert(key);
        if (states.empty() || states.back().lit != lit)
            states.push_back({(row.time_us - rows.front().time_us) / 1000, lit});
    }
    return states;
}

std::vector<std::set<unsigned>> lit_only(const std::vector<state_t>& states)
{
    std::vector<std::set<unsigned>> lit;
    for (const state_t& s : states)
        lit.push_back(s.lit);
    return lit;
}

class play_keys : public kg_test::program_test_t {
protected:
    play_keys() : program_test_t(KEYGLOW_HOST, "kg_play_keys") {}

    void SetUp() override
    {
        program_test_t::SetUp(); // each test's own folder: its piece, frames and errors
        kg_midi::midi_track_t tempo{{kg_midi::tempo_event(0, 500000), kg_midi::time_signature_event(0, 4, 2)}};
        kg_midi::midi_track_t notes;
        const std::uint8_t pitches[] = {60, 62, 64, 65};
        for (std::uint32_t bar = 0; bar < 4; ++bar) {
            notes.events.push_back({bar * 1920, {0x90, pitches[bar], 80}});
            notes.events.push_back({bar * 1920 + 960, {0x80, pitches[bar], 0}});
        }
        notes.end_tick = 4 * 1920;
        kg_midi::write_midi_file(path("piece.mid"), {tempo, notes}, {1, 480, false});
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
        program_test_t::TearDown();
    }

    // Effects: starts play on a new pseudo-terminal (standard input and output), standard error
    // into err.txt, and waits for the view's first output.
    void start()
    {
        int slave = -1;
        winsize size{40, 120, 0, 0};
        ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, &size), 0) << std::strerror(errno);
        kg_test::program_io_t io;
        io.input = io.output = slave;
        io.err_file = path("err.txt");
        io.keep_from_program = master_;
        pid_ = kg_test::spawn_program(KEYGLOW_HOST,
                                      {"play", path("piece.mid").string(), "--keys", "25", "--lowest", "48", "--frames",
                                       path("frames.csv").string()},
                                      io);
        ::close(slave);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(read_for(std::chrono::seconds(20), [this] { return !terminal_.empty(); })) << read_file(path("err.txt"));
    }

    // Effects: reads the terminal until done() or the deadline. Returns: done().
    template <typename done_t>
    bool read_for(clock_type::duration limit, done_t done)
    {
        const clock_type::time_point until = clock_type::now() + limit;
        while (!done() && clock_type::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                terminal_.append(buffer, std::size_t(n));
            }
        }
        return done();
    }

    // Effects: reads the terminal for ms (the piece plays on), then presses keys.
    void press_after(unsigned ms, const std::string& keys)
    {
        read_for(std::chrono::milliseconds(ms), [] { return false; });
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // Returns: the exit status once the program has ended and printed its summary (-1: not within
    // 20 s, when it is killed).
    int finish()
    {
        read_for(std::chrono::seconds(20), [this] { return terminal_.find("notes still sounding: ") != std::string::npos; });
        const clock_type::time_point until = clock_type::now() + std::chrono::seconds(20);
        int raw = 0;
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            if (clock_type::now() >= until)
                return -1; // TearDown kills it
            read_for(std::chrono::milliseconds(50), [] { return false; });
        }
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    std::string terminal_;
    int master_ = -1;
    pid_t pid_ = -1;
};

// Paused in bar 1 for 2.5 s, the key of bar 1 stays lit (past the 2 s bar 1 lasts); resumed and
// moved two bars ahead, the piece goes on at bar 3: bar 1's key goes dark, bar 2's never lights;
// q ends it there as its end does. The view says "paused" meanwhile.
TEST_F(play_keys, a_pause_holds_the_keys_and_the_arrows_move_a_bar)
{
    start();
    press_after(100, " ");
    press_after(2500, " ");
    EXPECT_NE(terminal_.find("paused"), std::string::npos) << "the view does not say paused:\n" << terminal_;
    press_after(300, "\x1b[C\x1b[C");
    press_after(600, "q");
    EXPECT_EQ(finish(), 0) << read_file(path("err.txt"));
    EXPECT_NE(terminal_.find("notes still sounding: 0"), std::string::npos) << terminal_;
    std::vector<state_t> states = states_of(read_file(path("frames.csv")));
    while (!states.empty() && states.front().lit.empty())
        states.erase(states.begin()); // the frames before the first note
    // The move releases key 13 (a frame with nothing lit), then bar 3 starts with key 17.
    ASSERT_EQ(lit_only(states), (std::vector<std::set<unsigned>>{{13}, {}, {17}, {}}));
    EXPECT_GE(states[1].from_ms - states[0].from_ms, 2500u) << "key 13 lit for less than the pause";
}

// l loops the bar playing: bar 1's key lights again after the bar's end instead of bar 2's.
TEST_F(play_keys, l_loops_the_bar_playing)
{
    start();
    press_after(100, "l");
    press_after(4500, "q");
    EXPECT_EQ(finish(), 0) << read_file(path("err.txt"));
    unsigned times_lit = 0;
    for (const state_t& s : states_of(read_file(path("frames.csv")))) {
        EXPECT_TRUE(s.lit.empty() || s.lit == std::set<unsigned>{13}) << "at " << s.from_ms << " ms";
        times_lit += s.lit == std::set<unsigned>{13};
    }
    EXPECT_GE(times_lit, 2u);
}

// - slows the piece by 5 % a press, down to 25 % and no further: bar 1's key, 1 s of the piece,
// is lit for about 4 s (0.1 s at 100 %, the rest at 25 %), so it is still lit when q ends the
// piece after 2.6 s; + then - again leaves the tempo where it was, which the view shows.
TEST_F(play_keys, minus_slows_the_piece_down_to_a_quarter)
{
    start();
    press_after(100, std::string(20, '-') + "+-");
    press_after(2500, "q");
    EXPECT_EQ(finish(), 0) << read_file(path("err.txt"));
    std::vector<state_t> states = states_of(read_file(path("frames.csv")));
    while (!states.empty() && states.front().lit.empty())
        states.erase(states.begin());
    ASSERT_EQ(lit_only(states), (std::vector<std::set<unsigned>>{{13}, {}}));
    EXPECT_GE(states[1].from_ms - states[0].from_ms, 2500u) << "key 13 went dark as at full tempo";
    EXPECT_NE(terminal_.find("tempo 25%"), std::string::npos) << "the view does not show the tempo";
}

} // namespace

// live end to end on a real MIDI system, for a keyboard that comes and goes: a private JACK
// server (jack_server.h), a JACK client as the keyboard, a DDP receiver on 127.0.0.1 for a
// strip. live waits for a port that is not there yet (saying so once), takes the first port
// that appears when none is named, releases every key when the port goes away and plays again
// once it is back, within 2 s; --list says why a system has no ports; --record without a name
// makes numbered takes, each starting at the first note, and the summary starts with what a
// player wants.
#include "host/midi/midi_file.h"
#include "tests/support/ddp_strip.h"
#include "tests/support/jack_midi_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"
#include "tests/support/udp_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kg_test::jack_keyboard_t;
using kg_test::lines_of;
using kg_test::read_file;
using kg_test::run_result_t;
using kg_test::running_program_t;
using bytes_t = std::vector<std::uint8_t>;

constexpr auto wait_time = kg_test::jack_default_wait;
// The default keyboard: 88 keys from A0 (MIDI note 21), one LED a key.
constexpr unsigned keys = 88, lowest_note = 21;

// The strip with note lit in red (code 1: channel 1's), every other key dark.
bytes_t strip_with(int note)
{
    bytes_t pixels(3 * keys, 0);
    if (note >= 0)
        pixels[3 * (unsigned(note) - lowest_note)] = 255;
    return pixels;
}

class live_ports_test : public kg_test::jack_program_test_t {
protected:
    live_ports_test() : jack_program_test_t(KEYGLOW_HOST, "kg_live_ports") {}

    std::vector<std::string> live_to(const kg_test::udp_receiver_t& strip, std::vector<std::string> more) const
    {
        std::vector<std::string> arguments = {"live", "--quiet", "--out", kg_test::ddp_out(strip)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    // Returns: whether the last frame at strip shows note alone lit (-1: none) within timeout.
    static bool wait_for_strip(const kg_test::udp_receiver_t& strip, int note,
                               std::chrono::milliseconds timeout = wait_time)
    {
        return kg_test::wait_for_ddp_frame(strip, strip_with(note), timeout);
    }
    // Returns: whether the program's standard error holds text within timeout.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout = wait_time) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            if (read_file(path("stderr.txt")).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    static std::size_t count_of(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(live_ports_test, waits_for_the_port_saying_so_once_and_plays_it_when_it_appears)
{
    const kg_test::udp_receiver_t strip;
    running_program_t live = start(live_to(strip, {"--port", "kg-late"}));
    ASSERT_TRUE(wait_for_err("keyglow-host live: waiting for a MIDI input port named 'kg-late' (Ctrl-C stops)\n"));
    std::this_thread::sleep_for(600ms); // a few looks at the ports: still said once
    jack_keyboard_t keyboard(server(), "kg-late");
    ASSERT_TRUE(keyboard.wait_connected());
    keyboard.send({0x90, 60, 100});
    EXPECT_TRUE(wait_for_strip(strip, 60));
    live.signal(SIGINT);
    const run_result_t r = live.wait();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(count_of(r.err, "waiting for"), 1u) << r.err;
    EXPECT_NE(r.err.find("'kg-late:out' (JACK) is here"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("played: live input from 'kg-late:out' (JACK) (interrupted)\n"), std::string::npos) << r.out;
}

TEST_F(live_ports_test, without_a_name_takes_the_first_port_that_appears_and_ctrl_c_ends_a_wait_at_once)
{
    const kg_test::udp_receiver_t strip;
    {
        running_program_t waiting = start(live_to(strip, {"--port"}));
        ASSERT_TRUE(wait_for_err("waiting for a MIDI input port (Ctrl-C stops)"));
        waiting.signal(SIGINT);
        const run_result_t r = waiting.wait(5000ms);
        EXPECT_EQ(r.status, 130);
        EXPECT_NE(r.out.find("played: live input (no port appeared) (interrupted)\n"), std::string::npos) << r.out;
    }
    running_program_t live = start(live_to(strip, {"--port"}));
    ASSERT_TRUE(wait_for_err("waiting for a MIDI input port"));
    jack_keyboard_t keyboard(server(), "kg-first");
    ASSERT_TRUE(keyboard.wait_connected());
    keyboard.send({0x90, 64, 100});
    EXPECT_TRUE(wait_for_strip(strip, 64));
    live.signal(SIGINT);
    EXPECT_EQ(live.wait().status, 130);
}

TEST_F(live_ports_test, a_port_that_goes_away_releases_every_key_and_plays_again_once_back_within_2_s)
{
    const kg_test::udp_receiver_t strip;
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    running_program_t live = start(live_to(strip, {"--port", "kg-keyboard", "--sustain"}));
    ASSERT_TRUE(keyboard.wait_connected());
    keyboard.send({0xB0, 64, 127}); // the pedal down: only its release, or a reset, ends the note
    keyboard.send({0x90, 60, 100});
    keyboard.send({0x80, 60, 0});
    ASSERT_TRUE(wait_for_strip(strip, 60));

    keyboard.close_port(); // switched off, pedal and key down
    EXPECT_TRUE(wait_for_strip(strip, -1)) << "the keys of a keyboard that went away are released";
    EXPECT_TRUE(wait_for_err("'kg-keyboard:out' (JACK) is gone: every key released; waiting for it to come back"));

    const auto back = std::chrono::steady_clock::now();
    keyboard.open_port();
    ASSERT_TRUE(keyboard.wait_connected(2000ms)) << "opened again within 2 s";
    const auto connected = std::chrono::steady_clock::now() - back;
    keyboard.send({0x90, 62, 100});
    EXPECT_TRUE(wait_for_strip(strip, 62)) << "played again (the pedal is up after the reset)";
    live.signal(SIGINT);
    const run_result_t r = live.wait();
    EXPECT_EQ(r.status, 130);
    EXPECT_LE(connected, 2000ms);
    EXPECT_EQ(count_of(r.err, "is gone"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "is back"), 1u) << r.err;
    EXPECT_NE(r.out.find("MIDI input port lost: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("notes still sounding: 0\n"), std::string::npos) << r.out;
}

TEST_F(live_ports_test, list_shows_headings_and_why_a_system_has_no_port)
{
    {
        const run_result_t r = start({"live", "--list"}).wait();
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 4u) << r.out;
        EXPECT_EQ(lines.front(), "MIDI input ports (live --port NUMBER or NAME):");
        EXPECT_NE(r.out.find("\n  JACK: no input ports\nMIDI output ports (--midi-out PORT, --out midi:PORT):\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(r.out.ends_with("  JACK: no output ports\n")) << r.out;
        if (!fs::exists("/dev/snd/seq")) {
            EXPECT_EQ(count_of(r.out, "  ALSA: no ALSA sequencer\n"), 2u) << r.out;
        }
    }
    // A server name that no server has: the program finds no JACK server.
    const run_result_t r =
        running_program_t("/usr/bin/env", {"JACK_DEFAULT_SERVER=kg-no-such-server", KEYGLOW_HOST, "live", "--list"},
                          path("stdout.txt"), path("stderr.txt"))
            .wait();
    if (fs::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "keyglow-host live: no MIDI system is available (ALSA: no ALSA sequencer; JACK: no JACK server "
                     "running)\n");
}

TEST_F(live_ports_test, record_without_a_name_makes_numbered_takes_that_start_at_the_first_note)
{
    const kg_test::udp_receiver_t strip;
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    const std::string takes = (dir() / "take-%N.mid").string();
    for (int take = 1; take <= 2; ++take) {
        SCOPED_TRACE(take);
        running_program_t live = start(live_to(strip, {"--port", "kg-keyboard", "--record", takes}));
        ASSERT_TRUE(keyboard.wait_connected());
        std::this_thread::sleep_for(700ms); // the wait before the first note is no part of the take
        keyboard.send({0x90, 60, 100});
        ASSERT_TRUE(wait_for_strip(strip, 60));
        std::this_thread::sleep_for(200ms);
        keyboard.send({0x80, 60, 0});
        ASSERT_TRUE(wait_for_strip(strip, -1));
        live.signal(SIGINT);
        const run_result_t r = live.wait();
        EXPECT_EQ(r.status, 130) << r.err;
        const std::string file = (dir() / ("take-00" + std::to_string(take) + ".mid")).string();
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 5u) << r.out;
        EXPECT_TRUE(lines[1].starts_with("time played: 0:0")) << r.out;
        EXPECT_EQ(lines[2], "notes played: 1");
        EXPECT_EQ(lines[3], "take: " + file);
        EXPECT_TRUE(lines[4].starts_with("MIDI messages received: ")) << r.out;

        const std::string bytes = read_file(file);
        const kg_midi::midi_sequence_t read =
            kg_midi::load_midi_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ASSERT_EQ(read.messages.size(), 2u);
        EXPECT_EQ(read.messages[0].time_us, 0u) << "the take starts at its first note";
        EXPECT_GE(read.messages[1].time_us, 200000u);
        EXPECT_LT(read.messages[1].time_us, 700000u);
    }
    EXPECT_FALSE(fs::exists(dir() / "take-003.mid"));

    running_program_t idle = start(live_to(strip, {"--port", "kg-keyboard", "--record", takes}));
    ASSERT_TRUE(keyboard.wait_connected());
    std::this_thread::sleep_for(700ms); // playing, Ctrl-C handled
    idle.signal(SIGINT);
    const run_result_t r = idle.wait();
    EXPECT_NE(r.out.find("\ntake: none (nothing was played)\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir() / "take-003.mid")) << "no take of nothing";
}

} // namespace

// keyglow-host practice end to end on a real MIDI system: a private JACK server for the test
// (tests/support/jack_server.h), a keyboard the program reads as the player's and an instrument
// it sounds the other hand on. The test plays the steps as a player does, each once the lights
// show it, and checks that the other hand sounds when, and only when, the step it goes with is
// played (the piece waits for the player), and its score. The test sees the lights as they are
// on a DDP strip on 127.0.0.1, in the colours it gives: the right hand 0080ff, the left ffc000,
// each dimmed to a quarter for the step ahead (00203f, 3f3000), the hint ffffff, a wrong key
// ff0000.
#include "tests/practice/test_pieces.h"
#include "tests/support/ddp_strip.h"
#include "tests/support/jack_midi_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/running_program.h"
#include "tests/support/udp_receiver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using kg_practice_test::track;
using kg_test::jack_instrument_t;
using kg_test::jack_keyboard_t;
using kg_test::run_result_t;
using kg_test::running_program_t;
using kg_test::stopped;
using bytes_t = std::vector<std::uint8_t>;

constexpr unsigned lowest_note = 21; // the default keyboard, 88 keys from A0

const std::vector<std::string> colours = {"--right-color", "#0080ff", "--left-color", "#ffc000",
                                          "--hint-color",  "#ffffff", "--wrong-color", "#ff0000"};

// The note messages an instrument received, in order.
std::vector<bytes_t> notes_of(const std::vector<kg_test::jack_message_t>& received)
{
    std::vector<bytes_t> notes;
    for (const kg_test::jack_message_t& m : received)
        if (m.bytes.size() == 3 && ((m.bytes[0] & 0xF0) == 0x80 || (m.bytes[0] & 0xF0) == 0x90))
            notes.push_back(m.bytes);
    return notes;
}

class practice_jack_test : public kg_test::jack_program_test_t {
protected:
    practice_jack_test() : jack_program_test_t(KEYGLOW_HOST, "kg_practice_jack") {}

    running_program_t start(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.end(), colours.begin(), colours.end());
        return jack_program_test_t::start(arguments);
    }

    // C4 then D4 in the right hand; C3 then G2 in the left, on channel 2.
    void write_piece() const
    {
        kg_midi::write_midi_file(path("piece.mid"),
                                 {{{kg_midi::tempo_event(0, 480000)}},
                                  track("RH", 0, {{0, 400, 60}, {500, 400, 62}}),
                                  track("LH", 1, {{0, 500, 48}, {500, 500, 43}})},
                                 {1, 480, false});
    }

    // Returns: the lit LEDs of the last frame to arrive at strip, "NOTE=rrggbb ...".
    static std::string shown(const std::vector<kg_test::datagram_t>& datagrams)
    {
        return datagrams.empty() ? "(nothing)" : kg_test::lit_leds(kg_test::last_ddp_frame(datagrams), lowest_note);
    }

    // Returns: whether the strip shows state before timeout; its failure says what it shows.
    static ::testing::AssertionResult wait_for_strip(const kg_test::udp_receiver_t& strip, const std::string& state)
    {
        if (strip.wait_until([&](const std::vector<kg_test::datagram_t>& d) { return shown(d) == state; },
                             kg_test::jack_default_wait))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the strip shows '" << shown(strip.datagrams()) << "', not '" << state
                                             << "'";
    }
};

// The right hand practised: the left hand sounds on the instrument as each step is played, and
// not before; the piece ends by itself once played to its end.
TEST_F(practice_jack_test, the_other_hand_sounds_with_the_steps_played_and_the_piece_ends_with_its_score)
{
    write_piece();
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    const jack_instrument_t instrument(server(), "kg-instrument");
    const kg_test::udp_receiver_t strip;
    running_program_t program = start({"practice", path("piece.mid").string(), "--quiet", "--hands", "right",
                                       "--port", keyboard.port_name(), "--midi-out", instrument.port_name(),
                                       "--out", kg_test::ddp_out(strip)});
    ASSERT_TRUE(keyboard.wait_connected()) << stopped(program);
    ASSERT_TRUE(instrument.wait_connected()) << stopped(program);
    ASSERT_TRUE(wait_for_strip(strip, "60=0080ff 62=00203f")) << stopped(program);

    keyboard.send({0x90, 60, 90});
    ASSERT_TRUE(instrument.wait_received(1)) << stopped(program);
    keyboard.send({0x80, 60, 0});
    // The piece reaches D4 half a second later and waits there: the left hand's next notes
    // wait with it, however long it waits.
    ASSERT_TRUE(wait_for_strip(strip, "48=ffc000 62=0080ff")) << stopped(program);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(notes_of(instrument.received()), (std::vector<bytes_t>{{0x91, 48, 100}}));

    keyboard.send({0x90, 62, 90});
    keyboard.send({0x80, 62, 0});
    const run_result_t r = program.wait();
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(notes_of(instrument.received()),
              (std::vector<bytes_t>{{0x91, 48, 100}, {0x81, 48, 0}, {0x91, 43, 100}, {0x81, 43, 0}}));
    EXPECT_EQ(shown(strip.datagrams()), "") << "every light out at the end";
    const std::string score = "score: loop 1, bars 1, right hand, tempo 100%: 2 of 2 steps, 2 notes right, 0 wrong, 0 "
                              "missed, accuracy 100.0%, ";
    EXPECT_NE(r.out.find("\n" + score), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("played: practice of " + path("piece.mid").string() + ", right hand from '" +
                         keyboard.port_name() + "' (JACK)\n"),
              std::string::npos)
        << r.out;
}

// Ctrl-C in the middle: exit status 130, the passage scored as stopped, every light out.
TEST_F(practice_jack_test, ctrl_c_stops_with_the_passage_scored)
{
    write_piece();
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    const kg_test::udp_receiver_t strip;
    running_program_t program = start({"practice", path("piece.mid").string(), "--quiet", "--port",
                                       keyboard.port_name(), "--look-ahead", "0", "--out", kg_test::ddp_out(strip)});
    ASSERT_TRUE(keyboard.wait_connected()) << stopped(program);
    ASSERT_TRUE(wait_for_strip(strip, "48=ffc000 60=0080ff")) << stopped(program);
    keyboard.send({0x90, 61, 90}); // wrong: both hands' keys hinted
    ASSERT_TRUE(wait_for_strip(strip, "48=ffffff 60=ffffff 61=ff0000")) << stopped(program);
    program.signal(SIGINT);
    const run_result_t r = program.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.out.find("score: loop 1, bars 1, both hands, tempo 100%: 0 of 2 steps, 0 notes right, 1 wrong, 0 "
                         "missed, accuracy 0.0%, "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" (stopped)\n"), std::string::npos) << r.out;
    EXPECT_EQ(shown(strip.datagrams()), "") << "every light out at the end";
}

} // namespace

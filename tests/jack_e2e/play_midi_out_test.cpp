// play --midi-out end to end on a real MIDI system: a private JACK server (jack_server.h) and a
// JACK client as the instrument. The instrument receives the piece's messages in order, each
// within 2 ms of the file's time from the first; only the channels asked for; and at the end, or
// at Ctrl-C, a note off for every note still sounding and All Notes Off on the channels used.
#include "host/midi/midi_writer.h"
#include "tests/support/jack_midi_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kg_test::jack_instrument_t;
using kg_test::run_result_t;
using kg_test::running_program_t;
using bytes_t = std::vector<std::uint8_t>;

// A message of the test's piece at its time in milliseconds (a tick is a millisecond: 500
// ticks a beat at 120 beats a minute).
struct timed_t {
    std::uint32_t ms;
    bytes_t bytes;
};

class play_midi_out_test : public kg_test::jack_program_test_t {
protected:
    play_midi_out_test() : jack_program_test_t(KEYGLOW_HOST, "kg_midi_out_jack") {}

    // The rest before a test's piece, as pieces often begin with: the program's threads have
    // started and its port is connected when the first message is due.
    static constexpr std::uint32_t rest_ms = 300;

    // Returns: the path of a MIDI file of one track holding piece after rest_ms.
    std::string write_piece(const std::vector<timed_t>& piece, std::uint32_t end_ms) const
    {
        kg_midi::midi_track_t track;
        track.events.push_back(kg_midi::tempo_event(0, 500000));
        for (const timed_t& m : piece)
            track.events.push_back({rest_ms + m.ms, m.bytes});
        track.end_tick = rest_ms + end_ms;
        const std::string file = path("piece.mid").string();
        kg_midi::write_midi_file(file, {track}, {1, 500, false});
        return file;
    }

    static std::vector<bytes_t> bytes_of(const std::vector<kg_test::jack_message_t>& messages)
    {
        std::vector<bytes_t> out;
        for (const kg_test::jack_message_t& m : messages)
            out.push_back(m.bytes);
        return out;
    }
};

TEST_F(play_midi_out_test, the_instrument_gets_the_piece_in_order_within_2_ms_of_its_times)
{
    const jack_instrument_t instrument(server(), "kg-instrument");
    const std::vector<timed_t> piece = {
        {0, {0x90, 60, 100}},   {0, {0x91, 48, 90}},   {120, {0x80, 60, 0}},  {250, {0x90, 62, 100}},
        {250, {0xB1, 64, 127}}, {400, {0x81, 48, 0}},  {401, {0x90, 64, 80}}, {650, {0xB1, 64, 0}},
        {700, {0x80, 62, 0}},   {900, {0xC0, 5}},      {1000, {0x80, 64, 0}},
    };
    const std::string file = write_piece(piece, 1100);
    const run_result_t r = start({"play", "--quiet", "--midi-out", instrument.port_name(), file}).wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("midi-out '" + instrument.port_name() + "': 13 messages sent\n"), std::string::npos) << r.out;

    ASSERT_TRUE(instrument.wait_received(piece.size() + 2));
    const std::vector<kg_test::jack_message_t> received = instrument.received();
    std::vector<bytes_t> want;
    for (const timed_t& m : piece)
        want.push_back(m.bytes);
    want.push_back({0xB0, 123, 0}); // nothing sounds at the end: All Notes Off on the channels used
    want.push_back({0xB1, 123, 0});
    EXPECT_EQ(bytes_of(received), want);
    ASSERT_EQ(received.size(), want.size());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer slows the program several times over, its start the most: the order is checked
    // there, the timing only in the plain build.
    GTEST_SKIP() << "timing not measured under a sanitizer; the order was checked";
#endif
    // When the instrument's cycle read each message, on the wall clock (the dummy back end's own
    // frame time drifts from it on a loaded machine), less the file's time: the same for every
    // message but for the timing's error. Each is within 2 ms of their median.
    std::vector<double> offsets;
    for (std::size_t i = 0; i < piece.size(); ++i)
        offsets.push_back(double(received[i].seen_us) / 1000 - piece[i].ms);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (std::size_t i = 0; i < piece.size(); ++i)
        EXPECT_LE(std::abs(offsets[i] - median), 2.0)
            << "message " << i << " at " << piece[i].ms << " ms: " << offsets[i] - median << " ms off";
}

TEST_F(play_midi_out_test, sends_only_the_channels_asked_for)
{
    const jack_instrument_t instrument(server(), "kg-instrument");
    const std::string file = write_piece(
        {{0, {0x90, 60, 100}}, {0, {0x91, 48, 90}}, {50, {0x92, 70, 90}}, {100, {0x80, 60, 0}}, {100, {0x81, 48, 0}},
         {100, {0x82, 70, 0}}},
        200);
    const run_result_t r =
        start({"play", "--quiet", "--midi-out", "kg-instrument", "--midi-out-channels", "2-3", file}).wait();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(instrument.wait_received(6));
    EXPECT_EQ(bytes_of(instrument.received()),
              (std::vector<bytes_t>{{0x91, 48, 90}, {0x92, 70, 90}, {0x81, 48, 0}, {0x82, 70, 0}, {0xB1, 123, 0},
                                    {0xB2, 123, 0}}));
}

TEST_F(play_midi_out_test, ctrl_c_ends_every_sounding_note_and_lifts_the_pedal)
{
    const jack_instrument_t instrument(server(), "kg-instrument");
    const std::string file =
        write_piece({{0, {0x90, 60, 100}}, {0, {0xB0, 64, 127}}, {10, {0x93, 67, 100}}, {20000, {0x80, 60, 0}}}, 20000);
    running_program_t play = start({"play", "--quiet", "--midi-out", instrument.port_name(), file});
    ASSERT_TRUE(instrument.wait_received(3));
    play.signal(SIGINT);
    const run_result_t r = play.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    ASSERT_TRUE(instrument.wait_received(8));
    EXPECT_EQ(bytes_of(instrument.received()),
              (std::vector<bytes_t>{{0x90, 60, 100}, {0xB0, 64, 127}, {0x93, 67, 100}, // played
                                    {0x80, 60, 0}, {0x83, 67, 0},                       // what sounds,
                                    {0xB0, 64, 0},                                      // the pedal,
                                    {0xB0, 123, 0}, {0xB3, 123, 0}}));                  // every channel used
}

TEST_F(play_midi_out_test, a_port_that_is_not_there_or_fast_stops_the_run_before_it_plays_from_either_place)
{
    const jack_instrument_t instrument(server(), "kg-instrument");
    const std::string file = write_piece({{0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}, 20);
    const std::string config = path("setup.toml").string();
    kg_test::write_file(config, "[play]\nmidi_out = \"kg-synth\"\n");
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"play", "--quiet", "--midi-out", "kg-synth", file}, 2,
         "keyglow-host play: --midi-out: no MIDI output port named 'kg-synth'"},
        {{"play", "--fast", "--midi-out", "kg-instrument", file}, 2,
         "keyglow-host play: --midi-out: needs real time, not --fast"},
        {{"play", "--quiet", "--config", config, file}, 2,
         "keyglow-host play: " + config + ":2: play.midi_out: no MIDI output port named 'kg-synth'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result_t r = start(c.arguments).wait();
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(instrument.received().empty());
}

} // namespace

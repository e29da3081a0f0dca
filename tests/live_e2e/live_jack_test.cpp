// keyglow-host live end to end on a real MIDI system. Each test has a private JACK server
// (tests/support/jack_server.h) that the program reaches through JACK_DEFAULT_SERVER, and plays
// the part of the musician: a JACK client as the keyboard whose port the program reads, another
// as the instrument with lights in its keys that a `midi:` output writes to, and a DDP receiver
// on 127.0.0.1 for a strip. The test plays notes, waits until the lights show them, stops the
// program with SIGINT as Ctrl-C does, and checks the lights as they arrived, the --frames and
// --record files and the summary.
#include "host/midi/midi_file.h"
#include "tests/support/ddp_strip.h"
#include "tests/support/frames_csv.h"
#include "tests/support/jack_midi_clients.h"
#include "tests/support/jack_server.h"
#include "tests/support/led_packets.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"
#include "tests/support/udp_receiver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using kg_test::jack_instrument_t;
using kg_test::jack_keyboard_t;
using kg_test::lines_of;
using kg_test::read_file;
using kg_test::run_result_t;
using kg_test::running_program_t;
using kg_test::stopped;
using bytes_t = std::vector<std::uint8_t>;

constexpr auto wait_time = kg_test::jack_default_wait;

// The default keyboard: 88 keys from A0 (MIDI note 21), one LED a key on a strip.
constexpr unsigned keys = 88, lowest_note = 21;

bytes_t note_on(unsigned channel, unsigned note, unsigned velocity = 100)
{
    return {std::uint8_t(0x90 | (channel - 1)), std::uint8_t(note), std::uint8_t(velocity)};
}
bytes_t note_off(unsigned channel, unsigned note) { return {std::uint8_t(0x80 | (channel - 1)), std::uint8_t(note), 0}; }
bytes_t pedal(unsigned channel, bool down) { return {std::uint8_t(0xB0 | (channel - 1)), 64, down ? std::uint8_t(127) : std::uint8_t(0)}; }

// The lit keys, as MIDI note -> colour code; every other key is dark.
using lights_t = std::map<unsigned, unsigned>;

std::vector<unsigned> codes_of(const lights_t& lit)
{
    std::vector<unsigned> codes(keys, 0);
    for (const auto& [note, code] : lit)
        codes[note - lowest_note] = code;
    return codes;
}

// The strip of lit, through the default palette (codes 1 and 2 are red and green).
bytes_t strip_of(const lights_t& lit)
{
    static const std::map<unsigned, bytes_t> colours = {{1, {255, 0, 0}}, {2, {0, 255, 0}}};
    bytes_t pixels(3 * keys, 0);
    for (const auto& [note, code] : lit) {
        const bytes_t& rgb = colours.at(code);
        std::copy(rgb.begin(), rgb.end(), pixels.begin() + 3 * (note - lowest_note));
    }
    return pixels;
}

// The complete frames of a DDP stream (each one packet: 88 LEDs fit in one).
std::vector<bytes_t> ddp_frames(const std::vector<kg_test::datagram_t>& datagrams)
{
    std::vector<bytes_t> frames;
    for (const kg_test::datagram_t& datagram : datagrams) {
        const kg_test::ddp_packet_t packet = kg_test::decode_ddp(datagram.bytes);
        EXPECT_TRUE(packet.push);
        EXPECT_EQ(packet.offset, 0u);
        frames.push_back(packet.data);
    }
    return frames;
}

// Returns: the lit keys of a strip or a frame of codes, as text ("60=ff0000 64=00ff00" or
// "60=1 64=2"), so that a failure shows what differs.
std::string lit_keys(const bytes_t& strip) { return kg_test::lit_leds(strip, lowest_note); }
std::string lit_keys(const std::vector<unsigned>& codes)
{
    std::string text;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i])
            text += (text.empty() ? "" : " ") + std::to_string(lowest_note + i) + "=" + std::to_string(codes[i]);
    return text;
}

// Returns: the states that frames show, in order, each once however many frames show it, as
// lit_keys; a dark start is left out (whether an output shows the dark before the first note
// depends on when the note comes).
template <class Frame>
std::vector<std::string> states_of(const std::vector<Frame>& frames)
{
    std::vector<std::string> states;
    for (const Frame& frame : frames) {
        const std::string state = lit_keys(frame);
        if ((states.empty() && !state.empty()) || (!states.empty() && states.back() != state))
            states.push_back(state);
    }
    return states;
}

class live_jack_test : public kg_test::jack_program_test_t {
protected:
    live_jack_test() : jack_program_test_t(KEYGLOW_HOST, "kg_live_jack") {}

    // Effects: waits until the last frame to arrive at receiver shows lit. Returns: whether it
    // did in time.
    static bool wait_for_strip(const kg_test::udp_receiver_t& receiver, const lights_t& lit)
    {
        return kg_test::wait_for_ddp_frame(receiver, strip_of(lit), wait_time);
    }
};

// ---------------------------------------------------------------------------------------------
// The ports: --list finds the test's keyboard among the inputs and its instrument among the
// outputs; a key-light output to a port that is not there stops the run before it plays.

TEST_F(live_jack_test, list_shows_the_keyboard_as_an_input_and_the_instrument_as_an_output)
{
    const jack_keyboard_t keyboard(server(), "kg-keyboard");
    const jack_instrument_t instrument(server(), "kg-instrument");
    const run_result_t r = start({"live", "--list"}).wait();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    auto line_of = [&](const std::string& text) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        return lines.size();
    };
    const std::size_t input = line_of("'" + keyboard.port_name() + "' (JACK)"), outputs = line_of("output ports"),
                      output = line_of("'" + instrument.port_name() + "' (JACK)");
    EXPECT_LT(input, outputs) << r.out;
    EXPECT_LT(outputs, output) << r.out;
    EXPECT_LT(output, lines.size()) << r.out;
    for (std::size_t i = outputs; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find(keyboard.port_name()), std::string::npos) << "the keyboard is no output: " << r.out;
}

TEST_F(live_jack_test, a_key_light_port_that_is_not_there_stops_the_run_before_it_plays)
{
    const jack_keyboard_t keyboard(server(), "kg-keyboard");
    const jack_instrument_t instrument(server(), "kg-instrument");
    const run_result_t r = start({"live", "--quiet", "--port", keyboard.port_name(), "--out", "midi:kg-lights"}).wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("keyglow-host live: midi:kg-lights: no MIDI output port named 'kg-lights'")) << r.err;
    EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------------------------
// What is played lights the keys: each step's message is sent once the lights show the step
// before; the strip on a DDP receiver and the --frames file then show exactly the states of
// the steps, in order, and the summary counts every message.

struct step_t {
    bytes_t message;
    lights_t lit; // the keys lit once the message is played
};

struct lights_case_t {
    const char* name;
    std::vector<std::string> options;
    std::vector<step_t> steps;
};

// The pedal down on channel 1 while a note of channel 1 is let go, then a note on channel 2,
// then the pedal up.
std::vector<step_t> pedal_steps(bool sustain)
{
    const lights_t held = sustain ? lights_t{{60, 1}} : lights_t{};
    lights_t with_e4 = held;
    with_e4[64] = 2;
    return {{note_on(1, 60), {{60, 1}}}, {pedal(1, true), {{60, 1}}}, {note_off(1, 60), held},
            {note_on(2, 64), with_e4},   {pedal(1, false), {{64, 2}}}, {note_off(2, 64), {}}};
}

const lights_case_t lights_cases[] = {
    {"notes_of_two_channels_in_their_colours",
     {},
     {{note_on(1, 60), {{60, 1}}},
      {note_on(2, 64), {{60, 1}, {64, 2}}},
      {note_off(1, 60), {{64, 2}}},
      {note_on(1, 21, 1), {{21, 1}, {64, 2}}}, // the lowest key, at the softest touch
      {note_off(2, 64), {{21, 1}}},
      {note_on(1, 21, 0), {}}}}, // a note on of velocity 0 lets go
    {"the_pedal_holds_the_keys_with_sustain", {"--sustain"}, pedal_steps(true)},
    {"the_pedal_holds_nothing_without_sustain", {}, pedal_steps(false)},
};

void PrintTo(const lights_case_t& c, std::ostream* out) { *out << c.name; }

class live_lights_test : public live_jack_test, public ::testing::WithParamInterface<lights_case_t> {};

TEST_P(live_lights_test, lights_the_keys_played_on_a_strip_and_in_the_frames_file)
{
    const lights_case_t& c = GetParam();
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    const kg_test::udp_receiver_t strip;
    std::vector<std::string> arguments = {"live", "--quiet", "--port", keyboard.port_name(), "--frames",
                                          path("frames.csv").string(), "--out", kg_test::ddp_out(strip)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    running_program_t program = start(arguments);
    ASSERT_TRUE(keyboard.wait_connected()) << stopped(program);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        keyboard.send(c.steps[i].message);
        if (!wait_for_strip(strip, c.steps[i].lit)) {
            const std::vector<std::string> shown = states_of(ddp_frames(strip.datagrams()));
            const std::string said = stopped(program);
            FAIL() << "step " << i << ": the strip shows '" << (shown.empty() ? "" : shown.back()) << "' after "
                   << keyboard.sent().size() << " messages sent; the program's frames: "
                   << testing::PrintToString(states_of(kg_test::frames_codes(read_file(path("frames.csv")))))
                   << said;
        }
    }
    program.signal(SIGINT);
    const run_result_t r = program.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("played: live input from '" + keyboard.port_name() + "' (JACK) (interrupted)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("MIDI messages received: " + std::to_string(c.steps.size()) + "\n"), std::string::npos)
        << r.out;

    std::vector<std::vector<unsigned>> expected_codes;
    std::vector<bytes_t> expected_strips;
    for (const step_t& step : c.steps) {
        expected_codes.push_back(codes_of(step.lit));
        expected_strips.push_back(strip_of(step.lit));
    }
    EXPECT_EQ(states_of(kg_test::frames_codes(read_file(path("frames.csv")))), states_of(expected_codes));
    EXPECT_EQ(states_of(ddp_frames(strip.datagrams())), states_of(expected_strips));
}

INSTANTIATE_TEST_SUITE_P(live, live_lights_test, ::testing::ValuesIn(lights_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Key lights over MIDI: a `midi:` output sends the instrument a note on for each key that lights
// (its colour code as velocity) and a note off for each that goes dark; Ctrl-C with keys held
// ends with every light off, on the instrument, on the strip and in the frames file.

TEST_F(live_jack_test, key_lights_reach_a_midi_port_and_ctrl_c_puts_every_light_out)
{
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    const jack_instrument_t instrument(server(), "kg-lit-keys");
    const kg_test::udp_receiver_t strip;
    running_program_t program = start({"live", "--quiet", "--port", keyboard.port_name(), "--out",
                                       "midi:" + instrument.port_name(), "--out-channel", "3", "--out",
                                       kg_test::ddp_out(strip), "--frames", path("frames.csv").string()});
    ASSERT_TRUE(keyboard.wait_connected()) << stopped(program);
    ASSERT_TRUE(instrument.wait_connected()) << stopped(program);

    keyboard.send(note_on(1, 60));
    ASSERT_TRUE(instrument.wait_received(1)) << stopped(program);
    keyboard.send(note_on(2, 64));
    keyboard.send(note_on(2, 67));
    keyboard.send(note_off(2, 67));
    ASSERT_TRUE(wait_for_strip(strip, {{60, 1}, {64, 2}})) << stopped(program);
    ASSERT_TRUE(instrument.wait_received(2)) << stopped(program);
    program.signal(SIGINT);
    const run_result_t r = program.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.err, "");

    // On channel 3, key lights on in the order of the keys, then every lit key off. G4 lit and
    // went dark within one frame, or in two: its messages, if any, come as a pair.
    std::vector<bytes_t> received;
    for (const kg_test::jack_message_t& event : instrument.received())
        if (event.bytes.size() != 3 || event.bytes[1] != 67)
            received.push_back(event.bytes);
        else
            EXPECT_TRUE(event.bytes == bytes_t({0x92, 67, 2}) || event.bytes == bytes_t({0x82, 67, 0}));
    const std::vector<bytes_t> expected = {{0x92, 60, 1}, {0x92, 64, 2}, {0x82, 60, 0}, {0x82, 64, 0}};
    EXPECT_EQ(received, expected);

    const std::vector<bytes_t> strips = ddp_frames(strip.datagrams());
    ASSERT_FALSE(strips.empty());
    EXPECT_EQ(strips.back(), strip_of({}));
    const std::vector<std::vector<unsigned>> frames = kg_test::frames_codes(read_file(path("frames.csv")));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), codes_of({}));
}

// ---------------------------------------------------------------------------------------------
// --record keeps what was played, every message in order with its timing: the gaps between the
// messages in the file are those between the moments the keyboard sent them, to within the
// program's turn (a few milliseconds) and a margin for a loaded machine.

TEST_F(live_jack_test, record_keeps_every_message_played_with_its_timing)
{
    jack_keyboard_t keyboard(server(), "kg-keyboard");
    const kg_test::udp_receiver_t strip;
    running_program_t program =
        start({"live", "--quiet", "--port", keyboard.port_name(), "--record", path("take.mid").string(), "--out",
               kg_test::ddp_out(strip)});
    ASSERT_TRUE(keyboard.wait_connected()) << stopped(program);
    // The run is under way once the strip has its first frame; a message that came before would
    // wait for the player, and be stamped when it starts.
    ASSERT_TRUE(strip.wait_until([](const auto& datagrams) { return !datagrams.empty(); }, wait_time))
        << stopped(program);
    const std::vector<bytes_t> played = {note_on(1, 60), note_on(2, 64, 90), pedal(1, true), note_off(1, 60),
                                         {0xE0, 0x00, 0x50}, pedal(1, false), note_off(2, 64)};
    for (const bytes_t& message : played) {
        keyboard.send(message);
        ASSERT_TRUE(keyboard.wait_sent()) << stopped(program);
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the music's own time
    }
    program.signal(SIGINT);
    const run_result_t r = program.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.out.find("MIDI messages recorded: " + std::to_string(played.size()) + "\n"), std::string::npos)
        << r.out;

    const kg_midi::midi_sequence_t take = kg_midi::load_midi_file(path("take.mid"));
    EXPECT_TRUE(take.warnings.empty());
    const std::vector<kg_test::jack_message_t> sent = keyboard.sent();
    ASSERT_EQ(sent.size(), played.size());
    ASSERT_EQ(take.messages.size(), played.size());
    constexpr std::int64_t margin_us = 40000;
    for (std::size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(bytes_t(take.messages[i].bytes, take.messages[i].bytes + take.messages[i].size), played[i]);
        if (i == 0)
            continue;
        const std::int64_t file_gap = std::int64_t(take.messages[i].time_us - take.messages[i - 1].time_us);
        const std::int64_t sent_gap = sent[i].seen_us - sent[i - 1].seen_us;
        EXPECT_NEAR(double(file_gap), double(sent_gap), double(margin_us));
    }
}

} // namespace

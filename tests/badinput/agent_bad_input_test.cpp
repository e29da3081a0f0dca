// Bad input to the key-lighting agent, case by case: key counts, note bytes, channels, colour
// codes, priorities and transpositions at and beyond the edges of their ranges, and data that
// are empty, short, several messages or not a blob. Each case runs a whole agent on a manual
// host through the plug-in's public class and checks what reaches the consumer of its output,
// that the agent goes on afterwards, and that every block of non-blocking memory is back once
// the host and everything in it are gone.
#include "host/runtime/khost_manual.h"
#include "kucross/kuc_nbmalloc.h"
#include "plg_keyglow/src/keyglow.h"
#include "tests/agent/harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kgtest::input_t;
using matrix_t = std::vector<std::uint8_t>;

// One agent of keys keys in a manual host, with its consumer and inputs.
struct rig_t {
    explicit rig_t(std::uint32_t keys)
    {
        agent = std::make_unique<keyglow_plg::keyglow_t>(&host.domain(), consumer.cookie(), keys);
        input.connect(agent->cookie());
    }
    ~rig_t()
    {
        inputs.clear();
        agent.reset();
    }

    // Effects: offers a source of path and starts an event on it. Returns: the input.
    input_t& open(const std::string& path)
    {
        input_t& in = inputs.emplace_back(path);
        input.connect_wire(&in.ctl, in.source.source());
        in.source.start(++seq, kuw::makereal_nb(0, now));
        return in;
    }

    // Effects: writes datum (timestamped now) on signal 1 and ticks past it.
    void send(input_t& in, const kuw::data_nb_t& datum)
    {
        in.source.write(1, datum);
        now += 10;
        host.tick(now);
    }
    void send(input_t& in, const std::vector<std::uint8_t>& bytes) { send(in, kgtest::blob(now, bytes)); }

    std::vector<matrix_t> blobs(const std::string& path) const
    {
        std::vector<matrix_t> out;
        for (const kgtest::out_datum_t& datum : consumer.snapshot(path).data)
            out.push_back(datum.bytes);
        return out;
    }

    kgtest::log_capture_t logs;
    khost::manual_host_t host;
    kgtest::consumer_root_t consumer;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
    kuw::root_ctl_t input;
    std::deque<input_t> inputs;
    std::uint64_t now = 0;
    unsigned seq = 0;
};

// Each test builds its rig through make(); at the end the rig goes and the blocks of
// non-blocking memory in use must be what they were before it.
class bad_input_test : public ::testing::Test {
protected:
    rig_t& make(std::uint32_t keys) { return rig_.emplace(keys); }

    void TearDown() override
    {
        rig_.reset();
        EXPECT_EQ(kuc::nb_stats().blocks_in_use, blocks_before_) << "non-blocking memory leaked";
    }

private:
    const std::int64_t blocks_before_ = kuc::nb_stats().blocks_in_use;
    std::optional<rig_t> rig_;
};

matrix_t lit(std::uint32_t keys, std::uint32_t key, std::uint8_t colour)
{
    matrix_t m(keys, 0);
    m.at(key - 1) = colour;
    return m;
}

// ---- key counts ---------------------------------------------------------------------------

struct key_count_case_t {
    const char* name;
    friend void PrintTo(const key_count_case_t& c, std::ostream* os) { *os << c.name; }
    std::uint32_t keys;
    bool wire_made; // false: the matrix cannot be had, the offer of the source fails
};

class key_count_test : public bad_input_test, public ::testing::WithParamInterface<key_count_case_t> {};

TEST_P(key_count_test, wire_lights_key_1_or_the_failure_reaches_the_host_and_the_agent_goes_on)
{
    const key_count_case_t& c = GetParam();
    rig_t& r = make(c.keys);
    r.agent->set_note_for_key(1, 61, true);
    r.agent->set_channel_color(1, 2);

    input_t& in = r.inputs.emplace_back("kbd");
    if (!c.wire_made) {
        EXPECT_THROW(r.input.connect_wire(&in.ctl, in.source.source()), std::bad_alloc);
        EXPECT_EQ(in.ctl.wire(), nullptr);
        EXPECT_TRUE(r.consumer.snapshot("kbd").closed) << "the failed wire's output stays connected";
        // The agent goes on: its setters run, a second offer fails the same way, nothing lights.
        r.agent->set_key(1, 3);
        r.agent->set_transpose(0);
        input_t& again = r.inputs.emplace_back("kbd2");
        EXPECT_THROW(r.input.connect_wire(&again.ctl, again.source.source()), std::bad_alloc);
        EXPECT_EQ(again.ctl.wire(), nullptr);
        for (const kgtest::output_record_t& record : r.consumer.snapshot_all())
            EXPECT_TRUE(record.data.empty());
        return;
    }
    ASSERT_NE(r.input.connect_wire(&in.ctl, in.source.source()), nullptr);
    in.source.start(1, kuw::makereal_nb(0, 0));
    r.send(in, {0x90, 60, 0x64});
    r.send(in, {0x80, 60, 0});
    const std::vector<matrix_t> sent = r.blobs("kbd");
    if (c.keys == 0) {
        EXPECT_TRUE(sent.empty()) << "an agent of 0 keys sent a blob";
    } else {
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], lit(c.keys, 1, 2));
        EXPECT_EQ(sent[1], matrix_t(c.keys, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    bad_input, key_count_test,
    ::testing::Values(key_count_case_t{"none", 0, true}, key_count_case_t{"one", 1, true},
                      key_count_case_t{"largest_matrix", 65536, true}, key_count_case_t{"one_too_many", 65537, false},
                      key_count_case_t{"uint32_max", 4294967295u, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- note bytes ---------------------------------------------------------------------------

// Keys 1, 2 and 3 stand for notes 0 (where every note out of range lands), 127 and 128.
struct note_byte_case_t {
    const char* name;
    friend void PrintTo(const note_byte_case_t& c, std::ostream* os) { *os << c.name; }
    std::uint8_t byte; // the note on's second byte
    std::int32_t transpose;
    std::uint32_t key; // the key that lights
};

class note_byte_test : public bad_input_test, public ::testing::WithParamInterface<note_byte_case_t> {};

TEST_P(note_byte_test, note_on_lights_the_key_of_its_transposed_note_and_note_off_releases_it)
{
    const note_byte_case_t& c = GetParam();
    rig_t& r = make(3);
    r.agent->set_note_for_key(1, 0, false);
    r.agent->set_note_for_key(2, 127, false);
    r.agent->set_note_for_key(3, 128, false);
    r.agent->set_channel_color(1, 1);
    r.agent->set_transpose(c.transpose);
    input_t& in = r.open("kbd");
    r.send(in, {0x90, c.byte, 0x64});
    r.send(in, {0x80, c.byte, 0x40});
    const std::vector<matrix_t> sent = r.blobs("kbd");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], lit(3, c.key, 1));
    EXPECT_EQ(sent[1], matrix_t(3, 0));
}

INSTANTIATE_TEST_SUITE_P(bad_input, note_byte_test,
                         ::testing::Values(note_byte_case_t{"x7f_is_note_128_and_out_of_range", 0x7f, 0, 1},
                                           note_byte_case_t{"x7f_down_1", 0x7f, -1, 2},
                                           note_byte_case_t{"x80_is_not_masked", 0x80, 0, 1},
                                           note_byte_case_t{"x80_down_2", 0x80, -2, 2},
                                           note_byte_case_t{"xff_is_note_256", 0xff, 0, 1},
                                           note_byte_case_t{"xff_down_128_is_still_out", 0xff, -128, 1},
                                           note_byte_case_t{"xff_down_129", 0xff, -129, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- channels -----------------------------------------------------------------------------

struct channel_case_t {
    const char* name;
    friend void PrintTo(const channel_case_t& c, std::ostream* os) { *os << c.name; }
    std::uint32_t channel;
    bool sounds; // whether a MIDI channel has it
};

class channel_test : public bad_input_test, public ::testing::WithParamInterface<channel_case_t> {};

TEST_P(channel_test, a_channel_colour_shows_only_for_a_channel_that_midi_has)
{
    const channel_case_t& c = GetParam();
    rig_t& r = make(2);
    r.agent->set_note_for_key(1, 61, true);
    r.agent->set_channel_color(c.channel, 3);
    input_t& in = r.open("kbd");
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        r.send(in, {std::uint8_t(0x90 | ch), 60, 0x64});
    const std::vector<matrix_t> sent = r.blobs("kbd");
    if (c.sounds) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], lit(2, 1, 3));
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(bad_input, channel_test,
                         ::testing::Values(channel_case_t{"zero", 0, false}, channel_case_t{"sixteen", 16, true},
                                           channel_case_t{"seventeen", 17, false},
                                           channel_case_t{"uint32_max", 4294967295u, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- colour codes -------------------------------------------------------------------------

struct colour_case_t {
    const char* name;
    friend void PrintTo(const colour_case_t& c, std::ostream* os) { *os << c.name; }
    std::uint32_t colour;
    std::uint8_t cell; // what key 1 shows, enabled for the source
};

class colour_test : public bad_input_test, public ::testing::WithParamInterface<colour_case_t> {};

TEST_P(colour_test, each_source_shows_a_colour_code_as_its_cell_and_sends_it_once)
{
    const colour_case_t& c = GetParam();
    // Direct key, direct note and MIDI note, each alone on a fresh agent (make replaces the rig).
    for (int source = 0; source < 3; ++source) {
        SCOPED_TRACE(source);
        rig_t& r = make(2);
        r.agent->set_note_for_key(1, 61, true);
        r.agent->set_enable_direct_keys_for_color(c.colour, true);
        r.agent->set_enable_direct_notes_for_color(c.colour, true);
        r.agent->set_enable_midi_for_color(c.colour, true);
        input_t& in = r.open("kbd");
        if (source == 0) {
            r.agent->set_key(1, c.colour);
        } else if (source == 1) {
            r.agent->set_note(61, c.colour);
        } else {
            r.agent->set_channel_color(1, c.colour);
            r.send(in, {0x90, 60, 0x64});
        }
        r.agent->set_enable(false);
        r.agent->set_enable(true);
        const std::vector<matrix_t> sent = r.blobs("kbd");
        if (c.cell == 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            // Lit, off, lit again: one blob each, never one for a refresh that changes no cell.
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[0], lit(2, 1, c.cell));
            EXPECT_EQ(sent[1], matrix_t(2, 0));
            EXPECT_EQ(sent[2], lit(2, 1, c.cell));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(bad_input, colour_test,
                         ::testing::Values(colour_case_t{"zero_never_lights", 0, 0}, colour_case_t{"x255", 255, 255},
                                           colour_case_t{"x256_shows_as_255", 256, 255},
                                           colour_case_t{"uint32_max_shows_as_255", 4294967295u, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- priorities ---------------------------------------------------------------------------

// Key 1 has MIDI colour 1, direct-note colour 2 and direct-key colour 3; the other two sources
// keep priority 2, the one under test gets the priority.
struct priority_case_t {
    const char* name;
    friend void PrintTo(const priority_case_t& c, std::ostream* os) { *os << c.name; }
    int source; // 0 MIDI, 1 direct notes, 2 direct keys
    std::uint32_t priority;
    std::uint8_t shown;
};

class priority_test : public bad_input_test, public ::testing::WithParamInterface<priority_case_t> {};

TEST_P(priority_test, zero_acts_as_one_and_four_or_more_removes_the_source)
{
    const priority_case_t& c = GetParam();
    rig_t& r = make(1);
    r.agent->set_midi_prio(c.source == 0 ? c.priority : 2);
    r.agent->set_direct_notes_prio(c.source == 1 ? c.priority : 2);
    r.agent->set_direct_keys_prio(c.source == 2 ? c.priority : 2);
    r.agent->set_note_for_key(1, 61, true);
    r.agent->set_channel_color(1, 1);
    r.agent->set_note(61, 2);
    r.agent->set_key(1, 3);
    input_t& in = r.open("kbd");
    r.send(in, {0x90, 60, 0x64});
    const std::vector<matrix_t> sent = r.blobs("kbd");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), matrix_t{c.shown});
}

INSTANTIATE_TEST_SUITE_P(bad_input, priority_test,
                         ::testing::Values(priority_case_t{"midi_0", 0, 0, 1}, priority_case_t{"midi_4", 0, 4, 2},
                                           priority_case_t{"midi_uint32_max", 0, 4294967295u, 2},
                                           priority_case_t{"notes_0", 1, 0, 2}, priority_case_t{"notes_4", 1, 4, 1},
                                           priority_case_t{"notes_uint32_max", 1, 4294967295u, 1},
                                           priority_case_t{"keys_0", 2, 0, 3}, priority_case_t{"keys_4", 2, 4, 1},
                                           priority_case_t{"keys_uint32_max", 2, 4294967295u, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- transpositions -----------------------------------------------------------------------

// Key 1 stands for note 0, key 2 for note 5. The sum of note and transposition wraps in 32 bits:
// every MIDI note lands out of range (on note 0), and only a direct note far up the 32-bit range
// wraps onto note 5.
struct transpose_case_t {
    const char* name;
    friend void PrintTo(const transpose_case_t& c, std::ostream* os) { *os << c.name; }
    std::int32_t transpose;
    std::uint32_t wrapping_note; // the direct note that transposes to 5
};

class transpose_test : public bad_input_test, public ::testing::WithParamInterface<transpose_case_t> {};

TEST_P(transpose_test, sums_wrap_in_32_bits_without_overflow)
{
    const transpose_case_t& c = GetParam();
    rig_t& r = make(2);
    r.agent->set_note_for_key(1, 0, false);
    r.agent->set_note_for_key(2, 5, false);
    r.agent->set_channel_color(1, 1);
    r.agent->set_note(c.wrapping_note, 2);
    r.agent->set_midi_prio(1);
    input_t& in = r.open("kbd");
    r.agent->set_transpose(c.transpose);
    EXPECT_EQ(r.blobs("kbd").back(), lit(2, 2, 2));
    for (std::uint8_t number : {0, 4, 60, 127}) {
        SCOPED_TRACE(int(number));
        r.send(in, {0x90, number, 0x64});
        EXPECT_EQ(r.blobs("kbd").back(), (matrix_t{1, 2}));
        r.send(in, {0x80, number, 0});
        EXPECT_EQ(r.blobs("kbd").back(), lit(2, 2, 2));
    }
}

INSTANTIATE_TEST_SUITE_P(bad_input, transpose_test,
                         ::testing::Values(transpose_case_t{"int32_min", INT_MIN, 2147483653u},
                                           transpose_case_t{"int32_max", INT_MAX, 2147483654u}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- data ---------------------------------------------------------------------------------

enum class payload_t { bytes, none, real };

struct datum_case_t {
    const char* name;
    friend void PrintTo(const datum_case_t& c, std::ostream* os) { *os << c.name; }
    payload_t payload;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> logged; // after the "input_signal" line
    bool lights;                     // whether key 1 (note 61, channel 1) lights
};

class datum_test : public bad_input_test, public ::testing::WithParamInterface<datum_case_t> {};

TEST_P(datum_test, is_logged_and_decoded_as_far_as_it_goes_and_the_agent_goes_on)
{
    const datum_case_t& c = GetParam();
    rig_t& r = make(2);
    r.agent->set_note_for_key(1, 61, false);
    r.agent->set_note_for_key(2, 63, true);
    r.agent->set_channel_color(1, 1);
    input_t& in = r.open("kbd");
    r.logs.take();
    const std::uint64_t t = r.now;
    switch (c.payload) {
    case payload_t::bytes:
        r.send(in, c.bytes);
        break;
    case payload_t::none:
        r.send(in, kuw::makenone_nb(t));
        break;
    case payload_t::real:
        r.send(in, kuw::makereal_nb(60, t));
        break;
    }
    std::vector<std::string> expected = {"input_signal1 timestamp: " + std::to_string(r.now)};
    expected.insert(expected.end(), c.logged.begin(), c.logged.end());
    EXPECT_EQ(r.logs.take(), expected);
    EXPECT_EQ(r.blobs("kbd").empty(), !c.lights);
    if (c.lights) {
        EXPECT_EQ(r.blobs("kbd").back(), lit(2, 1, 1));
    }
    // A sound note on after it is decoded as ever.
    r.send(in, {0x90, 62, 0x64});
    ASSERT_FALSE(r.blobs("kbd").empty());
    EXPECT_EQ(r.blobs("kbd").back()[1], 1);
}

INSTANTIATE_TEST_SUITE_P(
    bad_input, datum_test,
    ::testing::Values(datum_case_t{"empty", payload_t::bytes, {}, {}, false},
                      datum_case_t{"note_on_status_only", payload_t::bytes, {0x90}, {"data[0]: 144"}, false},
                      datum_case_t{"note_off_status_only", payload_t::bytes, {0x80}, {"data[0]: 128"}, false},
                      datum_case_t{"two_byte_note_on", payload_t::bytes, {0x90, 60}, {"data[0]: 144", "data[1]: 60"}, true},
                      datum_case_t{"two_note_ons_decode_the_first",
                                   payload_t::bytes,
                                   {0x90, 60, 0x64, 0x90, 62, 0x64},
                                   {"data[0]: 144", "data[1]: 60", "data[2]: 100", "data[3]: 144", "data[4]: 62",
                                    "data[5]: 100"},
                                   true},
                      datum_case_t{"running_status_data_only", payload_t::bytes, {60, 0x64}, {"data[0]: 60", "data[1]: 100"}, false},
                      datum_case_t{"no_value", payload_t::none, {}, {}, false},
                      datum_case_t{"real_number", payload_t::real, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Key lights over MIDI: only keys whose light changes send, a note on with the code's velocity
// when lit and a note off when dark, on the output's channel, at the key's note.
#include "host/leds/midi_key_lights.h"

#include <gtest/gtest.h>

#include <vector>

namespace kg_leds {
namespace {

struct lights_case_t {
    const char* name;
    std::vector<std::uint8_t> previous, current;
    unsigned channel, lowest_note;
    std::vector<std::uint8_t> messages;

    friend void PrintTo(const lights_case_t& c, std::ostream* os) { *os << c.name; }
};

// The palette of the cases: the default, with code 9's velocity that of code 8.
kg_colour::palette_t case_palette()
{
    kg_colour::palette_t palette = kg_colour::default_palette();
    palette.colour[9] = {0x12, 0x34, 0x56};
    palette.velocity[9] = 8;
    return palette;
}

const lights_case_t lights_cases[] = {
    {"nothing_changed", {0, 3, 0}, {0, 3, 0}, 1, 60, {}},
    {"a_key_lights", {0, 0, 0}, {0, 2, 0}, 1, 60, {0x90, 61, 2}},
    {"a_key_goes_dark", {0, 2, 0}, {0, 0, 0}, 1, 60, {0x80, 61, 0}},
    {"a_key_changes_colour", {5, 0}, {6, 0}, 1, 21, {0x90, 21, 6}},
    {"only_the_changed_keys_in_key_order", {1, 2, 3, 4}, {1, 0, 3, 7}, 1, 36, {0x80, 37, 0, 0x90, 39, 7}},
    {"the_output_channel", {0}, {1}, 16, 48, {0x9F, 48, 1}},
    {"a_code_above_127_sends_velocity_127", {0, 0}, {200, 127}, 1, 0, {0x90, 0, 127, 0x90, 1, 127}},
    {"a_code_with_the_same_velocity_sends_nothing", {8}, {9}, 1, 60, {}},
    {"a_set_velocity", {0}, {9}, 3, 60, {0x92, 60, 8}},
    {"keys_past_note_127_are_left_out", {0, 0, 0}, {1, 1, 1}, 1, 126, {0x90, 126, 1, 0x90, 127, 1}},
};

class key_lights : public ::testing::TestWithParam<lights_case_t> {};

TEST_P(key_lights, send_the_changed_keys_only)
{
    const lights_case_t& c = GetParam();
    std::vector<std::uint8_t> out = {0xAA};
    encode_key_lights(c.previous, c.current, case_palette(), c.channel, c.lowest_note, out);
    std::vector<std::uint8_t> expected = {0xAA};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(changes, key_lights, ::testing::ValuesIn(lights_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A port that keeps what it is sent, and fails the messages it is told to.
class recording_port_t final : public midi_sender_t {
public:
    std::string send(std::span<const std::uint8_t> message) override
    {
        if (failing)
            return "unplugged";
        sent.insert(sent.end(), message.begin(), message.end());
        return {};
    }
    bool failing = false;
    std::vector<std::uint8_t> sent;
};

TEST(key_lights_device, sends_each_change_once_and_a_failed_one_again)
{
    auto port = std::make_unique<recording_port_t>();
    recording_port_t& seen = *port;
    const std::unique_ptr<led_device_t> device = make_key_lights_device(std::move(port), 2, kg_colour::default_palette(), 1, 60);
    EXPECT_FALSE(device->takes_pixels());
    EXPECT_FALSE(device->needs_refresh());
    const std::vector<std::uint8_t> lit = {1, 0}, dark = {0, 0};
    EXPECT_EQ(device->send({}, lit), "");
    EXPECT_EQ(device->send({}, lit), "");
    seen.failing = true;
    EXPECT_EQ(device->send({}, dark), "unplugged");
    seen.failing = false;
    EXPECT_EQ(device->send({}, dark), "");
    EXPECT_EQ(seen.sent, (std::vector<std::uint8_t>{0x90, 60, 1, 0x80, 60, 0}));
}

} // namespace
} // namespace kg_leds

// A set-up taken to a real agent through its setters: what the agent then lights for MIDI, the
// scale and direct keys, and that a changed set-up, applied while notes sound, costs only the
// setters of what changed and leaves the agent as a fresh one given the new set-up would be.
#include "host/setup/setup_applier.h"
#include "tests/keyglow/keyglow_fixture.h"

#include <gtest/gtest.h>

namespace {

using kg_setup::setup_applier_t;
using kg_setup::setup_t;
using kg_setup::source_t;
using kgtest::note_off;
using kgtest::note_on;

// 12 keys from MIDI 60 (C4) up.
class setup_applier_test : public kgtest::keyglow_test {
protected:
    setup_applier_test()
    {
        build(12);
        setup.keys = 12;
        setup.lowest_note = 60;
    }

    setup_t setup;
};

TEST_F(setup_applier_test, default_set_up_gives_each_channel_its_own_code_and_leaves_drums_dark)
{
    setup_applier_t applier(*agent, 12);
    applier.apply(setup);
    kgtest::input_t& in = open("kbd");
    for (unsigned channel = 1; channel <= 12; ++channel)
        send(in, note_on(channel, std::uint8_t(59 + channel)));
    kgtest::matrix_t want = lit({});
    for (unsigned key = 1; key <= 12; ++key)
        want[key - 1] = std::uint8_t(key == 10 ? 0 : key);
    EXPECT_EQ(shown("kbd"), want);
}

TEST_F(setup_applier_test, layout_transposition_disabled_colours_priorities_and_direct_lights)
{
    setup.key_notes = {{12, 60}};     // the top key doubles middle C
    setup.transpose = 2;              // MIDI 58 lights key 1
    setup.channel_colour[2] = 40;     // a code a new agent does not enable
    setup.channel_colour[3] = 3;
    setup.of(source_t::midi).disabled = {3};
    setup.scale = {{62, 5}};          // D4, transposed to E4: key 5
    setup.direct_keys = {{5, 6}, {7, 7}};
    setup.of(source_t::keys).priority = 4; // never shows
    setup_applier_t applier(*agent, 12);
    applier.apply(setup);
    kgtest::input_t& in = open("kbd");
    applier.apply(setup, kg_setup::apply_part_t::direct); // nothing changed: no setter
    send(in, note_on(2, 58));
    send(in, note_on(3, 61));
    EXPECT_EQ(shown("kbd"), lit({{1, 40}, {5, 5}, {12, 40}}));
}

TEST_F(setup_applier_test, changes_while_notes_sound_take_only_the_setters_of_what_changed)
{
    setup.scale = {{64, 5}, {65, 6}};
    setup_applier_t applier(*agent, 12);
    applier.apply(setup, kg_setup::apply_part_t::layout);
    kgtest::input_t& in = open("kbd");
    applier.apply(setup, kg_setup::apply_part_t::direct);
    send(in, note_on(1, 60));
    ASSERT_EQ(shown("kbd"), lit({{1, 1}, {5, 5}, {6, 6}}));

    const std::uint64_t before = applier.setter_calls();
    applier.apply(setup);
    EXPECT_EQ(applier.setter_calls(), before);

    setup.channel_colour[1] = 20;            // set_channel_color and the enable of code 20
    setup.scale = {{65, 7}, {67, 8}};        // E4 off, F4 recoloured, G4 added; codes 7 and 8 enabled
    applier.apply(setup);
    EXPECT_EQ(applier.setter_calls(), before + 2 + 5);
    EXPECT_EQ(shown("kbd"), lit({{1, 20}, {6, 7}, {8, 8}})); // a sounding note takes its channel's new colour
    send(in, note_off(1, 60));
    send(in, note_on(1, 62));
    EXPECT_EQ(shown("kbd"), lit({{3, 20}, {6, 7}, {8, 8}}));

    setup.lowest_note = 61; // every key moves: one re-derivation, on the last key
    setup.enable = false;
    applier.apply(setup);
    EXPECT_EQ(shown("kbd"), lit({}));
    setup.enable = true;
    applier.apply(setup);
    EXPECT_EQ(shown("kbd"), lit({{2, 20}, {5, 7}, {7, 8}}));
}

TEST_F(setup_applier_test, refuses_a_set_up_of_another_key_count)
{
    setup_applier_t applier(*agent, 12);
    setup.keys = 13;
    EXPECT_THROW(applier.apply(setup), std::invalid_argument);
    EXPECT_EQ(applier.setter_calls(), 0u);
}

} // namespace

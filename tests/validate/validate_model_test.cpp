// The matrix that the validator's final check expects from a known state, against matrices
// worked out by hand from the product's rules for three keys (MIDI notes 60, 61 and 62, so
// agent notes 61 to 63): priorities (0 acting as 1, 4 removing a source, ties going MIDI,
// direct notes, direct keys), per-colour enables, codes above 255, transposition of direct
// notes and chord notes alike, and the last chord note on a key winning.
#include "host/validate/vld_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kg_validate {
namespace {

using matrix_t = std::vector<std::uint8_t>;

known_state_t three_keys()
{
    known_state_t s;
    s.keys = 3;
    s.key_note = {61, 62, 63};
    s.key_colour = {0, 0, 0};
    return s;
}

struct model_case_t {
    const char* name;
    std::function<void(known_state_t&)> set;
    matrix_t before, after;
};

void PrintTo(const model_case_t& c, std::ostream* os) { *os << c.name; }

const model_case_t model_cases[] = {
    {"midi_over_a_direct_note_by_default",
     [](known_state_t& s) {
         s.note_colour[61] = 3;
         s.channel_colour[1] = 2;
         s.enables = {{2, {true, false, false}}, {3, {false, true, false}}};
         s.chord = {{0, 60}};
     },
     {3, 0, 0},
     {2, 0, 0}},
    {"a_colour_its_source_has_not_enabled_falls_through",
     [](known_state_t& s) {
         s.key_colour = {4, 0, 0};
         s.channel_colour[1] = 2;
         s.enables = {{2, {false, true, true}}, {4, {false, false, true}}};
         s.chord = {{0, 60}};
     },
     {4, 0, 0},
     {4, 0, 0}},
    {"priority_4_removes_a_source",
     [](known_state_t& s) {
         s.midi_prio = 4;
         s.key_colour = {0, 5, 0};
         s.channel_colour[1] = 2;
         s.enables = {{2, {true, true, true}}, {5, {true, true, true}}};
         s.chord = {{0, 61}};
     },
     {0, 5, 0},
     {0, 5, 0}},
    {"priority_0_acts_as_1_and_ties_go_midi_first",
     [](known_state_t& s) {
         s.midi_prio = 1;
         s.direct_notes_prio = 0;
         s.direct_keys_prio = 0;
         s.key_colour = {6, 6, 6};
         s.note_colour[63] = 7;
         s.channel_colour[2] = 2;
         s.enables = {{2, {true, false, false}}, {6, {false, false, true}}, {7, {false, true, false}}};
         s.chord = {{1, 60}};
     },
     {6, 6, 7},
     {2, 6, 7}},
    {"direct_keys_first_when_their_priority_is_highest",
     [](known_state_t& s) {
         s.midi_prio = 3;
         s.direct_notes_prio = 2;
         s.direct_keys_prio = 1;
         s.key_colour = {1, 0, 0};
         s.note_colour[61] = 2;
         s.note_colour[62] = 2;
         s.channel_colour[1] = 3;
         s.enables = {{1, {true, true, true}}, {2, {true, true, true}}, {3, {true, true, true}}};
         s.chord = {{0, 60}, {0, 61}, {0, 62}};
     },
     {1, 2, 0},
     {1, 2, 3}},
    {"codes_above_255_show_as_255",
     [](known_state_t& s) {
         s.key_colour = {300, 70000, 255};
         s.enables = {{255, {false, false, true}}, {300, {false, false, true}}, {70000, {false, false, true}}};
         s.chord = {{0, 60}};
     },
     {255, 255, 255},
     {255, 255, 255}},
    {"transposition_moves_direct_notes_and_chord_notes_alike",
     [](known_state_t& s) {
         s.transpose = -2;
         s.note_colour[63] = 3; // lands on note 61: key 1
         s.note_colour[61] = 4; // lands on note 59: no key
         s.channel_colour[1] = 2;
         s.midi_prio = 2;
         s.direct_notes_prio = 1;
         s.enables = {{2, {true, true, true}}, {3, {true, true, true}}, {4, {true, true, true}}};
         s.chord = {{0, 64}}; // agent note 65 lands on 63: key 3
     },
     {3, 0, 0},
     {3, 0, 2}},
    {"the_last_chord_note_on_a_key_wins",
     [](known_state_t& s) {
         s.channel_colour[1] = 2;
         s.channel_colour[2] = 3;
         s.enables = {{2, {true, false, false}}, {3, {true, false, false}}};
         s.chord = {{0, 60}, {1, 60}, {1, 62}, {0, 62}};
     },
     {0, 0, 0},
     {3, 0, 2}},
};

class validate_model : public ::testing::TestWithParam<model_case_t> {};

TEST_P(validate_model, expects_the_matrix_worked_out_by_hand)
{
    known_state_t s = three_keys();
    GetParam().set(s);
    EXPECT_EQ(expected_matrix(s, false), GetParam().before);
    EXPECT_EQ(expected_matrix(s, true), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(states, validate_model, ::testing::ValuesIn(model_cases),
                         [](const ::testing::TestParamInfo<model_case_t>& info) { return info.param.name; });

// A random known state's chord always changes the matrix, so a check that compares the matrix
// after the chord cannot pass on a chord that never arrived.
TEST(validate_model, a_random_known_state_has_a_chord_that_changes_the_matrix)
{
    std::mt19937_64 rng(42);
    for (std::uint32_t keys : {1u, 2u, 13u, 88u, 160u}) {
        const known_state_t s = make_known_state(keys, rng);
        EXPECT_FALSE(s.chord.empty()) << keys;
        EXPECT_NE(expected_matrix(s, false), expected_matrix(s, true)) << keys;
        EXPECT_EQ(s.key_note.size(), keys);
    }
}

} // namespace
} // namespace kg_validate

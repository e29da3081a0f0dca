// The key-lighting agent on a manual host: priorities and enables, transposition, MIDI decoding
// and its log lines, the derivations, every setter's change test and refresh decision, the blob
// format, a blob that cannot be allocated and the newest-wire rule. Observed through the blobs
// only.
#include "tests/keyglow/keyglow_fixture.h"

#include "kucross/kuc_lck.h"
#include "kucross/kuc_nbmalloc_test_hook.h"
#include "kuw/kuw_data.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kgtest::input_t;
using kgtest::keyglow_test;
using kgtest::matrix_t;
using kgtest::note_off;
using kgtest::note_on;
using keyglow_plg::keyglow_t;

// MIDI note numbers and the agent's notes (number plus one).
constexpr std::uint8_t c4 = 0x3C; // note 61
constexpr std::uint8_t d4 = 0x3E; // note 63

// ---- priorities and enables ---------------------------------------------------------------

enum class source_t { midi, notes, keys };

// One switch of the per-colour enables. Each source has its own set, so turning colour 1 off for
// midi leaves colour 1 of the direct notes and direct keys as it was.
struct enable_t {
    source_t source;
    unsigned colour;
    bool on;
};

// One row of the priority table. The three sources compete for key 1: priorities 1 to 3 are tried
// in that order, 0 counts as 1, and a source at 4 does not show. On equal priorities MIDI goes
// before direct notes, and direct notes before direct keys. A source whose colour is 0 or not
// enabled is passed over for the next one.
struct priority_case_t {
    const char* name;
    unsigned midi, notes, keys;         // priorities
    unsigned m, n, d;                   // key 1's colour from MIDI, direct notes, direct keys
    std::vector<enable_t> enables;      // changes to the per-colour enables
    std::uint8_t expected;              // what key 1 shows
    friend void PrintTo(const priority_case_t& c, std::ostream* os) { *os << c.name; }
};

class priority_test : public keyglow_test, public ::testing::WithParamInterface<priority_case_t> {};

TEST_P(priority_test, key_shows_the_first_enabled_colour_in_priority_order)
{
    const priority_case_t& c = GetParam();
    input_t& in = open("main");
    // The mapping comes first, so that the note on and the direct note below both reach key 1 as
    // soon as they arrive: number 60 is the agent's note 61.
    agent->set_note_for_key(1, 61, true);
    agent->set_channel_color(1, c.m);
    send(in, note_on(1, c4));
    agent->set_note(61, c.n);
    agent->set_key(1, c.d);

    // The enables and priorities change after key 1 is already lit, so each row also tests that a
    // setter brings the wire up to date. In the rows that expect 0, the matrix has to go from lit
    // to unlit.
    for (const enable_t& e : c.enables) {
        if (e.source == source_t::midi)
            agent->set_enable_midi_for_color(e.colour, e.on);
        else if (e.source == source_t::notes)
            agent->set_enable_direct_notes_for_color(e.colour, e.on);
        else
            agent->set_enable_direct_keys_for_color(e.colour, e.on);
    }
    agent->set_midi_prio(c.midi);
    agent->set_direct_notes_prio(c.notes);
    agent->set_direct_keys_prio(c.keys);

    EXPECT_EQ(shown("main"), lit({{1, c.expected}}));
}

// Short names for the sources, so that a row of the table below fits on a line. They name values
// of the enum, not the priority fields of the same names.
constexpr source_t midi = source_t::midi;
constexpr source_t notes = source_t::notes;
constexpr source_t keys = source_t::keys;

// A row reads: priorities of MIDI, notes and keys, then their colours, the enable changes and the
// result. In p221_keys_off the keys come first but colour 3 is off for them; MIDI and notes tie at
// 2, MIDI goes first, and key 1 shows 1. In p203_zero_acts_as_one the notes' 0 counts as 1, ahead
// of MIDI's 2, so key 1 shows 2.
INSTANTIATE_TEST_SUITE_P(
    table, priority_test,
    ::testing::Values(
        priority_case_t{"defaults", 1, 2, 3, 1, 2, 3, {}, 1},
        priority_case_t{"defaults_midi_off", 1, 2, 3, 1, 2, 3, {{midi, 1, false}}, 2},
        priority_case_t{"defaults_midi_notes_off", 1, 2, 3, 1, 2, 3, {{midi, 1, false}, {notes, 2, false}}, 3},
        priority_case_t{"defaults_all_off", 1, 2, 3, 1, 2, 3, {{midi, 1, false}, {notes, 2, false}, {keys, 3, false}}, 0},
        priority_case_t{"p321", 3, 2, 1, 1, 2, 3, {}, 3},
        priority_case_t{"p321_keys_off", 3, 2, 1, 1, 2, 3, {{keys, 3, false}}, 2},
        priority_case_t{"p321_keys_notes_off", 3, 2, 1, 1, 2, 3, {{keys, 3, false}, {notes, 2, false}}, 1},
        priority_case_t{"p221", 2, 2, 1, 1, 2, 3, {}, 3},
        priority_case_t{"p221_keys_off", 2, 2, 1, 1, 2, 3, {{keys, 3, false}}, 1},
        priority_case_t{"p221_keys_midi_off", 2, 2, 1, 1, 2, 3, {{keys, 3, false}, {midi, 1, false}}, 2},
        priority_case_t{"p111", 1, 1, 1, 1, 2, 3, {}, 1},
        priority_case_t{"p111_midi_off", 1, 1, 1, 1, 2, 3, {{midi, 1, false}}, 2},
        priority_case_t{"p111_midi_notes_off", 1, 1, 1, 1, 2, 3, {{midi, 1, false}, {notes, 2, false}}, 3},
        priority_case_t{"p103_zero_ties_with_one", 1, 0, 3, 1, 2, 3, {}, 1},
        priority_case_t{"p203_zero_acts_as_one", 2, 0, 3, 1, 2, 3, {}, 2},
        priority_case_t{"p412", 4, 1, 2, 1, 2, 3, {}, 2},
        priority_case_t{"p412_notes_off", 4, 1, 2, 1, 2, 3, {{notes, 2, false}}, 3},
        priority_case_t{"p412_midi_never_shows", 4, 1, 2, 1, 2, 3, {{notes, 2, false}, {keys, 3, false}}, 0},
        priority_case_t{"p444_nothing_shows", 4, 4, 4, 1, 2, 3, {}, 0},
        priority_case_t{"unlisted_colour_is_disabled", 1, 2, 3, 9, 2, 3, {}, 2},
        priority_case_t{"enabled_colour_shows", 1, 2, 3, 9, 2, 3, {{midi, 9, true}}, 9},
        priority_case_t{"colour_0_never_lights", 1, 2, 3, 0, 2, 3, {{midi, 0, true}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- transposition ------------------------------------------------------------------------

struct transpose_case_t {
    // One row of the transposition rule: the note is the MIDI number plus 1 plus the
    // transposition, and a result outside 0 to 127 becomes note 0. Note 0 can have keys of its
    // own, so an out-of-range note is visible here as key 1 lighting.
    const char* name;
    int transpose;
    std::uint8_t number;  // the MIDI note number of the note on
    unsigned expected;    // the transposed note, whose key lights
    friend void PrintTo(const transpose_case_t& c, std::ostream* os) { *os << c.name; }
};

class transpose_test : public keyglow_test, public ::testing::WithParamInterface<transpose_case_t> {};

// Key 1 stands for the expected note, key 2 for its neighbour; only key 1 may light.
TEST_P(transpose_test, note_on_lights_the_keys_of_the_transposed_note)
{
    const transpose_case_t& c = GetParam();
    input_t& in = open("main");
    agent->set_transpose(c.transpose);
    agent->set_channel_color(1, 1);
    // Passing false stores the mapping without deriving colours; the second call passes true and
    // derives. Nothing sounds yet, so the key's colour comes from the note on below.
    agent->set_note_for_key(1, c.expected, false);
    // The neighbour stays within 0 to 127: an expected 124 gives 125, while 127 gives 126, because
    // 128 is already out of range. A result that is off by one would light key 2 or no key.
    agent->set_note_for_key(2, c.expected == 0 ? 1 : c.expected == 127 ? 126 : c.expected + 1, true);

    send(in, note_on(1, c.number));

    EXPECT_EQ(shown("main"), lit({{1, 1}}));
}

// Worked rows: up12_to_127 is 114 + 1 + 12 = 127, and one number higher gives 128, which becomes
// 0. For the byte 0x85 (133) the top bit is not masked off: untransposed it gives 134, so note 0,
// but with -10 it gives 124, which is back in range. Masking would have made it 5 and lit note 6.
INSTANTIATE_TEST_SUITE_P(
    rule, transpose_test,
    ::testing::Values(transpose_case_t{"lowest", 0, 0x00, 1}, transpose_case_t{"n127", 0, 0x7E, 127},
                      transpose_case_t{"n128_is_out", 0, 0x7F, 0}, transpose_case_t{"up12_to_127", 12, 0x72, 127},
                      transpose_case_t{"up12_out", 12, 0x73, 0}, transpose_case_t{"down5_below_zero", -5, 0x02, 0},
                      transpose_case_t{"down1_to_zero", -1, 0x00, 0},
                      transpose_case_t{"note_byte_0x85_unmasked", 0, 0x85, 0},
                      transpose_case_t{"note_byte_0x85_brought_down", -10, 0x85, 124}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- MIDI decoding ------------------------------------------------------------------------

struct decode_case_t {
    // One row of the decoding table. Each inner vector of messages is one datum with its own tick,
    // so a row can follow several messages through their separate refreshes.
    const char* name;
    std::vector<std::vector<std::uint8_t>> messages;
    matrix_t expected; // keys 1 and 2 (notes 61 and 63) at the end
    // Counting the blobs tells a message that was ignored from one that changed a key and a later
    // one that changed it back, which the final matrix alone cannot do.
    std::size_t blobs; // sent on the way
    friend void PrintTo(const decode_case_t& c, std::ostream* os) { *os << c.name; }
};

class decode_test : public keyglow_test, public ::testing::WithParamInterface<decode_case_t> {};

// Channel 1 shows 1, channel 2 shows 3, channel 16 shows 2.
TEST_P(decode_test, messages_change_the_keys_they_name)
{
    // The new agent has to come before open(), because build() clears the inputs and a reference
    // taken earlier would dangle. With two keys the matrix is two cells, which is why the rows can
    // write {1, 0}.
    build(2);
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_channel_color(2, 3);
    // Channel 16 checks the upper end of the channel numbering: the low four bits of 0x9F are 15,
    // and the agent counts channels from 1.
    agent->set_channel_color(16, 2);
    agent->set_note_for_key(1, 61, false);
    agent->set_note_for_key(2, 63, true);

    for (const std::vector<std::uint8_t>& message : GetParam().messages)
        send(in, message);

    EXPECT_EQ(shown("main"), GetParam().expected);
    EXPECT_EQ(blobs("main").size(), GetParam().blobs);
}

// In note_off_while_another_channel_sounds, key 1 goes 1, 3, 0: the last message clears the note
// although channel 1 still holds it, hence three blobs. A two-byte note on counts as one with a
// velocity, while a velocity of 0 makes it a note off. In only_the_first_message_counts the second
// note on in the datum has no effect, so key 2 stays dark.
INSTANTIATE_TEST_SUITE_P(
    messages, decode_test,
    ::testing::Values(
        decode_case_t{"note_on", {note_on(1, c4)}, {1, 0}, 1},
        decode_case_t{"note_on_channel_16", {{0x9F, c4, 0x64}}, {2, 0}, 1},
        decode_case_t{"note_off_channel_16", {{0x9F, c4, 0x64}, {0x8F, c4, 0x00}}, {0, 0}, 2},
        decode_case_t{"note_off_while_another_channel_sounds", {note_on(1, c4), note_on(2, c4), note_off(2, c4)}, {0, 0}, 3},
        decode_case_t{"velocity_0_is_a_note_off", {note_on(1, c4), note_on(1, c4, 0)}, {0, 0}, 2},
        decode_case_t{"velocity_7f", {note_on(1, c4, 0x7F)}, {1, 0}, 1},
        decode_case_t{"two_byte_note_on", {{0x90, c4}}, {1, 0}, 1},
        decode_case_t{"unchanged_colour_sends_nothing", {note_on(1, c4), note_on(1, c4)}, {1, 0}, 1},
        decode_case_t{"only_the_first_message_counts", {{0x90, c4, 0x64, 0x90, d4, 0x64}}, {1, 0}, 1},
        decode_case_t{"note_off_of_a_silent_note", {note_off(1, c4)}, {0, 0}, 0},
        decode_case_t{"control_change", {{0xB0, 0x07, 0x64}}, {0, 0}, 0},
        decode_case_t{"pitch_bend", {{0xE0, 0x00, 0x40}}, {0, 0}, 0},
        decode_case_t{"clock", {{0xF8}}, {0, 0}, 0},
        decode_case_t{"running_status_data_byte", {{c4, 0x40}}, {0, 0}, 0},
        decode_case_t{"empty", {{}}, {0, 0}, 0},
        decode_case_t{"status_without_note", {{0x90}}, {0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(keyglow_test, data_outside_signal_1_never_reach_the_decoder)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    // Takes away the lines logged by the setup, so that the check below sees only what the datum
    // on signal 2 causes.
    logs.take();

    send(in, note_on(1, c4), 2);

    // The log has to be empty as well as the output: a decoder that received the datum and merely
    // ignored it would still have logged its "input_signal" line.
    EXPECT_TRUE(logs.take().empty());
    EXPECT_TRUE(blobs("main").empty());
}

struct log_case_t {
    const char* name;
    // A plain function pointer, which the lambdas of the table convert to because they capture
    // nothing. The datum is made inside the test, at the time the test passes in.
    kuw::data_nb_t (*datum)(std::uint64_t time);
    std::vector<std::string> bytes; // the lines after the "input_signal" line
    friend void PrintTo(const log_case_t& c, std::ostream* os) { *os << c.name; }
};

class decoder_log_test : public keyglow_test, public ::testing::WithParamInterface<log_case_t> {};

// Every datum logs "input_signal1 timestamp: T" (T the tick's time, not the datum's), then one
// line per byte; a datum that is not a blob logs its first line only and is skipped.
TEST_P(decoder_log_test, logs_the_datum_and_each_byte)
{
    input_t& in = open("main");
    kgtest::abort_catcher_t catcher;
    logs.take();

    // Written straight to the source and not through send(), which can only carry blobs. The
    // datum's time is 3 and the tick's is 10, so the expected "timestamp: 10" proves which of the
    // two is logged.
    in.source.write(1, GetParam().datum(3));
    host.tick(10);

    std::vector<std::string> expected{"input_signal1 timestamp: 10"};
    expected.insert(expected.end(), GetParam().bytes.begin(), GetParam().bytes.end());
    EXPECT_EQ(logs.take(), expected);
    // No key is mapped and no channel has a colour here, so even the rows with a complete note on
    // must leave the output empty.
    EXPECT_TRUE(blobs("main").empty());
}

// The two_messages row logs all six bytes although the decoder acts on the first message alone.
// Bytes are printed as unsigned decimal numbers, so 0xFF is 255. The last three rows expect no
// byte lines: one blob is empty and two data are no blobs.
INSTANTIATE_TEST_SUITE_P(
    data, decoder_log_test,
    ::testing::Values(
        log_case_t{"three_bytes", [](std::uint64_t t) { return kgtest::blob(t, {0x90, 0x3C, 0x64}); },
                   {"data[0]: 144", "data[1]: 60", "data[2]: 100"}},
        log_case_t{"two_messages",
                   [](std::uint64_t t) { return kgtest::blob(t, {0x80, 0x3C, 0x00, 0x90, 0x3E, 0xFF}); },
                   {"data[0]: 128", "data[1]: 60", "data[2]: 0", "data[3]: 144", "data[4]: 62", "data[5]: 255"}},
        log_case_t{"one_byte", [](std::uint64_t t) { return kgtest::blob(t, {0x90}); }, {"data[0]: 144"}},
        log_case_t{"empty_blob", [](std::uint64_t t) { return kgtest::blob(t, {}); }, {}},
        log_case_t{"real_value", [](std::uint64_t t) { return kuw::makereal_nb(1.5, t); }, {}},
        log_case_t{"no_value", [](std::uint64_t t) { return kuw::makenone_nb(t); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sounding notes and the derivations ---------------------------------------------------

TEST_F(keyglow_test, a_note_off_removes_every_matching_note_on)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));
    // A second note on for the same channel and note adds another sounding note without changing a
    // cell, so it sends no blob. The single note off that follows has to remove both.
    send(in, note_on(1, c4));
    send(in, note_off(1, c4));
    ASSERT_EQ(shown("main"), lit({}));

    agent->set_channel_color(1, 3); // re-derives the sounding notes: none is left

    // The two blobs are the first note on and the note off. Had one of the two note ons survived,
    // the colour change would have lit key 1 with 3 and sent a third.
    EXPECT_EQ(blobs("main").size(), 2u);
}

TEST_F(keyglow_test, set_channel_color_without_sounding_notes_shows_with_the_next_note_on)
{
    input_t& in = open("main");
    agent->set_note_for_key(1, 61, true);

    agent->set_channel_color(1, 2);
    // The colour is stored, but with nothing sounding there is no cell to change and so nothing to
    // send.
    EXPECT_TRUE(blobs("main").empty());

    send(in, note_on(1, c4));
    EXPECT_EQ(shown("main"), lit({{1, 2}}));
}

TEST_F(keyglow_test, set_channel_color_recolours_the_sounding_notes_of_the_channel)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));

    agent->set_channel_color(1, 3);

    // The whole history is compared, not just the last matrix: the recolouring comes from the
    // setter itself, without a new MIDI message, and takes exactly one blob.
    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{1, 1}}), lit({{1, 3}})}));
}

// After a note off on one channel cleared a note that still sounds on another, re-deriving the
// sounding notes (through any channel's colour change) lights it again.
TEST_F(keyglow_test, set_channel_color_of_a_silent_channel_rederives_every_sounding_note)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_channel_color(2, 3);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));
    send(in, note_on(2, c4));
    send(in, note_off(2, c4));
    ASSERT_EQ(shown("main"), lit({}));

    // Channel 5 sounds nothing, but its colour does change, and that re-derives the notes of all
    // channels. Channel 2's note is gone and channel 1's is still held, so key 1 gets colour 1
    // back.
    agent->set_channel_color(5, 2);

    EXPECT_EQ(shown("main"), lit({{1, 1}}));
}

TEST_F(keyglow_test, set_transpose_rederives_sounding_notes_in_note_on_order)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_channel_color(2, 2);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));
    send(in, note_on(2, c4)); // the later note on wins
    ASSERT_EQ(shown("main"), lit({{1, 2}}));

    // Setting the transposition to its current value still re-derives everything, which makes it a
    // way to force a full pass. Replaying the note ons in any order that ends with channel 1 would
    // turn key 1 to 1.
    agent->set_transpose(0);

    EXPECT_EQ(shown("main"), lit({{1, 2}}));
}

// Two direct notes that transpose to the same note: after a full re-derivation the higher
// untransposed one wins, whatever order they were set in.
TEST_F(keyglow_test, set_transpose_rederives_direct_notes_in_ascending_order)
{
    open("main");
    // Notes 200 and 201 are both beyond 127, so both become note 0, the note of key 1. Set one at
    // a time, the later call wins: first 2, then 1.
    agent->set_note_for_key(1, 0, true);
    agent->set_note(201, 2);
    agent->set_note(200, 1);
    ASSERT_EQ(shown("main"), lit({{1, 1}}));

    agent->set_transpose(0);

    // The full pass applies 200 and then 201, so 201's colour 2 is written last and replaces the 1
    // that the order of the calls had left.
    EXPECT_EQ(shown("main"), lit({{1, 2}}));
}

TEST_F(keyglow_test, set_transpose_turns_off_keys_whose_note_moved_out_of_reach)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));

    // 61 + 100 = 161 is out of range and becomes note 0, which has no key here. The pass therefore
    // also has to clear key 1, not only light the keys of the new note.
    agent->set_transpose(100);

    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{1, 1}}), lit({})}));
}

TEST_F(keyglow_test, a_refresh_that_changes_several_cells_sends_one_blob)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    for (unsigned key : {2u, 4u, 7u})
        agent->set_note_for_key(key, 61, false);

    send(in, note_on(1, c4));

    // One note lights three cells, and the refresh compares and sends the matrix as a whole. A
    // blob per cell would show up here as three entries with partly lit matrices.
    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{2, 1}, {4, 1}, {7, 1}})}));
}

TEST_F(keyglow_test, set_note_for_key_moves_the_key_to_the_new_note)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    // A key belongs to one note at a time, so mapping it again has to take it off note 61 as well
    // as add it to note 62. The two note ons below check the removal and the addition separately.
    agent->set_note_for_key(1, 62, true);

    send(in, note_on(1, c4));
    EXPECT_TRUE(blobs("main").empty()) << "the key stayed on its old note's list";

    send(in, note_on(1, c4 + 1));
    EXPECT_EQ(shown("main"), lit({{1, 1}}));
}

TEST_F(keyglow_test, set_note_for_key_repeating_a_mapping_stops_before_rederiving)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));
    agent->set_note_for_key(2, 61, false); // mapped, not derived yet

    // The mapping is already stored, so the call returns before it looks at the re-derive flag,
    // and key 2 stays dark although note 61 is sounding.
    agent->set_note_for_key(2, 61, true);
    EXPECT_EQ(shown("main"), lit({{1, 1}}));

    // A full re-derivation does pick up the stored mapping, so key 2 lights only now.
    agent->set_transpose(0);
    EXPECT_EQ(shown("main"), lit({{1, 1}, {2, 1}}));
}

TEST_F(keyglow_test, set_note_for_key_without_rederive_keeps_the_colour_until_a_full_rederivation)
{
    input_t& in = open("main");
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));

    // The new mapping is stored but key 1 keeps the colour it got from note 61, so the matrix is
    // unchanged and no second blob goes out.
    agent->set_note_for_key(1, 70, false);
    EXPECT_EQ(blobs("main").size(), 1u);

    // The full pass works from the current mappings: key 1 now stands for note 70, which is
    // silent, and loses its colour.
    agent->set_transpose(0);
    EXPECT_EQ(shown("main"), lit({}));
}

// ---- the setters' change tests ------------------------------------------------------------

using action_t = std::function<void(keyglow_t&)>;

// A state in which key 1 has MIDI colour 1, direct-note colour 2 and direct-key colour 3 (and
// shows 1); keys 2, 3 and 4 stand for notes 63, 65 and 70.
class lit_state_test : public keyglow_test {
protected:
    void SetUp() override
    {
        // The order matters: "main" is opened last and is therefore the newest wire, the one that
        // setters refresh. The pointers stay valid because adding at the end of a deque does not
        // move its elements, but a call to build() would leave them dangling.
        old_in = &open("old");
        main_in = &open("main");
        agent->set_channel_color(1, 1);
        agent->set_note_for_key(1, 61, false);
        agent->set_note_for_key(2, 63, false);
        agent->set_note_for_key(3, 65, false);
        agent->set_note_for_key(4, 70, true);
        send(*main_in, note_on(1, c4));
        // Colours 2 and 3 lie beneath MIDI's colour 1 at the default priorities, so these two
        // calls send nothing and "main" has one blob when a test starts. Rows that take MIDI out
        // of the way uncover them, 2 first and then 3.
        agent->set_note(61, 2);
        agent->set_key(1, 3);
        ASSERT_EQ(shown("main"), lit({{1, 1}}));
    }

    input_t* old_in = nullptr;
    input_t* main_in = nullptr;
};

// One setter and what "main" shows after it. Where prepare is set, it brings the agent into a
// state in which act changes a visible cell; otherwise the test could not tell a working setter
// from one that does nothing.
struct change_case_t {
    const char* name;
    action_t prepare;
    action_t act;
    std::vector<std::pair<unsigned, std::uint8_t>> expected; // lit keys after act
    friend void PrintTo(const change_case_t& c, std::ostream* os) { *os << c.name; }
};

class setter_change_test : public lit_state_test, public ::testing::WithParamInterface<change_case_t> {};

// A change sends one blob; repeating the same value sends nothing.
TEST_P(setter_change_test, a_change_sends_once_and_a_repeat_nothing)
{
    // A row with nullptr leaves the function object empty, and calling an empty one would throw.
    if (GetParam().prepare)
        GetParam().prepare(*agent);
    // Counted after prepare, since preparing can send blobs of its own.
    const std::size_t before = blobs("main").size();

    GetParam().act(*agent);
    std::vector<matrix_t> sent = blobs("main");
    ASSERT_EQ(sent.size(), before + 1);
    matrix_t expected(sent.back().size(), 0);
    for (auto [key, colour] : GetParam().expected)
        expected[key - 1] = colour;
    EXPECT_EQ(sent.back(), expected);

    // The same value a second time. Most setters stop at their change test; set_transpose derives
    // and refreshes again, but finds no cell changed, so it sends nothing either.
    GetParam().act(*agent);
    EXPECT_EQ(blobs("main").size(), before + 1);
}

// In the transpose row, MIDI's and the direct note's 61 both move to 63, the note of key 2. MIDI
// goes first there, so key 2 shows 1, and key 1 is left with its direct-key colour 3. In
// direct_keys_prio, switching MIDI off shows 2 first, and priority 1 then puts the keys' 3 ahead
// of the notes at 2.
INSTANTIATE_TEST_SUITE_P(
    setters, setter_change_test,
    ::testing::Values(
        change_case_t{"midi_prio", nullptr, [](keyglow_t& a) { a.set_midi_prio(4); }, {{1, 2}}},
        change_case_t{"direct_notes_prio", [](keyglow_t& a) { a.set_midi_prio(4); },
                      [](keyglow_t& a) { a.set_direct_notes_prio(4); }, {{1, 3}}},
        change_case_t{"direct_keys_prio", [](keyglow_t& a) { a.set_enable_midi_for_color(1, false); },
                      [](keyglow_t& a) { a.set_direct_keys_prio(1); }, {{1, 3}}},
        change_case_t{"enable", nullptr, [](keyglow_t& a) { a.set_enable(false); }, {}},
        change_case_t{"key", nullptr, [](keyglow_t& a) { a.set_key(2, 3); }, {{1, 1}, {2, 3}}},
        change_case_t{"note", nullptr, [](keyglow_t& a) { a.set_note(63, 2); }, {{1, 1}, {2, 2}}},
        change_case_t{"channel_color", nullptr, [](keyglow_t& a) { a.set_channel_color(1, 2); }, {{1, 2}}},
        change_case_t{"enable_midi", nullptr, [](keyglow_t& a) { a.set_enable_midi_for_color(1, false); }, {{1, 2}}},
        change_case_t{"enable_direct_notes", [](keyglow_t& a) { a.set_enable_midi_for_color(1, false); },
                      [](keyglow_t& a) { a.set_enable_direct_notes_for_color(2, false); }, {{1, 3}}},
        change_case_t{"enable_direct_keys",
                      [](keyglow_t& a) {
                          a.set_enable_midi_for_color(1, false);
                          a.set_enable_direct_notes_for_color(2, false);
                      },
                      [](keyglow_t& a) { a.set_enable_direct_keys_for_color(3, false); }, {}},
        change_case_t{"note_for_key", nullptr, [](keyglow_t& a) { a.set_note_for_key(3, 61, true); },
                      {{1, 1}, {3, 1}}},
        change_case_t{"transpose", nullptr, [](keyglow_t& a) { a.set_transpose(2); }, {{1, 3}, {2, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct refresh_case_t {
    const char* name;
    action_t act;
    // Whether the setter refreshes the newest wire, even when the setting itself changes no cell.
    bool refreshes;
    friend void PrintTo(const refresh_case_t& c, std::ostream* os) { *os << c.name; }
};

class refresh_decision_test : public lit_state_test, public ::testing::WithParamInterface<refresh_case_t> {};

// A note on the older wire changes the lighting state but refreshes only that wire, so the
// newest wire's matrix is behind: any refresh of the newest wire now sends a blob, which shows
// whether a setter refreshed at all.
TEST_P(refresh_decision_test, a_setter_refreshes_only_when_what_is_shown_may_change)
{
    // Number 0x45 is 69, so note 70. It arrives on the older wire, which now shows key 4, while
    // "main" still has key 4 dark; that difference is what a refresh of "main" would send.
    send(*old_in, note_on(1, 0x45)); // note 70: key 4
    ASSERT_EQ(shown("old"), lit({{1, 1}, {4, 1}}));
    const std::size_t before = blobs("main").size();

    GetParam().act(*agent);

    EXPECT_EQ(blobs("main").size(), before + (GetParam().refreshes ? 1 : 0));
}

// Colour 9 is disabled to begin with, so disabling it is no change, while enabling it refreshes
// although no key uses it. Channel 7 has nothing sounding: its new colour changes no key, and no
// refresh follows. A repeated transposition refreshes, unlike the other repeated values.
INSTANTIATE_TEST_SUITE_P(
    setters, refresh_decision_test,
    ::testing::Values(
        refresh_case_t{"same_midi_prio", [](keyglow_t& a) { a.set_midi_prio(1); }, false},
        refresh_case_t{"same_direct_notes_prio", [](keyglow_t& a) { a.set_direct_notes_prio(2); }, false},
        refresh_case_t{"same_direct_keys_prio", [](keyglow_t& a) { a.set_direct_keys_prio(3); }, false},
        refresh_case_t{"same_enable", [](keyglow_t& a) { a.set_enable(true); }, false},
        refresh_case_t{"same_key_colour", [](keyglow_t& a) { a.set_key(1, 3); }, false},
        refresh_case_t{"colour_0_for_a_new_key", [](keyglow_t& a) { a.set_key(6, 0); }, false},
        refresh_case_t{"same_note_colour", [](keyglow_t& a) { a.set_note(61, 2); }, false},
        refresh_case_t{"colour_0_for_a_new_note", [](keyglow_t& a) { a.set_note(99, 0); }, false},
        refresh_case_t{"note_without_keys", [](keyglow_t& a) { a.set_note(99, 2); }, false},
        refresh_case_t{"same_channel_colour", [](keyglow_t& a) { a.set_channel_color(1, 1); }, false},
        refresh_case_t{"channel_colour_changing_no_key", [](keyglow_t& a) { a.set_channel_color(7, 2); }, false},
        refresh_case_t{"new_colour_disabled", [](keyglow_t& a) { a.set_enable_midi_for_color(9, false); }, false},
        refresh_case_t{"new_colour_disabled_notes", [](keyglow_t& a) { a.set_enable_direct_notes_for_color(9, false); },
                       false},
        refresh_case_t{"new_colour_disabled_keys", [](keyglow_t& a) { a.set_enable_direct_keys_for_color(9, false); },
                       false},
        refresh_case_t{"same_mapping_with_rederive", [](keyglow_t& a) { a.set_note_for_key(1, 61, true); }, false},
        refresh_case_t{"new_mapping_without_rederive", [](keyglow_t& a) { a.set_note_for_key(5, 80, false); }, false},
        refresh_case_t{"new_colour_enabled", [](keyglow_t& a) { a.set_enable_midi_for_color(9, true); }, true},
        refresh_case_t{"same_transpose", [](keyglow_t& a) { a.set_transpose(0); }, true},
        refresh_case_t{"new_mapping_with_rederive", [](keyglow_t& a) { a.set_note_for_key(5, 80, true); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(lit_state_test, a_note_refreshes_the_wire_it_arrives_on)
{
    const std::size_t main_before = blobs("main").size();

    send(*old_in, note_on(1, 0x45));

    // This is the first blob of "old", and it holds key 1 too, which was lit through "main": a
    // wire sends the shared state, not just the keys of its own notes.
    EXPECT_EQ(blobs("old"), (std::vector<matrix_t>{lit({{1, 1}, {4, 1}})}));
    EXPECT_EQ(blobs("main").size(), main_before);
}

// ---- the matrix and its blobs -------------------------------------------------------------

TEST_F(keyglow_test, a_blob_holds_every_key_in_order_with_timestamp_0)
{
    open("main");
    for (unsigned key = 1; key <= default_keys; ++key) {
        // Colours 11 to 18 are not enabled by default. Giving each key a different one makes a
        // swapped or shifted cell visible. Enabling a colour that no key has yet sends nothing, so
        // each turn of the loop adds one blob, from set_key.
        agent->set_enable_direct_keys_for_color(10 + key, true);
        agent->set_key(key, 10 + key);
    }

    const kgtest::output_record_t out = consumer.snapshot("main");
    ASSERT_EQ(out.data.size(), default_keys);
    EXPECT_TRUE(out.data.back().is_blob);
    EXPECT_EQ(out.data.back().time, 0u);
    EXPECT_EQ(out.data.back().bytes, (matrix_t{11, 12, 13, 14, 15, 16, 17, 18}));
    // open() started a single event, so all eight blobs must be in its buffer, on signal 1.
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].buffer.queue(1).written(), default_keys) << "not in the current output buffer";
}

TEST_F(keyglow_test, creating_a_wire_and_refreshing_an_unlit_matrix_send_nothing)
{
    open("main");
    // Both calls change a setting and refresh, but the cells stay 0, which is also what a wire
    // that has sent nothing counts as showing.
    agent->set_midi_prio(2);
    agent->set_enable(false);

    EXPECT_TRUE(blobs("main").empty());
}

TEST_F(keyglow_test, disabling_sends_one_unlit_matrix_and_nothing_after)
{
    open("main");
    agent->set_key(1, 1);
    agent->set_key(3, 2);

    agent->set_enable(false);
    // The colour is stored while the agent is disabled, but the matrix stays unlit and matches the
    // last blob, so nothing more goes out.
    agent->set_key(5, 3);

    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{1, 1}}), lit({{1, 1}, {3, 2}}), lit({})}));
}

TEST_F(keyglow_test, keys_above_the_matrix_never_reach_it)
{
    build(4);
    input_t& in = open("main");
    // Key 5 is the first one beyond a matrix of four. The mapping of key 6 below tries the same
    // through a note, so both ways to a cell are covered.
    agent->set_key(5, 1);
    agent->set_channel_color(1, 2);
    agent->set_note_for_key(6, 61, true);
    send(in, note_on(1, c4));
    EXPECT_TRUE(blobs("main").empty());

    // Key 4 is the last cell. The result has exactly four bytes, with no trace of the colours
    // given to keys 5 and 6.
    agent->set_key(4, 3);
    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{{0, 0, 0, 3}}));
}

TEST_F(keyglow_test, an_agent_of_0_keys_never_sends)
{
    build(0);
    input_t& in = open("main");
    agent->set_key(1, 1);
    agent->set_channel_color(1, 1);
    agent->set_note_for_key(1, 61, true);
    send(in, note_on(1, c4));
    agent->set_enable(false);

    // Not even an empty blob may come out, although the actions above include a note on and a
    // disable.
    EXPECT_TRUE(consumer.snapshot("main").data.empty());
}

TEST_F(keyglow_test, colour_codes_above_255_show_as_255_and_are_not_resent)
{
    open("main");
    agent->set_enable_direct_keys_for_color(300, true);
    // A cell is one byte. 300 is capped at 255; plain truncation would give 300 - 256 = 44.
    agent->set_key(1, 300);
    // The comparison with what was last sent has to use the capped value. Comparing 300 with 255
    // would find a difference at each refresh and send the same matrix again and again.
    agent->set_midi_prio(2); // refreshes with nothing changed

    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{1, 255}})}));
}

// ---- a blob that cannot be allocated --------------------------------------------------------

// For its lifetime, no blob of size bytes can be had on this thread, as when the system is out
// of memory: it holds every free block of the blobs' size class, and the next failures system
// allocations (the refills that would serve the next blobs) fail. The blocks go back when it
// ends.
class blob_memory_taken_t {
public:
    // The size has to fall in the same size class as the blobs that are to fail, so the tests pass
    // the number of keys, one byte each. The failures count is how many later refills are to fail.
    blob_memory_taken_t(std::size_t size, unsigned failures)
    {
        // Without this the loop would not end at the last free block: the allocator would refill
        // from the system and go on. The one failure is used up by the refill that ends the loop,
        // after which the real count is armed.
        kuc::nb_test_fail_system_allocations(1);
        for (;;) {
            unsigned char* payload = nullptr;
            kuw::data_nb_t blob = kuw::makeblob_nb_ex(kuc::lck_class, 0, size, &payload);
            if (!payload)
                break;
            // Keeping the blob keeps its block in use; letting it go would return the block to the
            // free ones and the loop would keep getting it back.
            held_.push_back(std::move(blob));
        }
        kuc::nb_test_fail_system_allocations(failures);
    }
    // Runs before held_ is destroyed, so allocations work again first and the blocks are given
    // back after that.
    ~blob_memory_taken_t() { kuc::nb_test_fail_system_allocations(0); }
    // A copy would switch the failures off when it ended, while the original still counted on
    // them.
    blob_memory_taken_t(const blob_memory_taken_t&) = delete;
    blob_memory_taken_t& operator=(const blob_memory_taken_t&) = delete;

private:
    std::vector<kuw::data_nb_t> held_;
};

struct unsent_case_t {
    const char* name;
    action_t prepare;                                        // before the change is lost
    // An empty setting means that the row refreshes through message, which goes in on the input.
    action_t setting;                                        // the next refresh: this setting,
    std::vector<std::uint8_t> message;                       // or else this message on the input
    // Only the cells beyond keys 1 and 2, which the test itself expects at colour 3 in each row.
    std::vector<std::pair<unsigned, std::uint8_t>> expected; // lit keys of the blob it sends
};

void PrintTo(const unsent_case_t& c, std::ostream* os) { *os << c.name; }

// Key 1 is lit with direct-key colour 3; then key 2 takes colour 3 while no blob can be had.
class unsent_change_test : public keyglow_test, public ::testing::WithParamInterface<unsent_case_t> {};

// The change that no blob carried goes out with the next refresh, whatever that refresh
// changes, as one blob of the whole matrix; after it, an unchanged refresh sends nothing again.
TEST_P(unsent_change_test, the_next_refresh_sends_the_whole_current_matrix)
{
    const unsent_case_t& c = GetParam();
    input_t& in = open("main");
    agent->set_key(1, 3);
    if (c.prepare)
        c.prepare(*agent);
    const std::size_t before = blobs("main").size();
    {
        // One failure is enough for the single blob that set_key(2, 3) tries to send. The block
        // ends right after it, so the next refresh has memory again.
        blob_memory_taken_t taken(default_keys, 1);
        agent->set_key(2, 3);
    }
    ASSERT_EQ(blobs("main").size(), before) << "the blob was not lost";

    if (c.setting)
        c.setting(*agent);
    else
        send(in, c.message);
    const std::vector<matrix_t> sent = blobs("main");
    // Exactly one more blob: the lost change and the new one travel together in a matrix that is
    // complete, not one after the other.
    ASSERT_EQ(sent.size(), before + 1);
    matrix_t expected = lit({{1, 3}, {2, 3}});
    for (auto [key, colour] : c.expected)
        expected[key - 1] = colour;
    EXPECT_EQ(sent.back(), expected);

    // If the agent still took the matrix for unsent, this refresh would send it a second time.
    agent->set_enable_midi_for_color(9, true); // refreshes, changes no cell
    EXPECT_EQ(blobs("main").size(), before + 1);
}

// The rows cross two ways to refresh, a setting and a note, with changing a cell or not. Where no
// cell changes, only the remembered loss can make the blob go out; a plain comparison of old and
// new cells would miss key 2.
INSTANTIATE_TEST_SUITE_P(
    refreshes, unsent_change_test,
    ::testing::Values(
        unsent_case_t{"setting_that_changes_no_cell", nullptr, [](keyglow_t& a) { a.set_midi_prio(2); }, {}, {}},
        unsent_case_t{"setting_that_changes_a_cell", nullptr, [](keyglow_t& a) { a.set_key(3, 1); }, {}, {{3, 1}}},
        // Colour 5 is not enabled for MIDI: the note changes key 4's MIDI colour, not its cell.
        unsent_case_t{"note_that_changes_no_cell",
                      [](keyglow_t& a) {
                          a.set_channel_color(1, 5);
                          a.set_note_for_key(4, 61, true);
                      },
                      nullptr, note_on(1, c4), {}},
        unsent_case_t{"note_that_lights_a_key",
                      [](keyglow_t& a) {
                          a.set_channel_color(1, 1);
                          a.set_note_for_key(4, 61, true);
                      },
                      nullptr, note_on(1, c4), {{4, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(keyglow_test, a_change_stays_unsent_through_refreshes_that_fail_too)
{
    open("main");
    {
        // Two failures, one for each of the two calls in this block, because the second refresh
        // tries to send the pending matrix again.
        blob_memory_taken_t taken(default_keys, 2);
        agent->set_key(1, 3);
        agent->set_midi_prio(2); // the retry, without memory either
    }
    EXPECT_TRUE(blobs("main").empty());

    // Back to priority 1, which is a change and therefore refreshes. The blob carries key 1 as it
    // is now, and the two failed attempts leave no extra blobs behind.
    agent->set_midi_prio(1);
    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{1, 3}})}));
}

// ---- the newest wire ----------------------------------------------------------------------

TEST_F(keyglow_test, settings_refresh_only_the_newest_wire)
{
    open("old");
    open("main");

    agent->set_key(1, 1);

    EXPECT_TRUE(blobs("old").empty());
    EXPECT_EQ(blobs("main"), (std::vector<matrix_t>{lit({{1, 1}})}));
}

TEST_F(keyglow_test, settings_refresh_nothing_once_the_newest_wire_is_gone_while_older_live)
{
    open("old");
    input_t& newest = open("main");
    // Closing the newest wire does not make the older one the target of settings; they then
    // refresh no wire until another is opened.
    newest.ctl.close();

    agent->set_key(1, 1);
    EXPECT_TRUE(blobs("old").empty());

    open("newer");
    agent->set_key(2, 2);
    // Key 1 was set while no wire was being refreshed. The colour was kept all the same, so the
    // new wire's first blob shows both keys.
    EXPECT_EQ(blobs("newer"), (std::vector<matrix_t>{lit({{1, 1}, {2, 2}})}));
}

// A wire's matrix falls behind the shared state when another wire's note or a setting changes
// it without refreshing this wire; the wire's next note must then show the whole state, not
// only that note's keys.
TEST_F(keyglow_test, a_note_after_the_state_changed_elsewhere_shows_the_whole_state)
{
    struct step_t {
        const char* wire; // sends msg; nullptr: set_key(2, 2) instead
        std::vector<std::uint8_t> msg;
    };
    // Wire a is opened before b, so b is the newest in both cases. In the first, b shows key 1,
    // a's note lights key 2 without refreshing b, and b's note off must then give key 2 alone. In
    // the second, set_key(2, 2) reaches b only, and a's note off has to bring key 2 along.
    const struct {
        const char* name;
        std::vector<step_t> steps;
        const char* wire;
        matrix_t shown;
    } cases[] = {
        // b's note off comes after a's note on lit key 2, which b has not shown yet.
        {"another_wire_s_note",
         {{"b", note_on(1, 0x3C)}, {"a", note_on(1, 0x3E)}, {"b", note_off(1, 0x3C)}},
         "b",
         lit({{2, 1}})},
        // The setting refreshed only the newest wire, b; a's next note shows it too.
        {"a_setting_that_refreshed_the_newest_wire",
         {{"a", note_on(1, 0x3C)}, {nullptr, {}}, {"a", note_off(1, 0x3C)}},
         "a",
         lit({{2, 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(default_keys);
        // The consumer outlives the agent that build() replaces, and its records are kept by path,
        // so a shared path would mix the blobs of the two cases.
        const std::string prefix = std::string(c.name) + "/"; // each case's own wires
        input_t& a = open(prefix + "a");
        input_t& b = open(prefix + "b");
        agent->set_channel_color(1, 1);
        agent->set_note_for_key(1, 61, false);
        agent->set_note_for_key(2, 63, true);
        for (const step_t& step : c.steps) {
            if (!step.wire)
                agent->set_key(2, 2);
            else
                send(std::string(step.wire) == "a" ? a : b, step.msg);
        }
        EXPECT_EQ(shown(prefix + c.wire), c.shown);
    }
}

TEST_F(keyglow_test, settings_before_any_wire_show_at_the_first_refresh)
{
    // With no wire there is nothing to refresh, but the settings go into the agent's own state,
    // from which a later wire's matrix is made.
    agent->set_key(1, 1);
    agent->set_channel_color(1, 2);
    agent->set_note_for_key(2, 61, true);

    input_t& in = open("main");
    // Opening a wire is not a refresh: key 1 already has a colour, yet it is first seen together
    // with the note on that follows.
    EXPECT_TRUE(blobs("main").empty());
    send(in, note_on(1, c4));
    EXPECT_EQ(shown("main"), lit({{1, 1}, {2, 2}}));
}

TEST_F(keyglow_test, cookie_names_the_same_agent_every_time)
{
    const kuw::cookie_t a = agent->cookie();
    const kuw::cookie_t b = agent->cookie();

    ASSERT_NE(a.root(), nullptr);
    EXPECT_EQ(a.root(), b.root());
    EXPECT_EQ(host.domain().find("keyglow"), host.domain().find("keyglow"));
    // Needed beside the comparison above, which two null results would also pass.
    EXPECT_NE(host.domain().find("keyglow"), nullptr);

    // The cookies are still held here. They do not keep the agent alive: once it is destroyed
    // their root reads as null and its name is gone from the domain.
    agent.reset();
    EXPECT_EQ(a.root(), nullptr);
    EXPECT_EQ(host.domain().find("keyglow"), nullptr);
}

} // namespace

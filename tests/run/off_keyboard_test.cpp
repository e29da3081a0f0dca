// The warning about notes that fall off the keyboard: counted on the channels that light, with
// the piece's range, the keys' and the moves that would fit the notes, one row a situation.
#include "host/run/off_keyboard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kg_run {
namespace {

// A note on: channel 1 to 16, MIDI note.
struct note_t {
    unsigned channel;
    unsigned note;
};

// Makes two messages a note, a note on and its release, so range(1, 24, 84) gives 122 messages
// while the warning must say "of 61 notes". No times are set.
kg_midi::midi_sequence_t piece_of(const std::vector<note_t>& notes)
{
    kg_midi::midi_sequence_t piece;
    for (const note_t& n : notes) {
        kg_midi::timed_midi_t on;
        // The status byte counts channels from 0: channel 10 gives 0x99. Channel 17 would give
        // 0x90 again, the same as channel 1, so rows must keep to 1 to 16.
        on.bytes[0] = std::uint8_t(0x90 | (n.channel - 1));
        on.bytes[1] = std::uint8_t(n.note);
        on.bytes[2] = 100;
        on.size = 3;
        piece.messages.push_back(on);
        kg_midi::timed_midi_t off = on;
        off.bytes[2] = 0; // a note on of velocity 0 is a note off, not a note
        piece.messages.push_back(off);
    }
    return piece;
}

// Both ends are included: 36 to 96 gives 61 notes. A low above high gives none.
std::vector<note_t> range(unsigned channel, unsigned low, unsigned high)
{
    std::vector<note_t> notes;
    for (unsigned n = low; n <= high; ++n)
        notes.push_back({channel, n});
    return notes;
}

struct off_case_t {
    const char* name;
    std::vector<note_t> notes;
    unsigned keys, lowest;
    int transpose;
    const char* warning; // "" for none
    // Only the last row fills this map, and its expected text then names the options without
    // values for them.
    std::map<unsigned, unsigned> key_notes = {};

    // GoogleTest finds this by argument-dependent lookup and prints the row's name when a case
    // fails.
    friend void PrintTo(const off_case_t& c, std::ostream* os) { *os << c.name; }
};

std::vector<note_t> joined(std::vector<note_t> a, const std::vector<note_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In the second row notes 24 to 84 meet keys 36 to 96: the 12 below 36 are 19.7% of 61, told as
// 20%, and +12 lands them exactly on the keys. With one note in 301 the share would round to 0,
// hence "under 1%"; there +12 would take note 20 only to 32, still below 36, so the move is +24.
const off_case_t off_cases[] = {
    {"every_note_on_a_key", range(1, 36, 96), 61, 36, 0, ""},
    {"the_low_notes_fixed_by_an_octave_up_or_a_lower_keyboard", range(1, 24, 84), 61, 36, 0,
     "12 of 61 notes of piece.mid (20%) fall off the keyboard: its notes go from C1 to C6, the keys from C2 to C7; "
     "--transpose +12 or --lowest C1 moves them onto it"},
    {"none_on_the_keys", {{1, 20}}, 12, 60, 0,
     "no note of piece.mid falls on the keyboard: its notes go from G#0 to G#0, the keys from C4 to B4; "
     "--transpose +48 or --lowest C0 moves them onto it"},
    {"transposed_off_and_back_by_the_nearest_octave", range(2, 60, 71), 24, 48, 12,
     "no note of piece.mid falls on the keyboard: its notes go from C4 to B4 (before --transpose), the keys from C3 "
     "to B4; --transpose 0 or --lowest C5 moves them onto it"},
    {"a_lowest_that_is_no_c_when_no_c_holds_them", range(1, 62, 73), 12, 60, 0,
     "2 of 12 notes of piece.mid (17%) fall off the keyboard: its notes go from D4 to C#5, the keys from C4 to B4; "
     "--lowest D4 moves them onto it"},
    {"wider_than_the_keyboard", range(1, 21, 108), 61, 36, 0,
     "27 of 88 notes of piece.mid (31%) fall off the keyboard: its notes go from A0 to C8, the keys from C2 to C7; "
     "they span more than the 61 keys (--keys)"},
    {"one_in_hundreds", joined(std::vector<note_t>(300, {1, 60}), {{1, 20}}), 61, 36, 0,
     "1 of 301 notes of piece.mid (under 1%) fall off the keyboard: its notes go from G#0 to C4, the keys from C2 "
     "to C7; --transpose +24 or --lowest C0 moves them onto it"},
    {"dark_drums_do_not_count", joined(range(1, 36, 40), range(10, 20, 30)), 61, 36, 0, ""},
    {"a_keyboard_of_mapped_keys", range(1, 60, 62), 2, 60, 0,
     "1 of 3 notes of piece.mid (33%) fall off the keyboard: its notes go from C4 to D4, the keys from C4 to C#4; "
     "--lowest, --keys or --transpose move them",
     {{2, 62}}},
};

class off_keyboard : public ::testing::TestWithParam<off_case_t> {};

TEST_P(off_keyboard, is_told_with_the_count_and_the_moves_that_fit)
{
    const off_case_t& c = GetParam();
    // No row chooses the channels that light, so the dark drums row rests on the defaults of the
    // setup.
    kg_setup::setup_t setup;
    setup.keys = c.keys;
    setup.lowest_note = c.lowest;
    setup.transpose = c.transpose;
    setup.key_notes = c.key_notes;
    EXPECT_EQ(notes_off_keyboard_warning("piece.mid", piece_of(c.notes), setup), c.warning);
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(notes, off_keyboard, ::testing::ValuesIn(off_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kg_run

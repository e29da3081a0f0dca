// The note bookkeeping in front of the agent: what it passes on for a stream of messages, with
// sustain and without, what a release of everything sends after it, and that its output stays
// within the bounds the player reserves room for.
#include "host/midi/note_release.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace kg_midi {
namespace {

using message_t = std::vector<std::uint8_t>;
using messages_t = std::vector<message_t>;

// One stream of messages, fed to a new note_release_t, and what must come out of it. The two
// output lists are kept apart because the first shows what the stream itself causes and the second
// what is left for the release to end.
struct release_case_t {
    const char* what;
    bool sustain;
    messages_t input;
    messages_t passed;    // what take passes on for the input, in order
    // Notes held by the pedal count as well as those whose key is down: in the last case below one
    // of each gives 2.
    std::size_t sounding; // after the input
    messages_t released;  // what release_all then sends

    friend void PrintTo(const release_case_t& c, std::ostream* os) { *os << c.what; }
};

class note_release : public ::testing::TestWithParam<release_case_t> {};

// Feeds the whole stream through take, then calls release_all on the same object, so the release
// depends on the state the stream left. Both write to one sink, which is emptied in between to
// compare their outputs separately. Whatever the stream was, no note may be sounding at the end.
TEST_P(note_release, passes_the_messages_on_with_the_note_offs_they_imply)
{
    const release_case_t& c = GetParam();
    note_release_t notes(c.sustain);
    messages_t out;
    // Copies the bytes of each message, so the comparison does not depend on how long the buffer
    // passed in stays valid.
    auto collect = [&out](const std::uint8_t* bytes, std::size_t size) { out.emplace_back(bytes, bytes + size); };
    for (const message_t& m : c.input)
        notes.take(m.data(), m.size(), collect);
    EXPECT_EQ(out, c.passed);
    EXPECT_EQ(notes.sounding(), c.sounding);
    out.clear();
    notes.release_all(collect);
    EXPECT_EQ(out, c.released);
    EXPECT_EQ(notes.sounding(), 0u);
}

// Controller 64 on channel 0, so these two act only on notes sent with 0x90 and 0x80. The case
// with a note on 0x91 relies on this.
const message_t pedal_down{0xB0, 64, 127};
const message_t pedal_up{0xB0, 64, 0};

// A message that is passed on comes first and the note offs it causes follow, in rising note
// order: 0xB0, 123 is followed by the ends of 60 and 64. Note offs made here have velocity 0,
// while one passed on keeps its own. So {0x80, 60, 64} passes unchanged without sustain, but under
// the pedal it is kept back and {0x80, 60, 0} is sent after the pedal comes up. The lone {0x90} is
// too short to start a note, so it passes and nothing is counted as sounding.
INSTANTIATE_TEST_SUITE_P(
    streams, note_release,
    ::testing::Values(
        release_case_t{"other messages pass unchanged",
                       false,
                       {{0xC0, 5}, {0xE1, 0, 64}, {0xB2, 7, 100}, {0xD3, 9}, {0xA4, 60, 3}, {0xF8}, {0x90}},
                       {{0xC0, 5}, {0xE1, 0, 64}, {0xB2, 7, 100}, {0xD3, 9}, {0xA4, 60, 3}, {0xF8}, {0x90}},
                       0,
                       {}},
        release_case_t{"notes pass; the release ends those still sounding, by channel then note",
                       false,
                       {{0x91, 64, 100}, {0x90, 67, 100}, {0x90, 60, 100}, {0x90, 67, 0}},
                       {{0x91, 64, 100}, {0x90, 67, 100}, {0x90, 60, 100}, {0x90, 67, 0}},
                       2,
                       {{0x80, 60, 0}, {0x81, 64, 0}}},
        release_case_t{"one note off ends a note struck twice",
                       false,
                       {{0x90, 60, 100}, {0x90, 60, 90}, {0x80, 60, 0}},
                       {{0x90, 60, 100}, {0x90, 60, 90}, {0x80, 60, 0}},
                       0,
                       {}},
        release_case_t{"all notes off ends the notes of its channel only",
                       false,
                       {{0x90, 60, 100}, {0x90, 64, 100}, {0x91, 60, 100}, {0xB0, 123, 0}},
                       {{0x90, 60, 100}, {0x90, 64, 100}, {0x91, 60, 100}, {0xB0, 123, 0}, {0x80, 60, 0}, {0x80, 64, 0}},
                       1,
                       {{0x81, 60, 0}}},
        release_case_t{"all sound off and the mode messages end the notes of their channel",
                       false,
                       {{0x90, 60, 100}, {0x91, 61, 100}, {0x92, 62, 100}, {0x93, 63, 100}, {0x94, 64, 100},
                        {0xB0, 120, 0}, {0xB1, 124, 0}, {0xB2, 125, 0}, {0xB3, 126, 1}, {0xB4, 127, 0}},
                       {{0x90, 60, 100}, {0x91, 61, 100}, {0x92, 62, 100}, {0x93, 63, 100}, {0x94, 64, 100},
                        {0xB0, 120, 0}, {0x80, 60, 0}, {0xB1, 124, 0}, {0x81, 61, 0}, {0xB2, 125, 0}, {0x82, 62, 0},
                        {0xB3, 126, 1}, {0x83, 63, 0}, {0xB4, 127, 0}, {0x84, 64, 0}},
                       0,
                       {}},
        release_case_t{"other controllers end nothing",
                       false,
                       {{0x90, 60, 100}, {0xB0, 121, 0}, {0xB0, 122, 0}, {0xB0, 119, 0}},
                       {{0x90, 60, 100}, {0xB0, 121, 0}, {0xB0, 122, 0}, {0xB0, 119, 0}},
                       1,
                       {{0x80, 60, 0}}},
        release_case_t{"every note byte is tracked, as the agent reads it whole",
                       false,
                       {{0x90, 0x80, 100}, {0x90, 0xFF, 100}, {0x9F, 0, 100}},
                       {{0x90, 0x80, 100}, {0x90, 0xFF, 100}, {0x9F, 0, 100}},
                       3,
                       {{0x80, 0x80, 0}, {0x80, 0xFF, 0}, {0x8F, 0, 0}}},
        // The pedal, without sustain and with.
        release_case_t{"without sustain the pedal changes nothing",
                       false,
                       {{0x90, 60, 100}, pedal_down, {0x80, 60, 64}, pedal_up},
                       {{0x90, 60, 100}, pedal_down, {0x80, 60, 64}, pedal_up},
                       0,
                       {}},
        release_case_t{"sustain holds a released note until the pedal comes up",
                       true,
                       {{0x90, 60, 100}, pedal_down, {0x80, 60, 64}, {0x90, 62, 100}, pedal_up},
                       {{0x90, 60, 100}, pedal_down, {0x90, 62, 100}, pedal_up, {0x80, 60, 0}},
                       1,
                       {{0x80, 62, 0}}},
        release_case_t{"sustain: a note on with velocity 0 is held like a note off",
                       true,
                       {{0x90, 60, 100}, pedal_down, {0x90, 60, 0}, pedal_up},
                       {{0x90, 60, 100}, pedal_down, pedal_up, {0x80, 60, 0}},
                       0,
                       {}},
        release_case_t{"sustain: the pedal is down from 64, up below",
                       true,
                       {{0x90, 60, 100}, {0xB0, 64, 63}, {0x80, 60, 0}, {0x90, 62, 100}, {0xB0, 64, 64}, {0x80, 62, 0}},
                       {{0x90, 60, 100}, {0xB0, 64, 63}, {0x80, 60, 0}, {0x90, 62, 100}, {0xB0, 64, 64}},
                       1,
                       {{0x80, 62, 0}}},
        release_case_t{"sustain: a held note struck again sounds on after the pedal",
                       true,
                       {{0x90, 60, 100}, pedal_down, {0x80, 60, 0}, {0x90, 60, 80}, pedal_up},
                       {{0x90, 60, 100}, pedal_down, {0x90, 60, 80}, pedal_up},
                       1,
                       {{0x80, 60, 0}}},
        release_case_t{"sustain: a key still down when the pedal comes up ends at its note off",
                       true,
                       {{0x90, 60, 100}, pedal_down, pedal_up, {0x80, 60, 0}},
                       {{0x90, 60, 100}, pedal_down, pedal_up, {0x80, 60, 0}},
                       0,
                       {}},
        release_case_t{"sustain: a channel's pedal holds only its own notes",
                       true,
                       {{0x90, 60, 100}, {0x91, 60, 100}, pedal_down, {0x81, 60, 0}, {0x80, 60, 0}},
                       {{0x90, 60, 100}, {0x91, 60, 100}, pedal_down, {0x81, 60, 0}},
                       1,
                       {{0x80, 60, 0}}},
        release_case_t{"sustain: a note off for a note not sounding passes under the pedal",
                       true,
                       {pedal_down, {0x80, 60, 0}},
                       {pedal_down, {0x80, 60, 0}},
                       0,
                       {}},
        release_case_t{"sustain: all notes off under the pedal holds the notes until it comes up",
                       true,
                       {{0x90, 60, 100}, {0x90, 62, 100}, pedal_down, {0xB0, 123, 0}, pedal_up},
                       {{0x90, 60, 100}, {0x90, 62, 100}, pedal_down, {0xB0, 123, 0}, pedal_up, {0x80, 60, 0},
                        {0x80, 62, 0}},
                       0,
                       {}},
        release_case_t{"sustain: all sound off under the pedal ends the notes at once",
                       true,
                       {{0x90, 60, 100}, pedal_down, {0x80, 60, 0}, {0x90, 62, 100}, {0xB0, 120, 0}, pedal_up},
                       {{0x90, 60, 100}, pedal_down, {0x90, 62, 100}, {0xB0, 120, 0}, {0x80, 60, 0}, {0x80, 62, 0},
                        pedal_up},
                       0,
                       {}},
        release_case_t{"sustain: reset all controllers lifts the pedal",
                       true,
                       {{0x90, 60, 100}, pedal_down, {0x80, 60, 0}, {0xB0, 121, 0}, {0x90, 62, 100}, {0x80, 62, 0}},
                       {{0x90, 60, 100}, pedal_down, {0xB0, 121, 0}, {0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0}},
                       0,
                       {}},
        release_case_t{"sustain: the release ends held notes too",
                       true,
                       {{0x90, 60, 100}, {0x90, 62, 100}, pedal_down, {0x80, 60, 0}},
                       {{0x90, 60, 100}, {0x90, 62, 100}, pedal_down},
                       2,
                       {{0x80, 60, 0}, {0x80, 62, 0}}}),
    [](const ::testing::TestParamInfo<release_case_t>& info) {
        // Test names may not hold spaces or punctuation, so each such character becomes an
        // underscore: "sustain: a" gives "sustain__a". Names must also be unique, so two cases may
        // not differ in punctuation alone.
        std::string name = info.param.what;
        // The cast in the loop matters because isalnum is undefined for negative values, which a
        // plain char can have.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// After a release the pedals are up: a note off passes at once again.
TEST(note_release_bounds, a_release_forgets_the_pedals)
{
    // Sustain has to be on, as without it the pedal holds nothing back and the test would pass
    // whatever the release did.
    note_release_t notes(true);
    std::size_t passed = 0;
    auto count = [&passed](const std::uint8_t*, std::size_t) { ++passed; };
    const message_t on{0x90, 60, 100}, off{0x80, 60, 0};
    notes.take(pedal_down.data(), 3, count);
    // No note is sounding yet, so this sends nothing and only the state of the pedals can change.
    notes.release_all(count);
    notes.take(on.data(), 3, count);
    notes.take(off.data(), 3, count);
    // The three are the pedal, the note on and the note off. Were the pedal still down, the note
    // off would be held back, leaving 2 passed and one note sounding.
    EXPECT_EQ(passed, 3u);
    EXPECT_EQ(notes.sounding(), 0u);
}

// Every note of every channel sounding: All Notes Off on one channel sends max_per_message
// messages, and the release max_release, the most the player keeps room for.
TEST(note_release_bounds, hold_with_every_note_sounding)
{
    // Fills every slot the bookkeeping has, to reach the largest output of one message and of a
    // release. If either grew past its constant, a caller that reserves room by these constants
    // would have too little, so they must change together with the code that sends.
    note_release_t notes;
    std::size_t passed = 0;
    auto count = [&passed](const std::uint8_t*, std::size_t) { ++passed; };
    // 16 channels of 256 notes make 4096 note ons. Notes run to 255, not 127, because the whole
    // note byte is tracked. The counters are wider than a byte, as an 8-bit one would never reach
    // 256 and the loop would not end.
    for (unsigned channel = 0; channel < 16; ++channel)
        for (unsigned note = 0; note < 256; ++note) {
            // The channel goes in the low four bits of the status, so channel 5 gives 0x95. The
            // casts are needed because braces do not allow an unsigned to narrow to a byte.
            const std::uint8_t on[3] = {std::uint8_t(0x90 | channel), std::uint8_t(note), 100};
            notes.take(on, 3, count);
        }
    EXPECT_EQ(notes.sounding(), note_release_t::max_release);
    // The note ons were counted too, so the count starts again to measure one message alone.
    passed = 0;
    // Channel 5 stands for any channel, as each has all its 256 notes sounding.
    const std::uint8_t all_notes_off[3] = {0xB5, 123, 0};
    notes.take(all_notes_off, 3, count);
    // The message itself passes as well as a note off for each of the 256 notes, which makes 257.
    EXPECT_EQ(passed, note_release_t::max_per_message);
    // All Notes Off has just emptied channel 5, so its notes are struck again. Without this the
    // release would find only 15 x 256 = 3840 notes and miss the maximum.
    for (unsigned note = 0; note < 256; ++note) {
        const std::uint8_t on[3] = {0x95, std::uint8_t(note), 100};
        notes.take(on, 3, count);
    }
    passed = 0;
    notes.release_all(count);
    // The same constant was the number of sounding notes above, so the release sends exactly one
    // message for each note and nothing more, such as a controller message per channel.
    EXPECT_EQ(passed, note_release_t::max_release);
}

} // namespace
} // namespace kg_midi

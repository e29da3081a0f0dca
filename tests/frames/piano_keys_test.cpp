// Notes are named with sharps and octave numbers where middle C is C4; black keys are known.
#include "host/frames/piano_keys.h"

#include <gtest/gtest.h>

namespace kg_frames {
namespace {

TEST(piano_keys, names_notes_and_tells_black_keys)
{
    const struct {
        unsigned note;
        const char* name;
        bool black;
    } cases[] = {
        {0, "C-1", false},  {11, "B-1", false}, {21, "A0", false},  {22, "A#0", true},
        {59, "B3", false},  {60, "C4", false},  {61, "C#4", true},  {63, "D#4", true},
        {64, "E4", false},  {65, "F4", false},  {66, "F#4", true},  {68, "G#4", true},
        {70, "A#4", true},  {71, "B4", false},  {108, "C8", false}, {127, "G9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note_name(c.note), c.name);
        EXPECT_EQ(is_black_key(c.note), c.black) << c.name;
    }
}

TEST(piano_keys, finds_thirty_six_black_keys_on_a_piano)
{
    int black = 0;
    for (unsigned note = 21; note <= 108; ++note)
        black += is_black_key(note);
    EXPECT_EQ(black, 36);
}

} // namespace
} // namespace kg_frames

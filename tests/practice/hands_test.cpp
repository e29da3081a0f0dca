// Finding the hands of a piece: tracks named for hands, two unnamed parts (the higher one the
// right hand), one part split at a note its notes suggest, and the parts and split given, each
// also in short as the list of songs shows them; the drum channel belongs to no hand; a piece
// whose hands cannot be told apart, and parts that the piece does not have, are refused with a
// message that says what to do.
#include "host/practice/hands.h"
#include "tests/practice/test_pieces.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kg_practice {
namespace {

using kg_midi::midi_track_t;
using kg_practice_test::piece_of;
using kg_practice_test::track;

// Builds small pieces in memory and checks, through tables of cases, how their notes are shared
// between two hands. A piece and a request go into find_hands; the map it returns gives the
// wording, the note counts and the split, and hands_summary turns that same map into the short
// text. Requests that cannot be met must throw part_error with the exact message. Separate tests
// cover reading a part from text, suggesting a split from the notes and recognising a hand by a
// track's name.
const std::vector<kg_practice_test::note_spec_t> high = {{0, 100, 72}, {100, 100, 76}, {200, 100, 79}};
// Two notes here against three in high, so hands found the wrong way round show in the counts. The
// groups lie on either side of C4 (60), from 48 down and from 72 up.
const std::vector<kg_practice_test::note_spec_t> low = {{0, 100, 43}, {100, 100, 48}};

// A track playing the high notes on channel 0 and the low ones on channel 1.
midi_track_t two_channels(const std::string& name)
{
    // Only the events of the second track are used, so its name is left empty. They go after the
    // first track's events, which means the times in the list start again from 0 there.
    midi_track_t t = track(name, 0, high);
    const midi_track_t l = track("", 1, low);
    t.events.insert(t.events.end(), l.events.begin(), l.events.end());
    return t;
}

// A track with a drum note (channel 10) besides its own.
midi_track_t with_a_drum(midi_track_t t)
{
    // Status 0x99 is a note on and 0x89 a note off, both on channel 10, which the track helper
    // counts as 9. The track is taken by value, so the caller's own copy stays without the drum.
    t.events.push_back({50, {0x99, 36, 100}});
    t.events.push_back({60, {0x89, 36, 0}});
    return t;
}

// One piece, what is asked of it and the hands that must come out. The request's fields stand in
// the order right part, left part, split note; an empty request leaves the whole choice to
// find_hands.
struct hands_case_t {
    const char* name;
    std::vector<midi_track_t> tracks;
    hand_request_t request;
    std::string how;
    unsigned right_notes, left_notes;
    std::string summary; // as the list of songs shows the hands
    // Last and with a default, so that the cases without a split can leave it out and still check
    // that the map has none.
    std::optional<unsigned> split = std::nullopt;

    // GoogleTest finds this by argument lookup and prints the case's name in place of the raw
    // bytes of the struct.
    friend void PrintTo(const hands_case_t& c, std::ostream* os) { *os << c.name; }
};

class hands_found : public ::testing::TestWithParam<hands_case_t> {};

TEST_P(hands_found, as_the_tracks_names_and_notes_say)
{
    const hands_case_t& c = GetParam();
    const kg_midi::midi_sequence_t piece = piece_of(c.tracks);
    const hand_map_t map = find_hands(piece, c.request);
    EXPECT_EQ(map.how, c.how);
    // Index 0 is the right hand and index 1 the left. Drum notes are in neither count: the case
    // with drums has four notes on its first two tracks outside channel 10, and expects 2 and 2.
    EXPECT_EQ(map.notes[0], c.right_notes);
    EXPECT_EQ(map.notes[1], c.left_notes);
    EXPECT_EQ(map.split, c.split);
    // The map keeps one role for each message of the piece, so drum messages and note offs have an
    // entry too, not just the notes counted above.
    ASSERT_EQ(map.roles.size(), piece.messages.size());
    EXPECT_EQ(hands_summary(piece, map), c.summary);
}

// A part holds its index from 0, while the messages count from 1: index 1 is "track 2". The first
// track given to piece_of is already track 2, because another one comes before it.
const part_t track_2{part_t::kind_t::track, 1}, track_3{part_t::kind_t::track, 2};

// The split note itself belongs to the right hand: with 59, 60 and 61 split at 61, the right gets
// one note and the left two. A split alone cuts each part at the same note, so at 45 the low track
// gives 48 to the right and 43 to the left, making 4 and 1. When just the right part is given, the
// left hand stays empty rather than taking the other track. The function at the end makes each
// case's name part of the test's name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    pieces, hands_found,
    ::testing::Values(
        hands_case_t{"named_right_and_left_on_one_channel",
                     {track("Right Hand", 0, high), track("Left Hand", 0, low)},
                     {},
                     "hands: tracks 'Right Hand' (right) and 'Left Hand' (left)",
                     3,
                     2,
                     "right: Right Hand (track 2), left: Left Hand (track 3)"},
        hands_case_t{"named_rh_and_lh", {track("LH", 0, low), track("RH", 0, high)}, {},
                     "hands: tracks 'RH' (right) and 'LH' (left)", 3, 2,
                     "right: RH (track 3), left: LH (track 2)"},
        hands_case_t{"named_r_h_and_l_h_with_dots", {track("R.H.", 0, high), track("L.H.", 0, low)}, {},
                     "hands: tracks 'R.H.' (right) and 'L.H.' (left)", 3, 2,
                     "right: R.H. (track 2), left: L.H. (track 3)"},
        hands_case_t{"named_treble_and_bass", {track("Treble", 0, high), track("Bass", 0, low)}, {},
                     "hands: tracks 'Treble' (right) and 'Bass' (left)", 3, 2,
                     "right: Treble (track 2), left: Bass (track 3)"},
        hands_case_t{"named_piano_r_and_piano_l", {track("Piano R", 0, high), track("Piano L", 0, low)}, {},
                     "hands: tracks 'Piano R' (right) and 'Piano L' (left)", 3, 2,
                     "right: Piano R (track 2), left: Piano L (track 3)"},
        // A drum note in the right hand's track is no hand's; so is a drum track.
        hands_case_t{"named_with_drums_left_out",
                     {with_a_drum(track("Right", 0, {{0, 100, 72}, {0, 100, 73}})), track("Left", 0, low),
                      track("Drums", 9, {{0, 100, 36}})},
                     {},
                     "hands: tracks 'Right' (right) and 'Left' (left)",
                     2,
                     2,
                     "right: Right (track 2), left: Left (track 3)"},
        // One name alone is not enough: the two parts go by their notes.
        hands_case_t{"two_unnamed_tracks_the_higher_right",
                     {track("", 0, low), track("Melody", 0, high)},
                     {},
                     "hands: track 3 'Melody' right and track 2 left, the higher one right (--right PART, --left "
                     "PART to choose)",
                     3,
                     2,
                     "right: Melody (track 3), left: track 2"},
        hands_case_t{"one_track_on_two_channels",
                     {two_channels("Piano")},
                     {},
                     "hands: channel 1 right and channel 2 left, the higher one right (--right PART, --left PART to "
                     "choose)",
                     3,
                     2,
                     "right: ch 1, left: ch 2"},
        // 43, 48, 72, 76 and 79: C4 (60) has no note near it.
        hands_case_t{"one_track_split_where_its_notes_suggest",
                     {track("Piano", 0, {{0, 100, 72}, {100, 100, 76}, {200, 100, 79}, {0, 100, 43}, {100, 100, 48}})},
                     {},
                     "hands: track 2 'Piano' split at C4 (as its notes suggest; --split NOTE to move it)",
                     3,
                     2,
                     "Piano (track 2) split at C4",
                     60},
        hands_case_t{"parts_given_by_number",
                     {track("", 0, high), track("", 0, low)},
                     {track_2, track_3, std::nullopt},
                     "hands: right hand track 2, left hand track 3",
                     3,
                     2,
                     "right: track 2, left: track 3"},
        hands_case_t{"the_right_hand_given_alone",
                     {track("Flute", 0, high), track("Cello", 0, low)},
                     {track_3, std::nullopt, std::nullopt},
                     "hands: right hand track 3 'Cello'",
                     2,
                     0,
                     "right: Cello (track 3), left: no notes"},
        hands_case_t{"parts_given_as_channels",
                     {two_channels("Piano")},
                     {part_t{part_t::kind_t::channel, 1}, part_t{part_t::kind_t::channel, 0}, std::nullopt},
                     "hands: right hand channel 2, left hand channel 1",
                     2,
                     3,
                     "right: ch 2, left: ch 1"},
        hands_case_t{"one_part_given_to_both_hands_split_at_the_note_given",
                     {track("Piano", 0, {{0, 100, 59}, {0, 100, 60}, {0, 100, 61}})},
                     {track_2, track_2, 61},
                     "hands: track 2 'Piano' split at C#4",
                     1,
                     2,
                     "Piano (track 2) split at C#4",
                     61},
        hands_case_t{"a_split_alone_splits_every_part",
                     {track("Flute", 0, high), track("Cello", 0, low)},
                     {std::nullopt, std::nullopt, 45},
                     "hands: every part split at A2",
                     4,
                     1,
                     "right: Flute (track 2) and Cello (track 3) from A2, left: Cello (track 3) below A2",
                     45}),
    [](const ::testing::TestParamInfo<hands_case_t>& info) { return std::string(info.param.name); });

// A piece and request that find_hands must turn down, with the full text of the error, so a change
// of wording there has to be made here too.
struct refused_case_t {
    const char* name;
    std::vector<midi_track_t> tracks;
    hand_request_t request;
    std::string error;

    friend void PrintTo(const refused_case_t& c, std::ostream* os) { *os << c.name; }
};

class hands_refused : public ::testing::TestWithParam<refused_case_t> {};

TEST_P(hands_refused, saying_what_to_do)
{
    const refused_case_t& c = GetParam();
    const kg_midi::midi_sequence_t piece = piece_of(c.tracks);
    try {
        find_hands(piece, c.request);
        // Reached only if nothing was thrown. Without it, a call that found hands would let the
        // test pass with no check made.
        ADD_FAILURE() << "found hands";
    } catch (const part_error& e) {
        // Only part_error is caught; an exception of an unrelated type leaves the test body, and
        // GoogleTest reports it as a failure.
        EXPECT_EQ(std::string(e.what()), c.error);
    }
}

// In the drum case the low notes are all on channel 10, so none is left to practise. In the last
// case index 0 is the track that piece_of puts first: it exists, so the part is accepted, but it
// plays nothing. The tracks named Right and Left do not step in there, since a part that is given
// goes before the names.
INSTANTIATE_TEST_SUITE_P(
    pieces, hands_refused,
    ::testing::Values(
        refused_case_t{"three_unnamed_tracks",
                       {track("", 0, high), track("Strings", 1, low), track("", 2, low)},
                       {},
                       "cannot tell the hands apart: 3 tracks play notes (2, 3 'Strings', 4) and none is named for "
                       "a hand; choose them with --right PART and --left PART, or --split NOTE to split them all"},
        refused_case_t{"drums_only", {track("Drums", 9, low)}, {},
                       "the piece has no notes to practise (outside the drum channel)"},
        refused_case_t{"a_part_with_no_notes",
                       {track("Right", 0, high), track("Left", 0, low)},
                       {part_t{part_t::kind_t::track, 0}, std::nullopt, std::nullopt},
                       "the hands (right hand track 1) hold no notes to practise"}),
    [](const ::testing::TestParamInfo<refused_case_t>& info) { return std::string(info.param.name); });

// A row has either a part or an error. The error defaults to empty, so a text that should parse
// but is refused also fails the comparison of messages.
struct part_case_t {
    const char* text;
    std::optional<part_t> part; // nothing: refused with error
    std::string error = {};
};

TEST(parse_part, takes_a_number_a_channel_or_a_name_and_names_the_tracks_otherwise)
{
    // Four tracks in the end: the unnamed one that piece_of adds, then these three as numbers 2 to
    // 4. Two names share the word Piano, which makes "Piano" ambiguous while "left" fits one track
    // only.
    const kg_midi::midi_sequence_t piece =
        piece_of({track("Piano Right", 0, high), track("Piano Left", 0, low), track("Strings", 1, low)});
    // Names match without regard to case and by a part of the name. A channel is checked only for
    // its range: ch:3 is accepted although these tracks play on channels 1 and 2 alone.
    const part_case_t cases[] = {
        {"2", part_t{part_t::kind_t::track, 1}},
        {"ch:3", part_t{part_t::kind_t::channel, 2}},
        {"Channel:16", part_t{part_t::kind_t::channel, 15}},
        {"strings", part_t{part_t::kind_t::track, 3}},
        {"left", part_t{part_t::kind_t::track, 2}},
        {"0", std::nullopt, "no track 0: the piece has 4 (1, 2 'Piano Right', 3 'Piano Left', 4 'Strings')"},
        {"5", std::nullopt, "no track 5: the piece has 4 (1, 2 'Piano Right', 3 'Piano Left', 4 'Strings')"},
        {"ch:17", std::nullopt, "'ch:17': a channel is ch:N, N from 1 to 16"},
        {"ch:x", std::nullopt, "'ch:x': a channel is ch:N, N from 1 to 16"},
        {"Piano", std::nullopt, "'Piano' names several tracks: 2 'Piano Right', 3 'Piano Left'"},
        {"Flute", std::nullopt,
         "no track named 'Flute' (the tracks: 1, 2 'Piano Right', 3 'Piano Left', 4 'Strings'; a part is a "
         "track's number or name, or ch:N)"},
    };
    for (const part_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const part_t part = parse_part(c.text, piece);
            // Stops before the empty optional is read, should a text that ought to be refused be
            // parsed after all.
            ASSERT_TRUE(c.part.has_value()) << "parsed";
            EXPECT_EQ(part, *c.part);
        } catch (const part_error& e) {
            EXPECT_FALSE(c.part.has_value()) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// The split is the lowest note of the right hand. In the second case 56 to 59 are free between 55
// and 60, and 58 halves that gap: 56 and 57 fall below it, 58 and 59 from it up. With no notes at
// all the answer is 60.
TEST(suggest_split, finds_where_notes_are_fewest_nearest_middle_c)
{
    const struct {
        std::vector<std::uint8_t> notes;
        unsigned split;
    } cases[] = {
        {{48, 50, 52, 64, 67, 72}, 60}, // nothing from 53 to 63: middle C itself
        {{55, 60, 62, 65, 69}, 58},     // 56 to 59 free
        {{}, 60},
    };
    for (const auto& c : cases) {
        std::vector<kg_practice_test::note_spec_t> notes;
        // Each note has the same start and length, so the suggestion can rest on nothing but the
        // pitches.
        for (const std::uint8_t n : c.notes)
            notes.push_back({0, 100, n});
        EXPECT_EQ(suggest_split(piece_of({track("Piano", 0, notes)})), c.split);
    }
}

// Each name is put to both functions, so that one name can never count for two hands unnoticed.
TEST(hand_names, tell_right_from_left)
{
    for (const char* name : {"Right Hand", "RH", "rh", "R.H.", "Piano R", "Treble", "Piano (right)", "PIANO RIGHT"})
        EXPECT_TRUE(names_right_hand(name) && !names_left_hand(name)) << name;
    for (const char* name : {"Left Hand", "LH", "L.H.", "Piano L", "Bass", "left"})
        EXPECT_TRUE(names_left_hand(name) && !names_right_hand(name)) << name;
    // Neither function may accept these. "R" alone is too little, although "Piano R" is enough;
    // "Bright" contains "right" but not as a word of its own; and "Right and left" names both
    // hands, so it stands for neither.
    for (const char* name : {"", "Piano", "R", "Rhodes", "Bright", "Cello", "Right and left", "Lr"})
        EXPECT_FALSE(names_right_hand(name) || names_left_hand(name)) << name;
}

} // namespace
} // namespace kg_practice

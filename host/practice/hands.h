// Parts and hands: which notes of a piece the right hand plays, which the left, and which
// neither.
//
// A part names some of a piece's messages: a track, by its number (1 for the file's first
// track) or by its name, or a MIDI channel (1 to 16). The hands are found in this order:
//  1. the parts given (--right PART, --left PART); a part given to both hands is split between
//     them at the split note;
//  2. with no part given but a split note (--split NOTE), every note outside the drum channel,
//     split;
//  3. tracks named for hands: a right one (right, RH, treble, "Piano R", ...) and a left one
//     (left, LH, bass, "Piano L", ...);
//  4. exactly two parts with notes (two tracks, or one track playing on two channels): the
//     higher one (by its median note) the right hand;
//  5. a single part with notes, split at the note that the piece's notes suggest: where notes
//     are fewest around middle C, between C3 and C5.
// Notes at or above the split note are the right hand's. Notes on the drum channel (10) belong
// to no hand unless a part names that channel. Messages that are not notes belong to their
// part's hand, but for those of a split part, which belong to neither.
//
// Set-up code, [any thread]: pure functions that allocate and throw.
#pragma once

#include "host/midi/midi_sequence.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kg_practice {

// Whose a message of the piece is.
enum class role_t : std::uint8_t { right = 0, left = 1, other = 2 };

// A hand, and sets of hands.
enum class hand_t : std::uint8_t { right = 0, left = 1 };
enum class hands_t : std::uint8_t { none = 0, right = 1, left = 2, both = 3 };

inline constexpr bool has(hands_t set, hand_t hand) { return (unsigned(set) >> unsigned(hand)) & 1u; }
inline constexpr hands_t only(hand_t hand) { return hands_t(1u << unsigned(hand)); }

// "right", "left", "both" or "none".
const char* hands_name(hands_t hands);
// Returns: the set that text names ("right", "left", "both"; with allow_none also "none").
std::optional<hands_t> parse_hands(const std::string& text, bool allow_none);

// A part: a track (index from 0) or a channel (0 to 15).
struct part_t {
    enum class kind_t : std::uint8_t { track, channel };
    kind_t kind = kind_t::track;
    unsigned index = 0;
    friend bool operator==(const part_t&, const part_t&) = default;
};

// A part the piece does not have, or a text that names none. what() is ready to show.
class part_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Returns: the part of piece that text names: "N" track N (from 1), "ch:N" or "channel:N"
// channel N (1 to 16), else a track name (the track of that exact name, case aside, else the
// only track whose name holds text). Throws part_error naming the piece's tracks.
part_t parse_part(const std::string& text, const kg_midi::midi_sequence_t& piece);

// Returns: whether a track's name says it is a right-hand or a left-hand part.
bool names_right_hand(const std::string& track_name);
bool names_left_hand(const std::string& track_name);

// Returns: the split note that piece's notes suggest (see the file's comment): 48 to 72.
unsigned suggest_split(const kg_midi::midi_sequence_t& piece);

// What to find the hands from.
struct hand_request_t {
    std::optional<part_t> right, left;
    std::optional<unsigned> split; // a MIDI note
};

// The hands found: a role for every message of the piece, and how they were found, to tell
// the player ("hands: tracks 'RH' (right) and 'LH' (left)").
struct hand_map_t {
    std::vector<role_t> roles; // parallel to piece.messages
    std::string how;
    std::optional<unsigned> split; // the split note, when one was used
    unsigned notes[2] = {0, 0};    // note ons of each hand
};

// Returns: the hands of piece (see the file's comment). Throws part_error when the piece has no
// note for a hand to play, or when it cannot tell the hands apart (several parts, none named
// for a hand): the text then names the tracks and --right/--left/--split.
hand_map_t find_hands(const kg_midi::midi_sequence_t& piece, const hand_request_t& request);

// Returns: the hands of map in short, for a list of songs: for each hand the tracks its notes
// come from, by name and number ("right: RH (track 2), left: LH (track 3)"), or the channels
// when the hands share a track ("right: ch 2, left: ch 1"), or "no notes"; the hands split
// from the same parts as those parts and the split ("Piano (track 2) split at C4").
std::string hands_summary(const kg_midi::midi_sequence_t& piece, const hand_map_t& map);

} // namespace kg_practice

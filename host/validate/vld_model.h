// The known lighting state that the validator sets at the end of a run, and the LED matrix that
// the agent must then show, worked out here on its own from the rules of the product.
//
// kg_validate::known_state_t is a complete configuration of the state that matters for keys 1 to
// keys: every key's note and direct colour, the direct colours of notes 0 to 255, the colours of
// channels 1 to 16, the three sources' enables of every colour it uses, the priorities, a
// transposition of 0 or below (so that no note above 255 can transpose into range) and a chord
// of note ons. Keys are mapped to notes 1 to 127, never to note 0, where every note that falls
// out of range lands. With every note and channel pair released before, the agent shows
// expected_matrix(state, false) once the state is set, and expected_matrix(state, true) after
// the chord.
//
// expected_matrix follows the rules as a user reads them: a key's MIDI colour is the channel
// colour of the last chord note that lights it, its direct-note colour that of the note that
// transposes onto it, its direct-key colour its own; the sources are consulted in the order of
// their priorities (0 counts as 1, 4 and above never show; ties go MIDI, direct notes, direct
// keys), and the first non-zero colour that its source has enabled is shown, as 255 above 255.
//
// Thread: plain values; [any thread].
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace kg_validate {

struct known_state_t {
    struct enables_t {
        bool midi = false;
        bool direct_notes = false;
        bool direct_keys = false;
    };
    struct chord_note_t {
        std::uint8_t channel = 0; // MIDI channel 0 to 15
        std::uint8_t number = 0;  // MIDI note number
    };

    std::uint32_t keys = 0;
    std::int32_t transpose = 0;
    std::uint32_t midi_prio = 1;
    std::uint32_t direct_notes_prio = 2;
    std::uint32_t direct_keys_prio = 3;
    std::vector<std::uint32_t> key_note;           // [k - 1]: the note of key k, 1 to 127
    std::vector<std::uint32_t> key_colour;         // [k - 1]: the direct colour of key k
    std::array<std::uint32_t, 256> note_colour{};  // [n]: the direct colour of note n
    std::array<std::uint32_t, 17> channel_colour{}; // [c]: the colour of channel c (1 to 16)
    std::map<std::uint32_t, enables_t> enables;    // every colour code the state uses, but 0
    std::vector<chord_note_t> chord;
};

// Returns: a random known state for an agent of keys keys (1 or more), whose chord changes what
// the agent shows: expected_matrix(state, true) differs from expected_matrix(state, false).
known_state_t make_known_state(std::uint32_t keys, std::mt19937_64& rng);

// Returns: the matrix that the agent shows in the known state, before or after the chord.
std::vector<std::uint8_t> expected_matrix(const known_state_t& state, bool after_chord);

} // namespace kg_validate

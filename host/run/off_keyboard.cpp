/*
 * Counts the notes of a piece that would light but have no key, and words a warning that names
 * options to bring them back. notes_off_keyboard gathers the counts and the range before
 * transposition; notes_off_keyboard_warning takes these and tries a shift of the notes by octaves
 * and a new lowest key. Nothing is changed in the piece or the setup.
 */
#include "host/run/off_keyboard.h"

#include "host/frames/piano_keys.h"

#include <bitset>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace kg_run {
namespace {

// A note on with velocity 0 is a note off in MIDI, so it is not counted. The size is tested before
// the velocity is read.
bool is_note_on(const kg_midi::timed_midi_t& m) { return (m.bytes[0] & 0xF0) == 0x90 && m.size >= 3 && m.bytes[2]; }

// Returns: whether the notes of channel (1 to 16) light in setup.
bool channel_lights(const kg_setup::setup_t& setup, unsigned channel)
{
    // A channel is dark when its colour code is 0, when the MIDI source's priority is max_priority
    // or above, or when that source has the code disabled.
    const unsigned code = setup.channel_colour[channel];
    const kg_setup::source_setup_t& midi = setup.of(kg_setup::source_t::midi);
    return code != 0 && midi.priority < kg_setup::max_priority && !midi.disabled.contains(code);
}

// Keeps a part from reading as nothing or everything: 1 of 1000 gives "under 1%" and 999 of 1000
// gives "99%", not 100%. Precondition: neither number is 0.
std::string percent_text(std::size_t part, std::size_t whole)
{
    const long percent = std::lround(100.0 * double(part) / double(whole));
    if (percent == 0)
        return "under 1%";
    if (percent == 100 && part < whole)
        return "99%";
    return std::to_string(percent) + "%";
}

// Returns: the total transposition, by whole octaves from setup's, nearest to it, that puts the
// notes lowest to highest (before transposition) on the keys first to last; none when no
// octave does.
std::optional<int> fitting_transpose(unsigned lowest, unsigned highest, unsigned first, unsigned last, int transpose)
{
    std::optional<int> best;
    // Stepping by 12 from the remainder keeps the note names: a transposition of 14 leaves 2, so
    // only values such as -10, 2 and 14 are tried. The start may lie below the allowed range,
    // which the next test passes over.
    for (int t = transpose % 12 - 12 * (kg_setup::max_transpose / 12); t <= kg_setup::max_transpose; t += 12) {
        if (t < -kg_setup::max_transpose || int(lowest) + t < int(first) || int(highest) + t > int(last))
            continue;
        // For notes 30 to 60 on keys 36 to 96 with no transposition, 12 and 24 would both fit, and
        // 12 is kept as the nearer.
        if (!best || std::abs(t - transpose) < std::abs(*best - transpose))
            best = t;
    }
    return best;
}

} // namespace

notes_off_keyboard_t notes_off_keyboard(const kg_midi::midi_sequence_t& piece, const kg_setup::setup_t& setup)
{
    std::bitset<128> on_keys; // the MIDI notes that some key plays
    // Keys count from 1. The loop ends early once all 128 notes are covered, as more keys could
    // add none.
    for (unsigned key = 1; key <= setup.keys && on_keys.count() < 128; ++key)
        if (const unsigned note = kg_setup::note_of_key(setup, key); note <= 127)
            on_keys.set(note);
    // Indexed by channel number from 1, so slot 0 stays unused; the low four bits of a status byte
    // count from 0, hence the + 1 below.
    bool lights[kg_setup::channel_count + 1] = {};
    for (unsigned channel = 1; channel <= kg_setup::channel_count; ++channel)
        lights[channel] = channel_lights(setup, channel);

    notes_off_keyboard_t result;
    for (const kg_midi::timed_midi_t& m : piece.messages) {
        if (!is_note_on(m) || !lights[(m.bytes[0] & 0x0F) + 1u])
            continue;
        ++result.notes;
        result.lowest = std::min<unsigned>(result.lowest, m.bytes[1]);
        result.highest = std::max<unsigned>(result.highest, m.bytes[1]);
        // The range above is kept untransposed, but the key test needs the transposed note. It may
        // leave 0 to 127, and bitset::test throws there, so the bounds are checked first.
        const int note = int(m.bytes[1]) + setup.transpose;
        if (note < 0 || note > 127 || !on_keys.test(std::size_t(note)))
            ++result.off;
    }
    return result;
}

std::string notes_off_keyboard_warning(const std::string& title, const kg_midi::midi_sequence_t& piece,
                                       const kg_setup::setup_t& setup)
{
    const notes_off_keyboard_t count = notes_off_keyboard(piece, setup);
    // Also covers a piece with no counted notes, so percent_text below never divides by 0.
    if (count.off == 0)
        return {};
    using kg_frames::note_name;
    const unsigned first = setup.lowest_note, last = setup.lowest_note + setup.keys - 1;
    std::string text = count.off == count.notes
                           ? "no note of " + title + " falls on the keyboard"
                           : std::to_string(count.off) + " of " + std::to_string(count.notes) + " notes of " + title +
                                 " (" + percent_text(count.off, count.notes) + ") fall off the keyboard";
    text += ": its notes go from " + note_name(count.lowest) + " to " + note_name(count.highest) +
            (setup.transpose ? " (before --transpose)" : "") + ", the keys from " + note_name(first) + " to " +
            (last <= 127 ? note_name(last) : std::string("past G9"));
    // The sums below take the keys as one unbroken run from first to last, which does not hold
    // when key_notes sets them, so only the option names are given.
    if (!setup.key_notes.empty())
        return text + "; --lowest, --keys or --transpose move them";

    // The last key is capped at 127, the highest MIDI note.
    const std::optional<int> transpose =
        fitting_transpose(count.lowest, count.highest, first, std::min(last, 127u), setup.transpose);
    // The lowest note that the keys would start from to hold the notes as transposed: a C when
    // one does.
    const int low = int(count.lowest) + setup.transpose, high = int(count.highest) + setup.transpose;
    std::optional<int> lowest;
    if (low >= 0 && high <= 127 && high - low < int(setup.keys)) {
        // With 49 keys and notes 45 to 84, c is 36 and the keys reach 84, so the C is taken. Were
        // the highest note 85, they would fall one short and start from 45 instead.
        const int c = low - low % 12;
        lowest = c + int(setup.keys) - 1 >= high ? c : low;
    }
    std::vector<std::string> moves;
    if (transpose)
        moves.push_back("--transpose " + std::string(*transpose > 0 ? "+" : "") + std::to_string(*transpose));
    if (lowest)
        moves.push_back("--lowest " + note_name(unsigned(*lowest)));
    if (moves.empty())
        return text + "; they span more than the " + std::to_string(setup.keys) + " keys (--keys)";
    return text + "; " + moves[0] + (moves.size() > 1 ? " or " + moves[1] : "") + " moves them onto it";
}

} // namespace kg_run

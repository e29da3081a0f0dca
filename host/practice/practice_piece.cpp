/*
 * Turns a MIDI sequence and its hand map into the lists a practice reads. make_steps runs once for
 * each choice of hands, because which notes count decides where steps begin; the cues are copied
 * once for all choices. Messages and roles are matched by index throughout.
 */
#include "host/practice/practice_piece.h"

#include <algorithm>
#include <stdexcept>

namespace kg_practice {
namespace {

// Effects: groups the note ons of the hands in practised into steps of list.
void make_steps(step_list_t& list, const kg_midi::midi_sequence_t& piece, const hand_map_t& hands,
                hands_t practised, std::uint64_t window_us)
{
    step_t* open = nullptr;
    for (std::size_t i = 0; i < piece.messages.size(); ++i) {
        const kg_midi::timed_midi_t& m = piece.messages[i];
        const role_t role = hands.roles[i];
        if (role == role_t::other || !has(practised, hand_t(role)))
            continue;
        // The mask drops the channel, and a note on with velocity 0 is a note off in MIDI.
        if ((m.bytes[0] & 0xF0) != 0x90 || m.size < 3 || m.bytes[2] == 0)
            continue;
        // Measured from the step's first note: with a 30 ms window, notes at 0, 20 and 40 ms make
        // two steps.
        if (!open || m.time_us > open->time_us + window_us) {
            list.steps.push_back({m.time_us, std::uint32_t(list.notes.size()), 0});
            // Taken afresh after each push_back, which may move the steps.
            open = &list.steps.back();
        }
        // The open step is the last, so its notes run to the list's end and inserting never shifts
        // an earlier step's.
        const auto begin = list.notes.begin() + std::ptrdiff_t(open->first);
        const auto at = std::lower_bound(begin, list.notes.end(), m.bytes[1],
                                         [](const step_note_t& n, std::uint8_t note) { return n.note < note; });
        if (at != list.notes.end() && at->note == m.bytes[1])
            continue;
        list.notes.insert(at, {m.bytes[1], hand_t(role)});
        ++open->count;
    }
}

} // namespace

std::size_t practice_piece_t::most_step_notes() const
{
    std::size_t most = 0;
    for (const step_list_t& list : steps)
        most = std::max(most, list.notes.size());
    return most;
}

practice_piece_t prepare_piece(const kg_midi::midi_sequence_t& piece, const hand_map_t& hands, std::uint64_t window_us)
{
    if (hands.roles.size() != piece.messages.size())
        throw std::invalid_argument("the hands were found for another piece");
    practice_piece_t out;
    out.duration_us = piece.duration_us;
    out.bars = kg_midi::count_bars(piece);
    // The slot is the value less one, as in steps_of.
    for (const hands_t h : {hands_t::right, hands_t::left, hands_t::both})
        make_steps(out.steps[unsigned(h) - 1], piece, hands, h, window_us);
    out.cues.reserve(piece.messages.size());
    for (std::size_t i = 0; i < piece.messages.size(); ++i) {
        const kg_midi::timed_midi_t& m = piece.messages[i];
        cue_t cue;
        cue.time_us = m.time_us;
        std::copy(m.bytes, m.bytes + 3, cue.bytes);
        cue.size = m.size;
        cue.role = hands.roles[i];
        out.cues.push_back(cue);
    }
    return out;
}

} // namespace kg_practice

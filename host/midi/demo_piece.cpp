#include "host/midi/demo_piece.h"

#include <algorithm>
#include <bit>

namespace kg_midi {
namespace {

constexpr uint64_t beat_us = 500000; // 120 beats a minute
constexpr uint64_t beats_per_bar = 4;
// Each note ends this much before its written end, so a repeated note visibly goes off and on.
constexpr uint64_t release_gap_us = 30000;

constexpr uint8_t melody_channel = 0, bass_channel = 1, chord_channel = 2;

// A note written in eighth notes from the start of the piece.
struct written_note_t {
    unsigned start_eighth;
    unsigned length_eighths;
    uint8_t note;
};

// The melody, bar by bar, as (length in eighths, note) pairs filling each bar of 8 eighths.
// Notes: D5 74, E5 76, G5 79, A5 81, C6 84, D6 86, E6 88.
struct step_t {
    unsigned eighths;
    uint8_t note;
};
const std::vector<std::vector<step_t>> melody_bars = {
    {{2, 76}, {2, 79}, {1, 81}, {1, 79}, {2, 76}},  // C
    {{4, 84}, {2, 81}, {2, 79}},                    // Am
    {{2, 81}, {2, 84}, {1, 86}, {1, 84}, {2, 81}},  // F
    {{6, 79}, {2, 74}},                             // G
    {{1, 79}, {1, 81}, {2, 84}, {2, 88}, {2, 86}},  // C
    {{2, 84}, {2, 81}, {4, 76}},                    // Am
    {{1, 81}, {1, 79}, {2, 81}, {4, 84}},           // F
    {{2, 86}, {1, 84}, {1, 81}, {4, 79}},           // G
    {{2, 88}, {2, 86}, {2, 84}, {2, 81}},           // C
    {{4, 84}, {2, 76}, {2, 79}},                    // Am
    {{2, 81}, {1, 79}, {1, 81}, {2, 84}, {2, 86}},  // F
    {{4, 86}, {1, 88}, {1, 86}, {2, 84}},           // G
    {{8, 84}},                                      // C, closing
};

// Bass roots and chords of the progression, one per bar.
struct harmony_t {
    uint8_t bass_root;
    uint8_t chord[3];
};
constexpr harmony_t C{36, {55, 60, 64}}, Am{33, {57, 60, 64}}, F{29, {57, 60, 65}},
    G{31, {55, 59, 62}};
const std::vector<harmony_t> harmony = {C, Am, F, G, C, Am, F, G, C, Am, F, G, C};

class piece_builder_t {
public:
    void note(uint8_t channel, const written_note_t& n, uint8_t velocity)
    {
        const uint64_t on = n.start_eighth * beat_us / 2;
        const uint64_t off = (n.start_eighth + n.length_eighths) * beat_us / 2 - release_gap_us;
        events_.push_back({on, true, {uint8_t(0x90 | channel), n.note, velocity}});
        events_.push_back({off, false, {uint8_t(0x80 | channel), n.note, 0}});
    }

    // Sorted by time; at equal times note offs come first, so a note that ends as another
    // starts never switches the new one off.
    std::vector<timed_midi_t> messages()
    {
        std::stable_sort(events_.begin(), events_.end(), [](const event_t& a, const event_t& b) {
            return a.time_us != b.time_us ? a.time_us < b.time_us : a.is_on < b.is_on;
        });
        std::vector<timed_midi_t> out;
        out.reserve(events_.size());
        for (const event_t& e : events_)
            out.push_back({e.time_us, {e.bytes[0], e.bytes[1], e.bytes[2]}, 3});
        return out;
    }

private:
    struct event_t {
        uint64_t time_us;
        bool is_on;
        uint8_t bytes[3];
    };
    std::vector<event_t> events_;
};

} // namespace

demo_piece_t make_demo_piece()
{
    piece_builder_t builder;
    const unsigned eighths_per_bar = 2 * beats_per_bar;
    const unsigned last_bar = unsigned(harmony.size()) - 1;
    for (unsigned bar = 0; bar < harmony.size(); ++bar) {
        const unsigned bar_start = bar * eighths_per_bar;

        unsigned at = bar_start;
        for (const step_t& s : melody_bars[bar]) {
            builder.note(melody_channel, {at, s.eighths, s.note}, 100);
            at += s.eighths;
        }

        const harmony_t& h = harmony[bar];
        if (bar == last_bar) {
            builder.note(bass_channel, {bar_start, eighths_per_bar, h.bass_root}, 90);
            for (uint8_t n : h.chord)
                builder.note(chord_channel, {bar_start, eighths_per_bar, n}, 70);
            continue;
        }
        // Bass: root, fifth, octave, fifth in quarter notes. Chords: two half notes.
        const uint8_t bass[4] = {h.bass_root, uint8_t(h.bass_root + 7), uint8_t(h.bass_root + 12),
                                 uint8_t(h.bass_root + 7)};
        for (unsigned beat = 0; beat < beats_per_bar; ++beat)
            builder.note(bass_channel, {bar_start + 2 * beat, 2, bass[beat]}, 90);
        for (unsigned half = 0; half < 2; ++half)
            for (uint8_t n : h.chord)
                builder.note(chord_channel, {bar_start + 4 * half, 4, n}, 70);
    }

    demo_piece_t piece;
    piece.sequence.messages = builder.messages();
    piece.sequence.duration_us = harmony.size() * beats_per_bar * beat_us;
    uint16_t channels_used = 0;
    for (const timed_midi_t& m : piece.sequence.messages)
        channels_used = uint16_t(channels_used | 1u << (m.bytes[0] & 0x0F));
    piece.sequence.channel_count = unsigned(std::popcount(channels_used));
    // C major pentatonic from C5 to C7: C, D, E, G, A.
    for (uint8_t note = 72; note <= 96; ++note)
        if (const unsigned pc = note % 12; pc == 0 || pc == 2 || pc == 4 || pc == 7 || pc == 9)
            piece.scale.push_back({note, demo_scale_colour});
    return piece;
}

} // namespace kg_midi

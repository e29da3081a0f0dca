#include "host/validate/vld_model.h"

#include <algorithm>
#include <optional>

namespace kg_validate {
namespace {

// The colour codes a known state uses besides 0; two lie above what a cell holds.
constexpr std::uint32_t palette[] = {1, 2, 3, 4, 7, 42, 255, 300, 70000};

std::uint32_t pick(std::mt19937_64& rng, unsigned percent_lit)
{
    if (rng() % 100 >= percent_lit)
        return 0;
    return palette[rng() % std::size(palette)];
}

// Returns: the note that note n becomes at transposition t, or nothing when it falls outside 0
// to 127 (it then lands on note 0, which no key of a known state has).
std::optional<std::uint32_t> transposed(std::uint32_t n, std::int32_t t)
{
    const std::int64_t sum = std::int64_t(n) + t;
    if (sum < 0 || sum > 127)
        return std::nullopt;
    return std::uint32_t(sum);
}

} // namespace

std::vector<std::uint8_t> expected_matrix(const known_state_t& s, bool after_chord)
{
    struct source_t {
        std::uint32_t prio;
        int order; // the tie order: MIDI, direct notes, direct keys
    };
    std::vector<source_t> order;
    for (source_t src : {source_t{s.midi_prio, 0}, source_t{s.direct_notes_prio, 1}, source_t{s.direct_keys_prio, 2}})
        if (src.prio < 4)
            order.push_back({std::max<std::uint32_t>(src.prio, 1), src.order});
    std::stable_sort(order.begin(), order.end(), [](const source_t& a, const source_t& b) { return a.prio < b.prio; });

    std::vector<std::uint8_t> cells(s.keys, 0);
    for (std::uint32_t k = 1; k <= s.keys; ++k) {
        const std::uint32_t note = s.key_note[k - 1];
        std::uint32_t colours[3] = {0, 0, s.key_colour[k - 1]};
        if (after_chord)
            for (const known_state_t::chord_note_t& c : s.chord)
                if (transposed(c.number + 1u, s.transpose) == note)
                    colours[0] = s.channel_colour[c.channel + 1u];
        for (std::uint32_t n = 0; n < s.note_colour.size(); ++n)
            if (transposed(n, s.transpose) == note)
                colours[1] = s.note_colour[n];
        for (const source_t& src : order) {
            const std::uint32_t c = colours[src.order];
            if (c == 0)
                continue;
            const known_state_t::enables_t& e = s.enables.at(c);
            const bool enabled = src.order == 0 ? e.midi : src.order == 1 ? e.direct_notes : e.direct_keys;
            if (enabled) {
                cells[k - 1] = std::uint8_t(std::min<std::uint32_t>(c, 255));
                break;
            }
        }
    }
    return cells;
}

known_state_t make_known_state(std::uint32_t keys, std::mt19937_64& rng)
{
    for (;;) {
        known_state_t s;
        s.keys = keys;
        s.transpose = -std::int32_t(rng() % 13);
        s.midi_prio = std::uint32_t(rng() % 4);
        s.direct_notes_prio = std::uint32_t(rng() % 6);
        s.direct_keys_prio = std::uint32_t(rng() % 6);
        for (std::uint32_t k = 0; k < keys; ++k) {
            s.key_note.push_back(std::uint32_t(1 + rng() % 127));
            s.key_colour.push_back(pick(rng, 40));
        }
        for (std::uint32_t& c : s.note_colour)
            c = pick(rng, 30);
        for (std::uint32_t ch = 1; ch <= 16; ++ch)
            s.channel_colour[ch] = pick(rng, 90);
        for (std::uint32_t c : palette)
            s.enables[c] = {rng() % 4 != 0, rng() % 4 != 0, rng() % 4 != 0};

        // A chord of up to four notes that light keys; keep the state once one changes the matrix.
        const std::vector<std::uint8_t> before = expected_matrix(s, false);
        for (int attempt = 0; attempt < 16; ++attempt) {
            s.chord.clear();
            const unsigned size = 1 + unsigned(rng() % 4);
            for (unsigned i = 0; i < size; ++i) {
                const std::uint32_t number = s.key_note[rng() % keys] - 1 - s.transpose;
                if (number > 127)
                    continue;
                s.chord.push_back({std::uint8_t(rng() % 16), std::uint8_t(number)});
            }
            if (!s.chord.empty() && expected_matrix(s, true) != before)
                return s;
        }
    }
}

} // namespace kg_validate

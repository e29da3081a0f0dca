// Bars and beats of a piece, counted from its time signatures and tempo map, for passages of a
// practice (--bars) and the bar and beat lines of the piano roll.
//
// The first bar starts at the piece's start; a bar lasts numerator beats of a 1/denominator
// note of the time signature in force (4/4 before the first and without any), each beat as
// long as the tempo map makes it (120 beats a minute before the first tempo and without any: a
// file in SMPTE time or of format 2 is counted so). A time signature starts a new bar where it
// stands, even inside a bar. Bars and beats are counted up to the piece's end, at most
// max_bars bars (the last one then runs to the end) and max_beats beats.
//
// Set-up code, [any thread]: pure functions that allocate and throw.
#pragma once

#include "host/midi/midi_sequence.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kg_midi {

// The most bars and beats counted: hours of music in any time signature a person plays.
inline constexpr std::size_t max_bars = 65536;
inline constexpr std::size_t max_beats = 1u << 20;

struct bar_map_t {
    std::vector<std::uint64_t> bars;  // bar b (from 1) starts at bars[b - 1]; bars[0] is 0
    std::vector<std::uint64_t> beats; // every beat's start, the bars' first beats included
    std::uint64_t end_us = 0;         // the piece's end

    std::size_t count() const noexcept { return bars.size(); }
    // Returns: the start of bar (from 1), or end_us for the bar after the last.
    std::uint64_t start_of(std::size_t bar) const noexcept { return bar <= bars.size() ? bars[bar - 1] : end_us; }
    // Returns: the bar (from 1) that time falls in. [any thread]; no allocation.
    std::size_t bar_at(std::uint64_t time_us) const noexcept;
};

// Returns: the bars and beats of piece.
bar_map_t count_bars(const midi_sequence_t& piece);

} // namespace kg_midi

// Passages of bars, as `keyglow-host practice --bars A-B` names them, of a piece whose bars
// kg_midi::count_bars counts (bar_map.h).
//
// Set-up code, [any thread]: pure functions that allocate and throw.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kg_practice {

// A passage: bars first to last, from 1, inclusive.
struct bar_range_t {
    std::size_t first = 1, last = 1;
    friend bool operator==(const bar_range_t&, const bar_range_t&) = default;
};

// Returns: the bars that text names, "A-B" or "A", in a piece of bar_count bars. Throws
// std::invalid_argument with the reason ("must be A-B, bars from 1 to 32, A at most B, not 'x'").
bar_range_t parse_bar_range(const std::string& text, std::size_t bar_count);

} // namespace kg_practice

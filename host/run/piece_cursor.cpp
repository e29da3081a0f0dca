/*
 * Finds the next message after a jump and works out when the following tick is due. seek sets
 * at_us_ and next_ together, so that playing resumes from the new position.
 */
#include "host/run/piece_cursor.h"

#include <algorithm>

namespace kg_run {

void piece_cursor_t::seek(std::uint64_t to_us) noexcept
{
    to_us = std::min(to_us, piece_.duration_us);
    at_us_ = double(to_us);
    const auto& messages = piece_.messages;
    // The binary search relies on messages sorted by time; of several at to_us it finds the first.
    next_ = std::size_t(std::lower_bound(messages.begin(), messages.end(), to_us,
                                         [](const kg_midi::timed_midi_t& m, std::uint64_t t) { return m.time_us < t; }) -
                        messages.begin());
}

std::uint64_t piece_cursor_t::position_us() const noexcept
{
    return std::min(std::uint64_t(at_us_), piece_.duration_us);
}

bool piece_cursor_t::more() const noexcept
{
    return next_ < piece_.messages.size() || at_us_ < double(piece_.duration_us);
}

std::uint64_t piece_cursor_t::next_tick(std::uint64_t now, double rate) const noexcept
{
    if (!more())
        return UINT64_MAX;
    const double until = next_ < piece_.messages.size() ? double(piece_.messages[next_].time_us)
                                                        : double(piece_.duration_us);
    // The + 1 makes up for the fraction cut off: 10 us at rate 3 gives 4 ticks of a microsecond,
    // reaching 12. An overdue message counts as 0 away and gives now + 1.
    return now + std::max<std::uint64_t>(1, std::uint64_t(std::max(until - at_us_, 0.0) / rate) + 1);
}

} // namespace kg_run

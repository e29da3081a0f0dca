/*
 * Lays out bar and beat start times by working in quarter notes, where a bar keeps one length even
 * if the tempo changes inside it. The tempo changes first become a piecewise linear clock that
 * converts both ways between microseconds and quarters. Time signatures are placed on that quarter
 * scale, bars and beats are stepped along it, and each position is turned back into microseconds.
 * Both the clock and the bar lookup use binary search, so their lists must stay in ascending
 * order.
 */
#include "host/midi/bar_map.h"

#include <algorithm>
#include <cmath>

namespace kg_midi {
namespace {

constexpr double default_us_per_quarter = 500000;

// The tempo map as a function of time: the quarter notes from the start to a time, and back.
class quarter_clock_t {
public:
    explicit quarter_clock_t(const std::vector<tempo_change_t>& tempos)
    {
        // Each stretch starts at a time and a quarter count, with its tempo.
        stretches_.push_back({0, 0, default_us_per_quarter});
        for (const tempo_change_t& t : tempos) {
            const stretch_t& last = stretches_.back();
            const double at = double(t.time_us);
            // Quarters add up at the tempo in force until now: from 0 at 500000 us a quarter, a
            // change at 2000000 us lands on quarter 4.
            const double q = last.quarters + (at - last.time_us) / last.us_per_quarter;
            // A change at the same time replaces the tempo, so no stretch has zero length and a
            // tempo at 0 overrides the default.
            if (at == last.time_us)
                stretches_.back().us_per_quarter = t.us_per_quarter;
            else
                stretches_.push_back({at, q, double(t.us_per_quarter)});
        }
    }

    double quarters_at(double time_us) const
    {
        // The first stretch starts at 0, so stepping back one is valid for any time from 0 on; a
        // time on a boundary takes the later stretch.
        const stretch_t& s = *(std::upper_bound(stretches_.begin(), stretches_.end(), time_us,
                                                [](double t, const stretch_t& x) { return t < x.time_us; }) -
                               1);
        return s.quarters + (time_us - s.time_us) / s.us_per_quarter;
    }

    double time_at(double quarters) const
    {
        const stretch_t& s = *(std::upper_bound(stretches_.begin(), stretches_.end(), quarters,
                                                [](double q, const stretch_t& x) { return q < x.quarters; }) -
                               1);
        return s.time_us + (quarters - s.quarters) * s.us_per_quarter;
    }

private:
    struct stretch_t {
        double time_us, quarters, us_per_quarter;
    };
    std::vector<stretch_t> stretches_;
};

std::uint64_t rounded(double us) { return us <= 0 ? 0 : std::uint64_t(std::llround(us)); }

} // namespace

std::size_t bar_map_t::bar_at(std::uint64_t time_us) const noexcept
{
    const auto it = std::upper_bound(bars.begin(), bars.end(), time_us);
    // The number of bars starting at or before the time is already the bar's number from 1; the
    // floor of 1 covers an empty map.
    return std::size_t(std::max<std::ptrdiff_t>(1, it - bars.begin()));
}

bar_map_t count_bars(const midi_sequence_t& piece)
{
    bar_map_t map;
    map.end_us = piece.duration_us;
    const quarter_clock_t clock(piece.tempo_changes);
    const double end_quarters = clock.quarters_at(double(piece.duration_us));

    // The time signatures as quarter counts where they start; 4/4 from the start.
    struct meter_t {
        double quarters;
        double bar, beat; // in quarters
    };
    std::vector<meter_t> meters{{0, 4, 1}};
    for (const time_signature_t& ts : piece.time_signatures) {
        // For 6/8 a beat is 0.5 quarters and a bar 3.
        const double beat = 4.0 / ts.denominator;
        const meter_t m{clock.quarters_at(double(ts.time_us)), ts.numerator * beat, beat};
        if (m.quarters <= meters.back().quarters + 1e-9)
            meters.back() = {meters.back().quarters, m.bar, m.beat};
        else
            meters.push_back(m);
    }

    for (std::size_t i = 0; i < meters.size() && map.bars.size() < max_bars; ++i) {
        const meter_t& m = meters[i];
        const double until = i + 1 < meters.size() ? meters[i + 1].quarters : end_quarters;
        // The tolerance keeps floating-point error from adding a sliver of a bar just before the
        // boundary.
        for (double bar = m.quarters; bar < until - 1e-9 && map.bars.size() < max_bars; bar += m.bar) {
            const std::uint64_t start = rounded(clock.time_at(bar));
            if (start >= piece.duration_us && !map.bars.empty())
                break;
            map.bars.push_back(start);
            // A bar cut short by the next signature gets only the beats that start before it: 4/4
            // cut after 3 quarters has three.
            for (double beat = bar; beat < std::min(bar + m.bar, until) - 1e-9 && map.beats.size() < max_beats;
                 beat += m.beat)
                map.beats.push_back(rounded(clock.time_at(beat)));
        }
    }
    // A piece of zero duration enters no bar above, yet still gets bar 1 and one beat at 0.
    if (map.bars.empty())
        map.bars.push_back(0);
    if (map.beats.empty())
        map.beats.push_back(0);
    return map;
}

} // namespace kg_midi

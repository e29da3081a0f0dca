// Bars and beats counted from a piece's time signatures and tempo map, worked out by hand.
#include "host/midi/bar_map.h"
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kg_midi {
namespace {

struct bars_case_t {
    const char* name;
    midi_track_t conductor;
    std::uint32_t end_tick; // of the note track, a note at tick 0 to there; 480 ticks a quarter
    std::vector<std::uint64_t> bars, beats;
    std::uint64_t end_us;

    friend void PrintTo(const bars_case_t& c, std::ostream* os) { *os << c.name; }
};

class bars_counted : public ::testing::TestWithParam<bars_case_t> {};

TEST_P(bars_counted, from_the_time_signatures_and_tempo_map)
{
    const bars_case_t& c = GetParam();
    const midi_track_t notes{{{0, {0x90, 60, 100}}, {c.end_tick, {0x80, 60, 0}}}};
    const std::vector<std::uint8_t> bytes = write_midi_bytes({c.conductor, notes}, {1, 480, false});
    const bar_map_t map = count_bars(load_midi_bytes(bytes.data(), bytes.size()));
    EXPECT_EQ(map.bars, c.bars);
    EXPECT_EQ(map.beats, c.beats);
    EXPECT_EQ(map.end_us, c.end_us);
}

INSTANTIATE_TEST_SUITE_P(
    pieces, bars_counted,
    ::testing::Values(
        // Neither a tempo nor a time signature: 4/4 at 120 beats a minute, two bars and a half.
        bars_case_t{"none_given_is_4_4_at_120",
                    {},
                    4800,
                    {0, 2000000, 4000000},
                    {0, 500000, 1000000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000, 4500000},
                    5000000},
        // 3/4 at 0.5 s a quarter, 0.25 s from the third quarter; 6/8 from the fourth quarter
        // (1.25 s), its beats eighths.
        bars_case_t{"three_four_then_six_eight_with_a_faster_tempo",
                    {{tempo_event(0, 500000), time_signature_event(0, 3, 2), tempo_event(960, 250000),
                      time_signature_event(1440, 6, 3)}},
                    2880,
                    {0, 1250000},
                    {0, 500000, 1000000, 1250000, 1375000, 1500000, 1625000, 1750000, 1875000},
                    2000000},
        // A time signature inside a bar of 4/4 starts a bar of 2/4 where it stands.
        bars_case_t{"a_time_signature_inside_a_bar_starts_a_new_bar",
                    {{tempo_event(0, 500000), time_signature_event(0, 4, 2), time_signature_event(960, 2, 2)}},
                    2880,
                    {0, 1000000, 2000000},
                    {0, 500000, 1000000, 1500000, 2000000, 2500000},
                    3000000}),
    [](const ::testing::TestParamInfo<bars_case_t>& info) { return std::string(info.param.name); });

TEST(bar_map, tells_the_bar_a_time_falls_in)
{
    bar_map_t map;
    map.bars = {0, 2000, 4000};
    map.end_us = 5000;
    EXPECT_EQ(map.bar_at(0), 1u);
    EXPECT_EQ(map.bar_at(1999), 1u);
    EXPECT_EQ(map.bar_at(2000), 2u);
    EXPECT_EQ(map.bar_at(9000), 3u);
    EXPECT_EQ(map.start_of(3), 4000u);
    EXPECT_EQ(map.start_of(4), 5000u) << "the bar after the last starts at the end";
}

} // namespace
} // namespace kg_midi

// Bars and beats counted from a piece's time signatures and tempo map, worked out by hand; and
// the passages that --bars takes.
#include "host/practice/bars.h"
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kg_practice {
namespace {

using kg_midi::midi_track_t;
using kg_midi::tempo_event;
using kg_midi::track_event_t;

track_event_t meter(std::uint32_t tick, std::uint8_t numerator, std::uint8_t denominator_power)
{
    return {tick, {0xFF, 0x58, numerator, denominator_power, 24, 8}};
}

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
    const std::vector<std::uint8_t> bytes = kg_midi::write_midi_bytes({c.conductor, notes}, {1, 480, false});
    const bar_map_t map = count_bars(kg_midi::load_midi_bytes(bytes.data(), bytes.size()));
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
                    {{tempo_event(0, 500000), meter(0, 3, 2), tempo_event(960, 250000), meter(1440, 6, 3)}},
                    2880,
                    {0, 1250000},
                    {0, 500000, 1000000, 1250000, 1375000, 1500000, 1625000, 1750000, 1875000},
                    2000000},
        // A time signature inside a bar of 4/4 starts a bar of 2/4 where it stands.
        bars_case_t{"a_time_signature_inside_a_bar_starts_a_new_bar",
                    {{tempo_event(0, 500000), meter(0, 4, 2), meter(960, 2, 2)}},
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

TEST(parse_bar_range, takes_a_to_b_or_one_bar_within_the_piece)
{
    const struct {
        const char* text;
        std::optional<bar_range_t> range;
    } cases[] = {
        {"2-5", bar_range_t{2, 5}}, {"3", bar_range_t{3, 3}}, {"1-8", bar_range_t{1, 8}}, {"0-2", std::nullopt},
        {"5-2", std::nullopt},      {"1-9", std::nullopt},    {"a-b", std::nullopt},    {"", std::nullopt},
        {"2-", std::nullopt},       {"-3", std::nullopt},     {"2-3-4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const bar_range_t range = parse_bar_range(c.text, 8);
            ASSERT_TRUE(c.range.has_value()) << "parsed";
            EXPECT_EQ(range, *c.range);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.range.has_value());
            EXPECT_EQ(std::string(e.what()), "must be A-B or A, bars from 1 to 8, A at most B, not '" +
                                                 std::string(c.text) + "'");
        }
    }
}

} // namespace
} // namespace kg_practice

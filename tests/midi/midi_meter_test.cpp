// The MIDI file loader keeps, besides the messages, the track each message comes from, and the
// file's tempo map and time signatures timed as the messages are: what a practice needs to find
// a piece's hands and count its bars. Files come from the MIDI writer, and a file in SMPTE time
// (which the writer does not make) is written byte by byte.
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace kg_midi {

void PrintTo(const tempo_change_t& t, std::ostream* os) { *os << t.time_us << "us:" << t.us_per_quarter; }
void PrintTo(const time_signature_t& t, std::ostream* os)
{
    *os << t.time_us << "us:" << int(t.numerator) << "/" << int(t.denominator);
}

namespace {

struct meter_case_t {
    const char* name;
    std::vector<midi_track_t> tracks;
    midi_writer_options_t options;
    std::vector<uint16_t> message_tracks;
    std::vector<tempo_change_t> tempo_changes;
    std::vector<time_signature_t> time_signatures;

    friend void PrintTo(const meter_case_t& c, std::ostream* os) { *os << c.name; }
};

class midi_file_meter : public ::testing::TestWithParam<meter_case_t> {};

TEST_P(midi_file_meter, keeps_each_messages_track_and_the_timed_meter)
{
    const meter_case_t& c = GetParam();
    const std::vector<uint8_t> bytes = write_midi_bytes(c.tracks, c.options);
    const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size(), c.name);
    EXPECT_EQ(seq.message_tracks, c.message_tracks);
    EXPECT_EQ(seq.tempo_changes, c.tempo_changes);
    EXPECT_EQ(seq.time_signatures, c.time_signatures);
}

INSTANTIATE_TEST_SUITE_P(
    files, midi_file_meter,
    ::testing::Values(
        // The tracks' messages interleave by time; equal times keep track order. 3/4 from the
        // start, 6/8 from tick 1440 (three bars of 3/4), timed by the tempo map: 0.5 s a quarter,
        // then 0.25 s from tick 960. A time signature of 0 beats means nothing and is left out.
        meter_case_t{"two_hands_and_a_conductor",
                     {{{tempo_event(0, 500000), time_signature_event(0, 3, 2), tempo_event(960, 250000),
                        time_signature_event(1440, 6, 3), time_signature_event(1920, 0, 2)}},
                      {{{0, {0x90, 72, 100}}, {480, {0x80, 72, 0}}, {960, {0x90, 74, 100}}}},
                      {{{0, {0x90, 48, 100}}, {240, {0x80, 48, 0}}, {960, {0x90, 50, 100}}}}},
                     {1, 480, false},
                     {1, 2, 2, 1, 1, 2},
                     {{0, 500000}, {1000000, 250000}},
                     {{0, 3, 4}, {1250000, 6, 8}}},
        // One track (format 0): every message is track 0.
        meter_case_t{"format_0",
                     {{{time_signature_event(0, 2, 1), {0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}}},
                     {0, 480, false},
                     {0, 0},
                     {},
                     {{0, 2, 2}}},
        // Format 2: each sequence keeps its own tempo, so there is no meter of the whole.
        meter_case_t{"format_2",
                     {{{time_signature_event(0, 3, 2), {0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}},
                      {{{0, {0x91, 62, 100}}}}},
                     {2, 480, false},
                     {0, 0, 1},
                     {},
                     {}}),
    [](const ::testing::TestParamInfo<meter_case_t>& info) { return std::string(info.param.name); });

// SMPTE time (25 frames of 40 ticks) has no beats: its tempo and time signature give no meter.
TEST(midi_file, in_smpte_time_has_no_meter)
{
    const std::vector<uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 0x28,                    // format 0, 25 x 40
        'M', 'T', 'r', 'k', 0, 0, 0, 23,                                            // 23 bytes of events
        0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,                                   // tempo
        0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8,                                        // 3/4
        0x00, 0x90, 60, 100,                                                        // a note
        0x00, 0xFF, 0x2F, 0x00,                                                     // end of track
    };
    const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(seq.warnings, std::vector<std::string>{});
    EXPECT_EQ(seq.message_tracks, std::vector<uint16_t>{0});
    EXPECT_EQ(seq.tempo_changes, std::vector<tempo_change_t>{});
    EXPECT_EQ(seq.time_signatures, std::vector<time_signature_t>{});
}

} // namespace
} // namespace kg_midi

// The MIDI file writer produces the exact bytes of the Standard MIDI File format.
#include "host/midi/midi_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kg_midi {
namespace {

using bytes_t = std::vector<uint8_t>;

// Builds the 14 bytes of an expected header chunk: the tag, a length of 6, then three 16-bit
// numbers, high byte first. 480 ticks a quarter, for example, become 0x01, 0xE0.
bytes_t header(uint16_t format, uint16_t tracks, uint16_t tpq)
{
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format),
            uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(tpq >> 8), uint8_t(tpq)};
}

// Wraps a body in an 8-byte chunk head. The length counts the body alone and fills only the low
// two of its four bytes, so a body must stay under 65536 bytes. It has to bring its own end of
// track event, as none is added here.
bytes_t track_chunk(const bytes_t& body)
{
    bytes_t out{'M', 'T', 'r', 'k', 0, 0, uint8_t(body.size() >> 8), uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The first argument is a copy, so calls can be nested to join a header with several tracks.
bytes_t cat(bytes_t a, const bytes_t& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(midi_writer, writes_header_tempo_notes_and_end_of_track)
{
    const std::vector<midi_track_t> tracks{
        {{tempo_event(0, 500000), {0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}}};
    // 500000 is 0x07A120 in the three tempo bytes, and the gap of 96 ticks is the single byte
    // 0x60. With no end tick given, the end of track follows the last event at delta 0.
    const bytes_t expected = cat(header(1, 1, 96), track_chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                                                0x00, 0x90, 0x3C, 0x64,
                                                                0x60, 0x80, 0x3C, 0x00,
                                                                0x00, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(write_midi_bytes(tracks, {1, 96, false}), expected);
}

TEST(midi_writer, writes_every_track_in_order_with_its_own_end_tick)
{
    // The first track ends at tick 200, so its end of track is 200 ticks after the event: 1 x 128
    // + 72, written 0x81, 0x48. The second asks for an end at 0, before its event at tick 3, and
    // gets delta 0.
    const std::vector<midi_track_t> tracks{{{{0, {0xC1, 5}}}, 200}, {{{3, {0xD2, 9}}}, 0}};
    const bytes_t expected = cat(cat(header(2, 2, 480), track_chunk({0x00, 0xC1, 0x05, 0x81, 0x48, 0xFF, 0x2F, 0x00})),
                                 track_chunk({0x03, 0xD2, 0x09, 0x00, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(write_midi_bytes(tracks, {2, 480, false}), expected);
}

TEST(midi_writer, running_status_drops_repeated_status_until_a_meta_or_sysex_event)
{
    const std::vector<midi_track_t> tracks{{{{0, {0x90, 60, 100}},
                                             {0, {0x90, 62, 100}},
                                             {0, {0xFF, 0x01, 'a'}},
                                             {0, {0x90, 64, 100}},
                                             {0, {0xF0, 0x7E, 0xF7}},
                                             {0, {0x90, 65, 100}},
                                             {10, {0x80, 60, 0}},
                                             {10, {0x80, 62, 0}}}}};
    // The second 0x90 is left out, but the meta and the sysex event each make the next note write
    // it again. At tick 10 the status changes to 0x80, which is written once for two notes. The
    // lengths 0x01 and 0x02 come from the writer, as the events hold none.
    const bytes_t body{0x00, 0x90, 60, 100, 0x00, 62, 100,
                       0x00, 0xFF, 0x01, 0x01, 'a',
                       0x00, 0x90, 64, 100,
                       0x00, 0xF0, 0x02, 0x7E, 0xF7,
                       0x00, 0x90, 65, 100,
                       0x0A, 0x80, 60, 0, 0x00, 62, 0,
                       0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(write_midi_bytes(tracks, {1, 96, true}), cat(header(1, 1, 96), track_chunk(body)));
}

TEST(midi_writer, orders_events_by_tick_keeping_the_order_of_equal_ticks)
{
    // The ticks 20, 10, 10, 0 come out as 0, 10, 10, 20, hence deltas of 0, 10, 0, 10. Note 61
    // must stay ahead of 62, so an unstable sort could fail here.
    const std::vector<midi_track_t> tracks{
        {{{20, {0x80, 61, 0}}, {10, {0x90, 61, 1}}, {10, {0x90, 62, 2}}, {0, {0x90, 63, 3}}}}};
    const bytes_t body{0x00, 0x90, 63, 3, 0x0A, 0x90, 61, 1, 0x00, 0x90, 62, 2,
                       0x0A, 0x80, 61, 0, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(write_midi_bytes(tracks, {1, 96, false}), cat(header(1, 1, 96), track_chunk(body)));
}

// The only event of its track sits at this tick, so the tick is also the delta time to encode.
struct varlen_case_t {
    uint32_t tick;
    bytes_t encoding;

    friend void PrintTo(const varlen_case_t& c, std::ostream* os) { *os << "tick " << c.tick; }
};

class midi_writer_varlen : public ::testing::TestWithParam<varlen_case_t> {};

TEST_P(midi_writer_varlen, encodes_delta_times_in_seven_bit_groups)
{
    const std::vector<midi_track_t> tracks{{{{GetParam().tick, {0xC0, 5}}}}};
    const bytes_t bytes = write_midi_bytes(tracks);
    const bytes_t& enc = GetParam().encoding;
    // The delta starts at byte 22, after 14 bytes of header and 8 of chunk head, and two bytes of
    // program change follow it. The assertion stops the test before the reads below could run past
    // the end.
    ASSERT_GE(bytes.size(), 22 + enc.size() + 2);
    EXPECT_EQ(bytes_t(bytes.begin() + 22, bytes.begin() + 22 + long(enc.size())), enc);
    // Finding the status right after the expected bytes shows that the encoding ends there and is
    // not longer.
    EXPECT_EQ(bytes[22 + enc.size()], 0xC0);
}

// The values sit on both sides of each change in length, up to the largest that four groups of
// seven bits hold. All bytes but the last have bit 7 set: 0x2000 is 64 x 128 + 0, so 0xC0, 0x00.
INSTANTIATE_TEST_SUITE_P(
    boundaries, midi_writer_varlen,
    ::testing::Values(varlen_case_t{0, {0x00}}, varlen_case_t{0x7F, {0x7F}},
                      varlen_case_t{0x80, {0x81, 0x00}}, varlen_case_t{0x2000, {0xC0, 0x00}},
                      varlen_case_t{0x3FFF, {0xFF, 0x7F}}, varlen_case_t{0x4000, {0x81, 0x80, 0x00}},
                      varlen_case_t{0x1FFFFF, {0xFF, 0xFF, 0x7F}},
                      varlen_case_t{0x200000, {0x81, 0x80, 0x80, 0x00}},
                      varlen_case_t{0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}));

TEST(midi_writer, refuses_what_a_file_cannot_hold)
{
    const std::vector<bytes_t> bad_events{
        {},                // empty
        {0x90, 60},        // note on without velocity
        {0xC0, 1, 2},      // program change with two data bytes
        {0x90, 0x80, 1},   // data byte with bit 7 set
        {0xF8},            // real-time status
        {0xF2, 1, 2},      // system common status
        {0xFF},            // meta event without a type
    };
    for (const bytes_t& e : bad_events) {
        // Names the bytes being tried if an expectation fails, since the loop goes on to the next
        // event.
        SCOPED_TRACE(::testing::PrintToString(e));
        EXPECT_THROW(write_midi_bytes({{{{0, e}}}}), std::invalid_argument);
    }
    // One more than the 28 bits that a delta time of four bytes can hold.
    EXPECT_THROW(write_midi_bytes({{{{0x10000000, {0xC0, 1}}}}}), std::invalid_argument);
    // One more than fits in the three bytes of a tempo event.
    EXPECT_THROW(tempo_event(0, 0x1000000), std::invalid_argument);
    EXPECT_THROW(write_midi_bytes({}, {1, 0, false}), std::invalid_argument);
    // Bit 15 of the division marks SMPTE time, so 0x7FFF is the most ticks a quarter can have.
    EXPECT_THROW(write_midi_bytes({}, {1, 0x8000, false}), std::invalid_argument);
}

TEST(midi_writer, names_the_path_it_cannot_write)
{
    const std::filesystem::path path = "/nonexistent-dir-for-kg-play/out.mid";
    try {
        // The event is valid, so that only the missing directory can make the call fail.
        write_midi_file(path, {{{{0, {0xC0, 1}}}}});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace kg_midi

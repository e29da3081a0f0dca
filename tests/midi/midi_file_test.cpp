// The MIDI file loader turns files that the writer makes, and files written byte by byte, into
// the expected timed messages; a damaged file loads what it holds with one warning for its
// defect, and only a file that cannot be read at all is refused, with a message that names it,
// without crashing or printing.
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"
#include "tests/support/scratch_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace kg_midi {

// Feeds MIDI files to the loader and compares the messages, times, names and warnings, or the text
// of the error, with literal expectations. One table of cases goes through write_midi_bytes and
// back through load_midi_bytes; the other tables join raw bytes with header, chunk, mtrk and cat,
// so that a length field can disagree with the data behind it. The expected messages in the tables
// come from msg. The tests that cut a file or replace its bytes share rich_file, whose exact byte
// layout is written into their expectations. The last group puts files into a temporary directory
// to exercise load_midi_file and the paths it refuses.
void PrintTo(const timed_midi_t& m, std::ostream* os)
{
    *os << m.time_us << "us[";
    // The cast to int makes each byte print as a number and not as a character, and std::dec keeps
    // the hexadecimal from leaking into the next time printed. A note on at half a second prints
    // as 500000us[90 3c 64].
    for (int i = 0; i < m.size; ++i)
        *os << (i ? " " : "") << std::hex << int(m.bytes[i]) << std::dec;
    *os << "]";
}

namespace {

using bytes_t = std::vector<uint8_t>;

// The number of bytes in the list becomes the message size, so {0xC5, 7} gives a two-byte message.
// The copy does not check its target, so a list must fit into the bytes array of timed_midi_t.
timed_midi_t msg(uint64_t time_us, std::initializer_list<uint8_t> bytes)
{
    timed_midi_t m;
    m.time_us = time_us;
    m.size = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m.bytes);
    return m;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so every other
// character becomes an underscore: "smpte rate -32" turns into "smpte_rate__32". Two descriptions
// in one table must not become equal this way, because names within a suite have to be unique.
std::string test_name(const char* what)
{
    std::string name = what;
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char may hold.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// ---------------------------------------------------------------------------------------------
// Files from the writer.

struct round_trip_case_t {
    // Serves as the test's name without passing through test_name, so it must already consist of
    // letters, digits and underscores. It is also the file name handed to the loader.
    const char* what;
    // Each track is a list of events at absolute ticks, optionally followed by the tick at which
    // the track ends. Meta and system exclusive events are given without their length, which the
    // writer puts in.
    std::vector<midi_track_t> tracks;
    // In order: the file format, the ticks per quarter note, and whether the writer uses running
    // status.
    midi_writer_options_t options;
    std::vector<timed_midi_t> expected;
    // May lie beyond the last message, since a track can end later than its last event: an end at
    // tick 2880 in the first case gives 3500000 although the last note starts at 2500000.
    uint64_t duration_us;
    unsigned channel_count;

    // GoogleTest finds this friend through the argument's type and prints the short name; without
    // it a failure would show the struct as raw bytes.
    friend void PrintTo(const round_trip_case_t& c, std::ostream* os) { *os << c.what; }
};

// Each table has a fixture class of its own, because a TEST_P body runs for every set of values
// instantiated on its fixture.
class midi_file_round_trip : public ::testing::TestWithParam<round_trip_case_t> {};

TEST_P(midi_file_round_trip, loads_what_the_writer_wrote)
{
    const round_trip_case_t& c = GetParam();
    const bytes_t bytes = write_midi_bytes(c.tracks, c.options);
    const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size(), c.what);
    EXPECT_EQ(seq.messages, c.expected);
    EXPECT_EQ(seq.duration_us, c.duration_us);
    EXPECT_EQ(seq.channel_count, c.channel_count);
    // Counts every track of the file, also a conductor track that adds no message of its own.
    EXPECT_EQ(seq.track_count, c.tracks.size());
    // Comparing with an empty list, and not just testing for emptiness, makes a failure show the
    // unexpected warnings.
    EXPECT_EQ(seq.warnings, std::vector<std::string>{});
}

// A text event in the writer's form: type bytes and text, but no length. At 200 bytes the text is
// past 127, so its length in the file needs two bytes, 0x81 0x48 (1 * 128 + 72).
const bytes_t long_text = [] {
    bytes_t meta{0xFF, 0x01};
    meta.insert(meta.end(), 200, 'x');
    return meta;
}();

// A time is the sum of ticks * tempo / division over the stretches of constant tempo. In the
// format 2 case the first sequence lasts 480 ticks at 250000 us a quarter, 250000 us. The second
// starts there with the default 500000 again, so its note off at tick 480 falls at 250000 + 500000
// = 750000, and its end at tick 960 gives 1250000.
INSTANTIATE_TEST_SUITE_P(
    files, midi_file_round_trip,
    ::testing::Values(
        // Tempo 120, 240, then 60 beats a minute from a conductor track: 480 ticks are 0.5 s,
        // then 0.25 s, then 1 s.
        round_trip_case_t{"tempo_changes",
                          {{{tempo_event(0, 500000), tempo_event(960, 250000), tempo_event(1920, 1000000)}},
                           {{{0, {0x90, 60, 100}}, {480, {0x90, 61, 100}}, {960, {0x90, 62, 100}},
                             {1440, {0x90, 63, 100}}, {1920, {0x90, 64, 100}}, {2400, {0x90, 65, 100}}},
                            2880}},
                          {1, 480, false},
                          {msg(0, {0x90, 60, 100}), msg(500000, {0x90, 61, 100}), msg(1000000, {0x90, 62, 100}),
                           msg(1250000, {0x90, 63, 100}), msg(1500000, {0x90, 64, 100}),
                           msg(2500000, {0x90, 65, 100})},
                          3500000,
                          1},
        // A tempo change in the last track times the notes of the first.
        round_trip_case_t{"tempo_in_a_later_track_applies_to_all",
                          {{{{0, {0x90, 60, 100}}, {480, {0x90, 61, 100}}, {960, {0x90, 62, 100}}}},
                           {{tempo_event(480, 250000)}}},
                          {1, 480, false},
                          {msg(0, {0x90, 60, 100}), msg(500000, {0x90, 61, 100}), msg(750000, {0x90, 62, 100})},
                          750000,
                          1},
        // Format 2: each sequence with its own tempo map, the second after the first.
        round_trip_case_t{"format_2_sequences_play_one_after_the_other",
                          {{{tempo_event(0, 250000), {0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}},
                           {{{0, {0x91, 62, 100}}, {480, {0x81, 62, 0}}}, 960}},
                          {2, 480, false},
                          {msg(0, {0x90, 60, 100}), msg(250000, {0x80, 60, 0}), msg(250000, {0x91, 62, 100}),
                           msg(750000, {0x81, 62, 0})},
                          1250000,
                          2},
        // No tempo event: 120 beats a minute. Note on with velocity 0 stays as written.
        round_trip_case_t{"running_status_and_velocity_0",
                          {{{{0, {0x90, 60, 100}}, {96, {0x90, 60, 0}}, {96, {0x90, 62, 100}}, {192, {0x90, 62, 0}}}}},
                          {0, 96, true},
                          {msg(0, {0x90, 60, 100}), msg(500000, {0x90, 60, 0}), msg(500000, {0x90, 62, 100}),
                           msg(1000000, {0x90, 62, 0})},
                          1000000,
                          1},
        // Equal times keep track order, then order within the track.
        round_trip_case_t{"several_tracks_merged",
                          {{{{0, {0x90, 60, 100}}, {100, {0x80, 60, 0}}}},
                           {{{0, {0x91, 40, 90}}, {50, {0xB1, 7, 100}}}},
                           {{{50, {0x99, 36, 127}}, {100, {0x89, 36, 0}}}}},
                          {1, 100, false},
                          {msg(0, {0x90, 60, 100}), msg(0, {0x91, 40, 90}), msg(250000, {0xB1, 7, 100}),
                           msg(250000, {0x99, 36, 127}), msg(500000, {0x80, 60, 0}), msg(500000, {0x89, 36, 0})},
                          500000,
                          3},
        round_trip_case_t{"two_byte_messages_in_running_status",
                          {{{{0, {0xC5, 7}}, {0, {0xC5, 8}}, {48, {0xD5, 64}}, {48, {0xD5, 0}},
                             {96, {0xE5, 0, 64}}, {96, {0xA5, 60, 10}}, {96, {0xB5, 64, 127}}}}},
                          {1, 96, true},
                          {msg(0, {0xC5, 7}), msg(0, {0xC5, 8}), msg(250000, {0xD5, 64}), msg(250000, {0xD5, 0}),
                           msg(500000, {0xE5, 0, 64}), msg(500000, {0xA5, 60, 10}), msg(500000, {0xB5, 64, 127})},
                          500000,
                          1},
        // Meta and system exclusive events are left out: a 200-byte text, a time signature, a
        // system exclusive message and an escape event.
        round_trip_case_t{"meta_and_sysex_left_out",
                          {{{{0, long_text}, {0, {0xFF, 0x58, 4, 2, 24, 8}}, {0, {0xF0, 0x7E, 0x7F, 0xF7}},
                             {10, {0xF7, 0xF8}}, {20, {0x92, 50, 60}}, {20, {0xFF, 0x06, 'm'}}, {40, {0x82, 50, 0}}}}},
                          {1, 40, false},
                          {msg(250000, {0x92, 50, 60}), msg(500000, {0x82, 50, 0})},
                          500000,
                          1},
        // A tempo of 0 means nothing and is passed over.
        round_trip_case_t{"zero_tempo_passed_over",
                          {{{{0, {0xFF, 0x51, 0, 0, 0}}, {96, {0x90, 60, 1}}}}},
                          {1, 96, false},
                          {msg(500000, {0x90, 60, 1})},
                          500000,
                          1},
        round_trip_case_t{"format_0_without_notes", {{{{0, {0xFF, 0x03, 'n'}}}, 960}}, {0, 480, false}, {}, 1000000, 0}),
    [](const ::testing::TestParamInfo<round_trip_case_t>& info) { return info.param.what; });

// ---------------------------------------------------------------------------------------------
// Files written byte by byte: what is refused, and what loads, with which warnings.

bytes_t header(uint16_t tracks = 1, uint16_t format = 1, uint16_t division = 96)
{
    // Numbers are big-endian, and the file order is format, tracks, division, unlike the
    // parameters. The result is 14 bytes long, so the first chunk starts at byte 14 and its body
    // at byte 22; the byte positions in the expected texts below count from there.
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format),
            uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
}

// The length written is the claimed one and is not checked against the body, which is how the
// cases make chunks that promise more than they hold.
bytes_t chunk(const char* id, const bytes_t& body, uint32_t claimed_length)
{
    // Takes exactly four characters and ignores the terminator, so an id may contain a control
    // character such as the one in "MT\x01k".
    bytes_t out(id, id + 4);
    // Writes the highest byte first, as MIDI chunks require: a length of 100 becomes 0, 0, 0, 100.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(claimed_length >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A track chunk with an honest length. It adds no end-of-track event, so a body without one
// exercises the warning about that.
bytes_t mtrk(const bytes_t& body) { return chunk("MTrk", body, uint32_t(body.size())); }

bytes_t cat(std::initializer_list<bytes_t> parts)
{
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A delta time of 0, then the end-of-track meta event with length 0. Used alone as a body it makes
// the smallest complete track, 4 bytes long.
const bytes_t eot{0x00, 0xFF, 0x2F, 0x00};

// Takes its body by value and appends to that copy. As the end event has delta 0, it does not
// lengthen the piece: the duration stays at the time of the last event before it.
bytes_t with_eot(bytes_t body)
{
    body.insert(body.end(), eot.begin(), eot.end());
    return body;
}

// A RIFF chunk: id, little-endian length (claimed, or the body's), body, padded to even.
bytes_t riff_chunk(const char* id, const bytes_t& body, uint32_t claimed_length)
{
    bytes_t out(id, id + 4);
    // RIFF lengths are little-endian, the reverse of the MIDI chunks they enclose, so the lowest
    // byte goes first.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(claimed_length >> shift));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte follows from the real body size and is not counted in the length field. A body
    // of 3 bytes gives a chunk of 4 + 4 + 3 + 1 = 12 bytes that claims 3, so a reader has to skip
    // the extra byte to find the next chunk.
    if (body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

// An RMID file of the given chunks.
bytes_t rmid(const bytes_t& chunks)
{
    // The outer length covers the four letters of the type as well as the chunks, hence the 4 that
    // is added.
    return cat({riff_chunk("RIFF", cat({{'R', 'M', 'I', 'D'}, chunks}), uint32_t(4 + chunks.size()))});
}

// A complete file of 34 bytes: 14 of header, 8 of chunk header, 8 of events and 4 of end event.
// The delta 0x60 is 96 ticks, one quarter note, so the note off comes at 500000 us. Dropping the
// last 8 bytes leaves just the note on, which the case of the cut RMID file depends on.
const bytes_t one_note = cat({header(1, 0, 96), mtrk(with_eot({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}))});

// Unlike long_text, this goes into a file as it stands and so carries its own length: 0x81 0x00 is
// 1 * 128 + 0 = 128, the smallest length that needs two bytes.
const bytes_t long_text_128 = [] {
    bytes_t meta{0xFF, 0x01, 0x81, 0x00};
    meta.insert(meta.end(), 128, 'a');
    return meta;
}();

struct refused_case_t {
    // Free text, since test_name turns it into a valid test name.
    const char* what;
    bytes_t file;
    std::string reason; // the whole text after "<name>: "

    friend void PrintTo(const refused_case_t& c, std::ostream* os) { *os << c.what; }
};

class midi_file_refused : public ::testing::TestWithParam<refused_case_t> {};

TEST_P(midi_file_refused, with_its_reason)
{
    const refused_case_t& c = GetParam();
    try {
        // The result is dropped because the call has to throw; reaching the next line is the
        // failure. A try block is used and not EXPECT_THROW because the text of the error is
        // checked too.
        load_midi_bytes(c.file.data(), c.file.size(), "bad.mid");
        ADD_FAILURE() << "loaded";
    } catch (const midi_file_error& e) {
        EXPECT_EQ(std::string(e.what()), "bad.mid: " + c.reason);
    }
}

// Apart from the damaged headers, these are files whose defect comes before the first track, so
// there is nothing to play. The text and wave cases are padded to 14 bytes, the size of a full
// MIDI header, so their refusal rests on the content and not on the length. In the SMPTE cases the
// high byte of the division is a negative frame rate: 0xE0 is -32, which is unknown, while 0xE7 is
// -25 and valid, leaving the 0 ticks in the low byte as the defect.
INSTANTIATE_TEST_SUITE_P(
    files, midi_file_refused,
    ::testing::Values(
        refused_case_t{"empty", {}, "the file is empty"},
        refused_case_t{"three bytes", {'M', 'T', 'h'}, "not a MIDI file (it does not start with an MThd header)"},
        refused_case_t{"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0},
                       "not a MIDI file (it does not start with an MThd header)"},
        refused_case_t{"riff wave", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0},
                       "not a MIDI file (a RIFF file, but not of type RMID)"},
        refused_case_t{"riff cut before its type", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M'},
                       "not a MIDI file (a RIFF file, but not of type RMID)"},
        refused_case_t{"rmid without data", rmid(riff_chunk("LIST", {1, 2, 3}, 3)),
                       "an RMID file without a MIDI data chunk"},
        refused_case_t{"rmid data that is not midi", rmid(riff_chunk("data", {'a', 'b', 'c', 'd'}, 4)),
                       "not a MIDI file (it does not start with an MThd header)"},
        refused_case_t{"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "the MIDI header is cut short"},
        refused_case_t{"header length 5", cat({{'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 1, 0, 1, 0, 96}, mtrk(eot)}),
                       "the MIDI header has length 5, less than 6"},
        refused_case_t{"header longer than the file", cat({{'M', 'T', 'h', 'd', 0, 0, 0, 100, 0, 1, 0, 1, 0, 96}, mtrk(eot)}),
                       "the MIDI header is cut short (it claims 100 bytes)"},
        refused_case_t{"format 3", cat({header(1, 3), mtrk(eot)}), "unknown MIDI file format 3"},
        refused_case_t{"no tracks", header(0), "the MIDI header declares no tracks"},
        refused_case_t{"division 0", cat({header(1, 1, 0), mtrk(eot)}), "the time division is 0 ticks per quarter note"},
        refused_case_t{"smpte rate -32", cat({header(1, 1, 0xE028), mtrk(eot)}),
                       "unknown SMPTE frame rate 0xE0 in the time division (24, 25, 29 or 30 frames a second are known)"},
        refused_case_t{"smpte 0 ticks a frame", cat({header(1, 1, 0xE700), mtrk(eot)}),
                       "the SMPTE time division has 0 ticks a frame"},
        refused_case_t{"header only", header(1), "the file holds no track (its header declares 1)"},
        refused_case_t{"partial chunk header", cat({header(), {'M', 'T', 'r'}}),
                       "the file is cut short in the chunk header at byte 14, before any track"},
        refused_case_t{"non-letter chunk id", cat({header(), chunk("MT\x01k", eot, 4)}),
                       "corrupt chunk header at byte 14, before any track"},
        refused_case_t{"unknown chunk longer than the file", cat({header(), chunk("XFIH", {1, 2}, 9)}),
                       "the file is cut short in a chunk at byte 14, before any track"}),
    [](const ::testing::TestParamInfo<refused_case_t>& info) { return test_name(info.param.what); });

struct loaded_case_t {
    const char* what;
    // Unlike the tracks of the round trip cases, these are the raw bytes, so lengths, delta times
    // and running status are spelled out by hand.
    bytes_t file;
    std::vector<timed_midi_t> expected;
    uint64_t duration_us;
    std::vector<std::string> warnings; // each after "<name>: "

    friend void PrintTo(const loaded_case_t& c, std::ostream* os) { *os << c.what; }
};

class midi_file_loaded : public ::testing::TestWithParam<loaded_case_t> {};

// A case with damage passes only if the loader returns normally; a midi_file_error is not caught
// here and fails the test.
TEST_P(midi_file_loaded, with_what_it_holds_and_its_warnings)
{
    const loaded_case_t& c = GetParam();
    const midi_sequence_t seq = load_midi_bytes(c.file.data(), c.file.size(), "some.mid");
    EXPECT_EQ(seq.messages, c.expected);
    EXPECT_EQ(seq.duration_us, c.duration_us);
    std::vector<std::string> warnings;
    // The whole list is compared, so the number and order of the warnings count as well as their
    // text.
    for (const std::string& w : c.warnings)
        warnings.push_back("some.mid: " + w);
    EXPECT_EQ(seq.warnings, warnings);
}

// Belongs to defects found within the bytes of a track, where parsing stops with data still
// unread. A track that simply ends inside an event is reported without it. As this is a plain
// pointer, the text in front of it has to be a std::string for the + to work.
const char* const rest_left_out = "; the rest of the track is left out";

// Times are rounded to the nearest microsecond from the total tick count, so errors do not add up:
// 16 ticks give 83333.3, hence 83333, and 48 ticks exactly 250000, while the long delta gives
// 4096125003.8, hence 4096125004. The reported byte is the offending one for a bad status or data
// byte, but the start of the event, its delta time, when the track ends too early: the note cut by
// the chunk end names byte 25, not 26.
INSTANTIATE_TEST_SUITE_P(
    files, midi_file_loaded,
    ::testing::Values(
        // Sound files, at 96 ticks a quarter note: a tick is 5208.3 us.
        loaded_case_t{"tempo, sysex and two-byte messages",
                      cat({header(), mtrk(with_eot({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x02, 0x7E, 0xF7,
                                                   0x10, 0xC3, 0x05, 0x00, 0xD3, 0x40, 0x20, 0xE3, 0x00, 0x40}))}),
                      {msg(83333, {0xC3, 0x05}), msg(83333, {0xD3, 0x40}), msg(250000, {0xE3, 0x00, 0x40})},
                      250000,
                      {}},
        loaded_case_t{"running status",
                      cat({header(), mtrk(with_eot({0x00, 0x90, 60, 100, 0x0A, 62, 100, 0x00, 0xC1, 3, 0x00, 4}))}),
                      {msg(0, {0x90, 60, 100}), msg(52083, {0x90, 62, 100}), msg(52083, {0xC1, 3}), msg(52083, {0xC1, 4})},
                      52083,
                      {}},
        loaded_case_t{"running status kept across a meta event",
                      cat({header(), mtrk(with_eot({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'x', 0x0A, 62, 100}))}),
                      {msg(0, {0x90, 60, 100}), msg(52083, {0x90, 62, 100})},
                      52083,
                      {}},
        // A 128-byte text, an escape event, real-time and system common bytes, a tempo of the
        // wrong length and a key signature: all left out, their delta times kept.
        loaded_case_t{"events left out keep their delta times",
                      cat({header(), mtrk(with_eot(cat({{0x05}, long_text_128,
                                                        {0x03, 0xF7, 0x01, 0xF8, 0x02, 0xF8, 0x01, 0xF2, 0x01, 0x02, 0x01,
                                                         0xFF, 0x51, 0x02, 0x07, 0xA1, 0x04, 0xFF, 0x59, 0x02, 0x00, 0x00,
                                                         0x03, 0xC0, 0x01}})))}),
                      {msg(98958, {0xC0, 0x01})},
                      98958,
                      {}},
        // A long delta after a left-out event: 268435456 ticks at 32767 a quarter note.
        loaded_case_t{"long delta across a left-out event",
                      cat({header(1, 1, 0x7FFF), mtrk(with_eot(cat({{0xFF, 0xFF, 0xFF, 0x7F}, long_text_128, {0x01, 0xC0, 0x01}})))}),
                      {msg(4096125004, {0xC0, 0x01})},
                      4096125004,
                      {}},
        loaded_case_t{"nothing after the end of a track",
                      cat({header(), mtrk({0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0xC0, 0x02})}),
                      {msg(0, {0xC0, 0x01})},
                      0,
                      {}},
        loaded_case_t{"unknown chunks, extra tracks and trailing bytes left out",
                      cat({header(2, 1, 480), chunk("XFIH", {1, 2, 3}, 3), mtrk(with_eot({0x00, 0xC0, 1})),
                           mtrk(with_eot({0x00, 0xC1, 2})), mtrk(with_eot({0x00, 0xC2, 3})), {0, 0, 0}}),
                      {msg(0, {0xC0, 1}), msg(0, {0xC1, 2})},
                      0,
                      {}},
        loaded_case_t{"header of length 7", cat({{'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 1, 0, 1, 0, 96, 0}, mtrk(eot)}), {}, 0, {}},
        // SMPTE: 25 frames of 40 ticks, a millisecond a tick; the tempo does not apply.
        loaded_case_t{"smpte 25 frames a second",
                      cat({header(1, 0, 0xE728), mtrk(with_eot({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 60,
                                                                 100, 0x83, 0x60, 0x80, 60, 0}))}),
                      {msg(0, {0x90, 60, 100}), msg(480000, {0x80, 60, 0})},
                      480000,
                      {}},
        // 29.97 frames of 80 ticks: tick 2400 is 1.001 s.
        loaded_case_t{"smpte 29.97 frames a second",
                      cat({header(1, 0, 0xE350), mtrk(with_eot({0x00, 0x90, 60, 100, 0x92, 0x60, 0x80, 60, 0}))}),
                      {msg(0, {0x90, 60, 100}), msg(1001000, {0x80, 60, 0})},
                      1001000,
                      {}},
        loaded_case_t{"rmid",
                      rmid(cat({riff_chunk("LIST", {'I', 'N', 'F'}, 3), riff_chunk("data", one_note, uint32_t(one_note.size()))})),
                      {msg(0, {0x90, 60, 100}), msg(500000, {0x80, 60, 0})},
                      500000,
                      {}},

        // Damaged files.
        loaded_case_t{"second track missing", cat({header(2), mtrk(with_eot({0x00, 0xC0, 0x01}))}),
                      {msg(0, {0xC0, 0x01})},
                      0,
                      {"the header declares 2 tracks, the file holds 1"}},
        loaded_case_t{"track longer than the file", cat({header(), chunk("MTrk", eot, 100)}), {}, 0,
                      {"the file is cut short in track 1 (its chunk claims 100 bytes, 4 remain)"}},
        loaded_case_t{"rmid cut in its midi file",
                      rmid(riff_chunk("data", bytes_t(one_note.begin(), one_note.end() - 8), uint32_t(one_note.size()))),
                      {msg(0, {0x90, 60, 100})},
                      0,
                      {"the file is cut short in track 1 (its chunk claims 12 bytes, 4 remain)"}},
        loaded_case_t{"empty track", cat({header(), mtrk({})}), {}, 0, {"track 1 has no end-of-track event"}},
        loaded_case_t{"track without end", cat({header(), mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0})}),
                      {msg(0, {0x90, 60, 100}), msg(500000, {0x80, 60, 0})},
                      500000,
                      {"track 1 has no end-of-track event"}},
        loaded_case_t{"five-byte delta", cat({header(), mtrk(with_eot({0x00, 0xC0, 1, 0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 2}))}),
                      {msg(0, {0xC0, 1})},
                      0,
                      {std::string("track 1: variable-length number longer than four bytes at byte 25") + rest_left_out}},
        loaded_case_t{"delta cut short", cat({header(), mtrk({0x81})}), {}, 0,
                      {"track 1 ends in the middle of an event at byte 22"}},
        loaded_case_t{"data byte first", cat({header(), mtrk(with_eot({0x00, 0x3C, 0x40}))}), {}, 0,
                      {std::string("track 1: data byte without a status byte at byte 23") + rest_left_out}},
        loaded_case_t{"note cut by a status", cat({header(), mtrk(with_eot({0x00, 0x90, 0x3C, 0x90, 0x3C, 0x40}))}), {}, 0,
                      {std::string("track 1: channel message cut short by status byte 0x90 at byte 25") + rest_left_out}},
        loaded_case_t{"note cut by the chunk end", cat({header(), mtrk({0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C})}),
                      {msg(0, {0xC0, 0x01})},
                      0,
                      {"track 1 ends in the middle of an event at byte 25"}},
        loaded_case_t{"undefined status", cat({header(), mtrk(with_eot({0x00, 0xF4}))}), {}, 0,
                      {std::string("track 1: undefined status byte 0xF4 at byte 23") + rest_left_out}},
        loaded_case_t{"meta longer than the track", cat({header(), mtrk({0x00, 0xFF, 0x01, 0x10, 'a'})}), {}, 0,
                      {"track 1 ends in the middle of an event at byte 22"}},
        loaded_case_t{"sysex longer than the track", cat({header(), mtrk({0x00, 0xF0, 0x05, 0x01})}), {}, 0,
                      {"track 1 ends in the middle of an event at byte 22"}},
        loaded_case_t{"defect in the second track", cat({header(2), mtrk(with_eot({0x00, 0xC0, 1})), mtrk({0x00, 0x3C})}),
                      {msg(0, {0xC0, 1})},
                      0,
                      {std::string("track 2: data byte without a status byte at byte 38") + rest_left_out}},
        // One tick is half a second: the second message comes after 37,000 hours.
        loaded_case_t{"events past 300 hours",
                      cat({header(1, 1, 1), mtrk(with_eot({0x00, 0xC0, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x02}))}),
                      {msg(0, {0xC0, 0x01})},
                      max_piece_us,
                      {"the piece runs on past 300 hours; what comes after is left out"}}),
    [](const ::testing::TestParamInfo<loaded_case_t>& info) { return test_name(info.param.what); });

// ---------------------------------------------------------------------------------------------
// A file cut at every byte, and every byte replaced.

// A file with two tracks, running status, tempo, meta and sysex events: every kind of length
// that a cut can fall into. Its bytes: the header 0-13, the tempo track's chunk header 14-21
// and events 22-45, the note track's chunk header 46-53 and events 54-87; its 7 messages end
// at bytes 57, 61, 64, 74, 78, 81 and 84.
bytes_t rich_file()
{
    // The positions given above depend on running status being on: the second note on and the
    // second note off take 3 bytes and not 4. A change to an event or to the options moves them,
    // and the ranges and counts in the cutting test have to follow, as do the tests that cut this
    // file at byte 10 or 40.
    return write_midi_bytes({{{tempo_event(0, 600000), {0, {0xFF, 0x03, 'a', 'b'}}, tempo_event(96, 400000)}},
                             {{{0, {0xC0, 3}}, {0, {0x90, 60, 100}}, {0, {0x90, 64, 100}},
                               {0, {0xF0, 0x43, 0x12, 0xF7}}, {48, {0xE0, 0, 64}}, {96, {0x80, 60, 0}},
                               {96, {0x80, 64, 0}}, {200, {0xD0, 5}}},
                              300}},
                            {1, 96, true});
}

// What a file cut to a length from `from` up to `to` gives: refused with the reason, or the
// first `messages` messages of the whole file with the warning (its text from the start).
struct cut_case_t {
    // A half-open range of file lengths: `from` is included, `to` is not.
    size_t from, to;
    // Empty when a file cut to these lengths loads; it then also makes the check fail if the
    // loader throws after all.
    std::string refused;
    size_t messages;
    // Only the beginning of the text, because the number of bytes that remain differs from cut to
    // cut within one row.
    std::string warning;
};

// Each track's first name names it, and the channels it plays notes on (the first named track
// that does): a name of UTF-8 stays as it is, one of Latin-1 bytes becomes UTF-8, control
// characters become spaces, a long one is cut.
TEST(midi_file, names_tracks_and_the_channels_they_play_by_their_first_name)
{
    // Builds a track name event, meta type 0x03, in the writer's form, that is without the length
    // byte.
    auto name = [](std::uint32_t tick, const std::string& text) {
        track_event_t e{tick, {0xFF, 0x03}};
        e.bytes.insert(e.bytes.end(), text.begin(), text.end());
        return e;
    };
    const std::string long_name(100, 'x');
    // The Latin-1 byte 0xDF is not valid UTF-8 at the end of a string, whereas 0xC3 0xA9 is, which
    // tells the two encodings apart. Channel 2 is played by the third and the fourth track and
    // channel 3 by the fifth, with a silent note on in the fourth.
    const bytes_t file = write_midi_bytes({
        {{name(0, "Tempo")}},
        {{name(0, "Piano\tright"), name(0, "not this one"), {0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}},
        {{name(0, "Ba\xdf"), {0, {0x91, 40, 100}}, {0, {0x92, 41, 100}}, {10, {0x91, 40, 0}}}},
        {{{0, {0x92, 50, 100}}, {0, {0x93, 51, 0}}}}, // unnamed; a note on of velocity 0 is no note
        {{name(0, "Caf\xc3\xa9 " + long_name), {0, {0x93, 52, 100}}}},
    });
    const midi_sequence_t piece = load_midi_bytes(file.data(), file.size());
    // An unnamed track keeps an empty entry, so that the index stays the track's position in the
    // file. The long name is cut to 64 bytes, not characters: "Caf", two bytes of accented letter
    // and a space make 6, which leaves room for 58 of the x.
    EXPECT_EQ(piece.track_names,
              (std::vector<std::string>{"Tempo", "Piano right", "Ba\xc3\x9f", "", "Caf\xc3\xa9 " + long_name.substr(0, 58)}));
    EXPECT_EQ(piece.channel_names[0], "Piano right");
    EXPECT_EQ(piece.channel_names[1], "Ba\xc3\x9f");
    EXPECT_EQ(piece.channel_names[2], "Ba\xc3\x9f") << "the first named track that plays it";
    EXPECT_EQ(piece.channel_names[3], "Caf\xc3\xa9 " + long_name.substr(0, 58));
    // A channel without notes has an empty name.
    EXPECT_EQ(piece.channel_names[4], "");
}

TEST(midi_file, a_file_cut_at_every_byte_is_refused_before_its_first_track_and_plays_what_it_holds_after)
{
    const bytes_t full = rich_file();
    // Guards the table below: with another size its byte ranges would no longer describe this
    // file, so the test stops here.
    ASSERT_EQ(full.size(), 88u);
    const midi_sequence_t whole = load_midi_bytes(full.data(), full.size(), "cut.mid");
    ASSERT_EQ(whole.messages.size(), 7u);
    EXPECT_EQ(whole.warnings, std::vector<std::string>{});
    // Both texts stop before the number of remaining bytes. The claims follow from the layout:
    // events 22 to 45 are 24 bytes, events 54 to 87 are 34.
    const std::string track_1_cut = "the file is cut short in track 1 (its chunk claims 24 bytes, ";
    const std::string track_2_cut = "the file is cut short in track 2 (its chunk claims 34 bytes, ";
    // The borders carry the meaning. Cut at 14 or 46 the file ends cleanly between chunks, so only
    // the track count is wrong; one byte more and a chunk header is damaged. From 22 on the first
    // track's chunk header is complete, and the file loads even with no event in it. From 84 to 87
    // all seven messages are there and just the end event is incomplete, which still gives the
    // warning.
    const cut_case_t cases[] = {
        {0, 1, "the file is empty", 0, ""},
        {1, 4, "not a MIDI file (it does not start with an MThd header)", 0, ""},
        {4, 14, "the MIDI header is cut short", 0, ""},
        {14, 15, "the file holds no track (its header declares 2)", 0, ""},
        {15, 22, "the file is cut short in the chunk header at byte 14, before any track", 0, ""},
        {22, 46, "", 0, track_1_cut},
        {46, 47, "", 0, "the header declares 2 tracks, the file holds 1"},
        {47, 54, "", 0, "the file is cut short in the chunk header at byte 46; the file holds 1 of 2 tracks"},
        {54, 57, "", 0, track_2_cut},
        {57, 61, "", 1, track_2_cut},
        {61, 64, "", 2, track_2_cut},
        {64, 74, "", 3, track_2_cut},
        {74, 78, "", 4, track_2_cut},
        {78, 81, "", 5, track_2_cut},
        {81, 84, "", 6, track_2_cut},
        {84, 88, "", 7, track_2_cut},
    };
    size_t next = 0;
    for (const cut_case_t& c : cases) {
        // Each row has to start where the one before ended, so that no length is left out or
        // tested twice.
        ASSERT_EQ(c.from, next) << "the rows cover every cut";
        next = c.to;
        for (size_t cut = c.from; cut < c.to; ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            try {
                const midi_sequence_t seq = load_midi_bytes(full.data(), cut, "cut.mid");
                EXPECT_EQ(c.refused, "") << "loaded";
                // Compares times too. They equal those of the whole file because every cut that
                // leaves a message falls after the tempo track, whose tempo changes are therefore
                // complete.
                EXPECT_EQ(seq.messages, std::vector<timed_midi_t>(whole.messages.begin(),
                                                                  whole.messages.begin() + std::ptrdiff_t(c.messages)));
                ASSERT_EQ(seq.warnings.size(), 1u);
                // rfind with position 0 matches only at the start of the string, which makes it a
                // test for a prefix.
                EXPECT_EQ(seq.warnings[0].rfind("cut.mid: " + c.warning, 0), 0u) << seq.warnings[0];
            } catch (const midi_file_error& e) {
                EXPECT_EQ(std::string(e.what()), "cut.mid: " + c.refused);
            }
        }
    }
    // The last row ends at the full size, so the longest cut lacks just one byte.
    EXPECT_EQ(next, full.size());
}

// Each byte of the file replaced by values that matter to the parser: either the file is refused,
// or what comes out is a well-formed sequence.
TEST(midi_file, survives_every_byte_replaced)
{
    const bytes_t full = rich_file();
    for (size_t at = 0; at < full.size(); ++at) {
        for (uint8_t value : {0x00, 0x01, 0x2F, 0x7F, 0x80, 0x9F, 0xC0, 0xF0, 0xF7, 0xFF}) {
            bytes_t bytes = full;
            bytes[at] = value;
            SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
            try {
                const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size(), "bent.mid");
                for (size_t i = 0; i < seq.messages.size(); ++i) {
                    const timed_midi_t& m = seq.messages[i];
                    ASSERT_TRUE(m.bytes[0] >= 0x80 && m.bytes[0] < 0xF0);
                    const uint8_t kind = m.bytes[0] & 0xF0;
                    ASSERT_EQ(m.size, (kind == 0xC0 || kind == 0xD0) ? 2 : 3);
                    for (int b = 1; b < m.size; ++b)
                        ASSERT_LT(m.bytes[b], 0x80);
                    if (i > 0) {
                        ASSERT_LE(seq.messages[i - 1].time_us, m.time_us);
                    }
                    ASSERT_LE(m.time_us, seq.duration_us);
                }
                ASSERT_EQ(seq.message_tracks.size(), seq.messages.size());
                for (const std::string& w : seq.warnings)
                    ASSERT_EQ(w.rfind("bent.mid: ", 0), 0u) << w;
            } catch (const midi_file_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("bent.mid: ", 0), 0u) << e.what();
            }
        }
    }
}

// Warnings are returned, never printed.
TEST(midi_file, keeps_its_warnings_off_the_terminal)
{
    // Three separate defects, one warning each: the first track has no end event, the second holds
    // an undefined status byte, and the third that the header declares is absent.
    const bytes_t bytes = cat({header(3), mtrk({0x00, 0x90, 60, 100}), mtrk({0x00, 0xF4})});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size());
    // Fetching the text also ends the capture, so both streams are restored before the last check
    // reports anything.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(seq.warnings.size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Files on disk.

class midi_file_on_disk : public kg_test::scratch_test_t {
protected:
    midi_file_on_disk() : scratch_test_t("kg_play_midi_file_test") {}

    std::filesystem::path write(const std::string& name, const bytes_t& bytes)
    {
        const std::filesystem::path path = scratch_test_t::path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Returns the text of the refusal. If the file loads, the result is "(loaded)", which does not
    // start with the path and so fails the caller's prefix check.
    static std::string error_of(const std::filesystem::path& path)
    {
        try {
            load_midi_file(path);
        } catch (const midi_file_error& e) {
            return e.what();
        }
        return "(loaded)";
    }
};

TEST_F(midi_file_on_disk, loads_a_file)
{
    const bytes_t bytes = rich_file();
    // Going through the disk must change nothing, so the same bytes loaded from memory serve as
    // the expectation.
    const midi_sequence_t from_file = load_midi_file(write("rich.mid", bytes));
    const midi_sequence_t from_memory = load_midi_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(from_file.messages, from_memory.messages);
    EXPECT_EQ(from_file.duration_us, from_memory.duration_us);
    EXPECT_EQ(from_file.track_count, 2u);
}

TEST_F(midi_file_on_disk, names_the_file_in_its_warnings)
{
    const bytes_t rich = rich_file();
    // The first track's events start at byte 22, so of the 24 bytes that its chunk claims 40 - 22
    // = 18 remain.
    const std::filesystem::path path = write("cut.mid", bytes_t(rich.begin(), rich.begin() + 40));
    // The name in front of the warning is the full path as passed in, not just the file name.
    EXPECT_EQ(load_midi_file(path).warnings,
              std::vector<std::string>{path.string() + ": the file is cut short in track 1 (its chunk claims 24 bytes, 18 remain)"});
}

TEST_F(midi_file_on_disk, names_the_file_and_the_reason_for_every_unreadable_path)
{
    const bytes_t rich = rich_file();
    const std::filesystem::path fifo = path("pipe.mid");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        std::string reason;
    } cases[] = {
        {write("empty.mid", {}), "the file is empty"},
        {write("text.mid", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0}), "not a MIDI file"},
        {write("cut.mid", bytes_t(rich.begin(), rich.begin() + 10)), "the MIDI header is cut short"},
        {path("missing.mid"), "no such file"},
        {dir(), "is a directory"},
        {fifo, "not a regular file"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.path);
        EXPECT_EQ(error.rfind(c.path.string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
} // namespace kg_midi

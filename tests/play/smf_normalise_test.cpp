// The check of a MIDI file's structure refuses every file that is cut short or malformed, with
// the reason, and rewrites a sound one into the plain form the reader handles.
#include "host/play/smf_normalise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg_play {
namespace {

using bytes_t = std::vector<uint8_t>;

// Builds the 14-byte MIDI header, with defaults for one track, format 1 and 96 ticks a quarter.
// Nothing checks the arguments, so a case can ask for 0 tracks, format 3 or division 0. As the
// header is 14 bytes, the first chunk starts at byte 14 and its body at byte 22, which the
// positions in the expected reasons rest on.
bytes_t header(uint16_t tracks = 1, uint16_t format = 1, uint16_t division = 96)
{
    // The header length is fixed at 6, and the three fields follow high byte first: 480 becomes
    // 0x01, 0xE0. A case that needs another length or a cut header spells out its bytes.
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format),
            uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
}

// The claimed length is passed apart from the body so that the two can disagree: a 4-byte body
// claiming 100 makes a track that runs past the end of the file.
bytes_t chunk(const char* id, const bytes_t& body, uint32_t claimed_length)
{
    // Copies exactly four characters, so id must hold at least four; the string's terminator stays
    // out of the file.
    bytes_t out(id, id + 4);
    // Writes the length high byte first: 100 comes out as 0, 0, 0, 100. The shift must be signed,
    // as the loop ends when it drops to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(claimed_length >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A track chunk whose length is true, for cases where the defect, if there is one, lies in the
// events.
bytes_t mtrk(const bytes_t& body) { return chunk("MTrk", body, uint32_t(body.size())); }

// Joins the parts in the order given, with nothing between them. A part may be a whole chunk or a
// few loose bytes, so it builds both files and track bodies.
bytes_t cat(std::initializer_list<bytes_t> parts)
{
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Delta time 0, then the end-of-track meta event with its length of 0.
const bytes_t eot{0x00, 0xFF, 0x2F, 0x00};

// Takes the body by value and extends that copy. The end falls on the tick of the last event,
// since its delta is 0.
bytes_t with_eot(bytes_t body)
{
    body.insert(body.end(), eot.begin(), eot.end());
    return body;
}

struct defect_case_t {
    const char* what;
    bytes_t file;
    // A part of the expected message, not the whole of it.
    std::string reason;

    // Lets GoogleTest show a failing case by its label instead of dumping the file's bytes.
    friend void PrintTo(const defect_case_t& c, std::ostream* os) { *os << c.what; }
};

class smf_normalise_defect : public ::testing::TestWithParam<defect_case_t> {};

TEST_P(smf_normalise_defect, refuses_the_file_with_its_reason)
{
    // For the empty case data() may be null, with a size of 0, so the function has to cope with
    // that pair.
    const smf_normalised_t r = normalise_smf(GetParam().file.data(), GetParam().file.size());
    EXPECT_NE(r.defect.find(GetParam().reason), std::string::npos) << r.defect;
    // A refused file must give no output at all, not the part rewritten before the defect was met.
    EXPECT_TRUE(r.bytes.empty());
}

// A track that is sound except for its total time. FF FF FF 7F is the largest four-byte delta,
// 268435455 ticks. Eight of them make 2147483640, still within 2147483647; the ninth passes it.
bytes_t many_long_deltas()
{
    bytes_t body;
    for (int i = 0; i < 9; ++i)
        body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01});
    return with_eot(body);
}

// A text event without its delta, which the caller puts in front. Its length of 128 needs two
// bytes, 0x81 0x00 (1 * 128 + 0), so the event takes 132 bytes. The rewrite is expected to drop
// it, though it keeps a text of one byte.
const bytes_t long_text_128 = [] {
    bytes_t meta{0xFF, 0x01, 0x81, 0x00};
    meta.insert(meta.end(), 128, 'a');
    return meta;
}();

// Positions count from the start of the file and tracks from 1. In the case of the skipped event,
// the body starts at byte 22, the delta takes 4 bytes and the text 132, so the next delta is at
// 158 and its event at 159. The dropped event's time passes on: 268435455 + 1 = 268435456, one
// more than four bytes can hold.
INSTANTIATE_TEST_SUITE_P(
    files, smf_normalise_defect,
    ::testing::Values(
        defect_case_t{"empty", {}, "the file is empty"},
        defect_case_t{"riff", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0},
                      "not a MIDI file"},
        defect_case_t{"three bytes", {'M', 'T', 'h'}, "not a MIDI file"},
        defect_case_t{"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "header is cut short"},
        defect_case_t{"header length 7", cat({{'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 1, 0, 1, 0, 96, 0}, mtrk(eot)}),
                      "header has length 7, expected 6"},
        defect_case_t{"format 3", cat({header(1, 3), mtrk(eot)}), "unknown MIDI file format 3"},
        defect_case_t{"no tracks", header(0), "declares no tracks"},
        defect_case_t{"smpte", cat({header(1, 1, 0xE728), mtrk(eot)}), "SMPTE time division"},
        defect_case_t{"division 0", cat({header(1, 1, 0), mtrk(eot)}), "0 ticks per quarter note"},
        defect_case_t{"missing track", header(1), "declares 1 tracks and holds 0"},
        defect_case_t{"second track missing", cat({header(2), mtrk(eot)}),
                      "declares 2 tracks and holds 1"},
        defect_case_t{"partial chunk header", cat({header(), {'M', 'T', 'r'}}),
                      "cut short in a chunk header at byte 14"},
        defect_case_t{"non-letter chunk id", cat({header(), chunk("MT\x01k", eot, 4)}),
                      "corrupt chunk header at byte 14"},
        defect_case_t{"track longer than the file", cat({header(), chunk("MTrk", eot, 100)}),
                      "cut short in track 1 (its chunk claims 100 bytes, 4 remain)"},
        defect_case_t{"unknown chunk longer than the file", cat({header(), chunk("XFIH", {1, 2}, 9)}),
                      "cut short in a chunk at byte 14"},
        defect_case_t{"empty track", cat({header(), mtrk({})}), "track 1 has no end-of-track event"},
        defect_case_t{"track without end", cat({header(), mtrk({0x00, 0x90, 60, 100})}),
                      "track 1 has no end-of-track event"},
        defect_case_t{"five-byte delta", cat({header(), mtrk(with_eot({0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 1}))}),
                      "longer than four bytes at byte 22"},
        defect_case_t{"delta cut short", cat({header(), mtrk({0x81})}), "track 1 is cut short at byte 23"},
        defect_case_t{"data byte first", cat({header(), mtrk(with_eot({0x00, 0x3C, 0x40}))}),
                      "data byte without a status byte at byte 23"},
        defect_case_t{"note cut by a status", cat({header(), mtrk(with_eot({0x00, 0x90, 0x3C, 0x90, 0x3C, 0x40}))}),
                      "channel message cut short at byte 25"},
        defect_case_t{"note cut by the chunk end", cat({header(), mtrk({0x00, 0x90, 0x3C})}),
                      "track 1 is cut short at byte 25"},
        defect_case_t{"undefined status", cat({header(), mtrk(with_eot({0x00, 0xF4}))}),
                      "undefined status byte 0xF4 at byte 23"},
        defect_case_t{"meta longer than the track", cat({header(), mtrk({0x00, 0xFF, 0x01, 0x10, 'a'})}),
                      "track 1 is cut short"},
        defect_case_t{"sysex longer than the track", cat({header(), mtrk({0x00, 0xF0, 0x05, 0x01})}),
                      "track 1 is cut short"},
        defect_case_t{"too many ticks", cat({header(), mtrk(many_long_deltas())}),
                      "track 1 is longer than 2147483647 ticks"},
        defect_case_t{"delta too long once a skipped event is left out",
                      cat({header(), mtrk(with_eot(cat({{0xFF, 0xFF, 0xFF, 0x7F}, long_text_128, {0x01, 0xC0, 0x01}})))}),
                      "track 1: the event at byte 159 comes 268435456 ticks after the one before it that the player "
                      "keeps, more than one delta time can hold"},
        defect_case_t{"defect in the second track", cat({header(2), mtrk(eot), mtrk({0x00, 0x3C})}),
                      "track 2: data byte without a status byte"}),
    [](const ::testing::TestParamInfo<defect_case_t>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, and they must
        // differ within the suite: "five-byte delta" becomes five_byte_delta. Labels that differ
        // only in punctuation would clash.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

struct rewrite_case_t {
    const char* what;
    bytes_t file;
    bytes_t expected;
    // One count per track written, its end-of-track event included.
    std::vector<int> event_counts;

    friend void PrintTo(const rewrite_case_t& c, std::ostream* os) { *os << c.what; }
};

class smf_normalise_rewrite : public ::testing::TestWithParam<rewrite_case_t> {};

TEST_P(smf_normalise_rewrite, writes_the_plain_equivalent)
{
    const smf_normalised_t r = normalise_smf(GetParam().file.data(), GetParam().file.size());
    EXPECT_EQ(r.defect, "");
    // Compares the whole file, so the chunk lengths must also match the rewritten events.
    EXPECT_EQ(r.bytes, GetParam().expected);
    EXPECT_EQ(r.track_event_counts, GetParam().event_counts);
}

// An event left out hands its delta to the next one kept: 5 + 3 + 2 + 1 + 1 + 4 = 16, hence the
// 0x10 before the key signature. Expanding running status repeats the last channel status, even
// after a meta event. With 2 tracks declared and 3 present, the third is left out and the header
// stays as it was.
INSTANTIATE_TEST_SUITE_P(
    files, smf_normalise_rewrite,
    ::testing::Values(
        rewrite_case_t{"plain file unchanged",
                       cat({header(), mtrk(with_eot({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x02, 0x7E, 0xF7,
                                                     0x10, 0xC3, 0x05, 0x00, 0xD3, 0x40, 0x20, 0xE3, 0x00, 0x40}))}),
                       cat({header(), mtrk(with_eot({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x02, 0x7E, 0xF7,
                                                     0x10, 0xC3, 0x05, 0x00, 0xD3, 0x40, 0x20, 0xE3, 0x00, 0x40}))}),
                       {6}},
        rewrite_case_t{"running status expanded",
                       cat({header(), mtrk(with_eot({0x00, 0x90, 60, 100, 0x0A, 62, 100, 0x00, 0xC1, 3, 0x00, 4}))}),
                       cat({header(), mtrk(with_eot({0x00, 0x90, 60, 100, 0x0A, 0x90, 62, 100, 0x00, 0xC1, 3, 0x00, 0xC1, 4}))}),
                       {5}},
        rewrite_case_t{"running status kept across a meta event",
                       cat({header(), mtrk(with_eot({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'x', 0x0A, 62, 100}))}),
                       cat({header(), mtrk(with_eot({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'x', 0x0A, 0x90, 62, 100}))}),
                       {4}},
        rewrite_case_t{"dropped events pass their delta on",
                       cat({header(), mtrk(with_eot(cat({{0x05}, long_text_128,
                                                          {0x03, 0xF7, 0x01, 0xF8, 0x02, 0xF8, 0x01, 0xF2, 0x01, 0x02,
                                                           0x01, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x04, 0xFF, 0x59, 0x02, 0x00, 0x00,
                                                           0x03, 0xC0, 0x01}})))}),
                       cat({header(), mtrk(with_eot({0x10, 0xFF, 0x59, 0x02, 0x00, 0x00, 0x03, 0xC0, 0x01}))}),
                       {3}},
        rewrite_case_t{"nothing after the end of a track",
                       cat({header(), mtrk({0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0xC0, 0x02})}),
                       cat({header(), mtrk(with_eot({0x00, 0xC0, 0x01}))}),
                       {2}},
        rewrite_case_t{"unknown chunks, extra tracks and trailing bytes left out",
                       cat({header(2, 1, 480), chunk("XFIH", {1, 2, 3}, 3), mtrk(with_eot({0x00, 0xC0, 1})),
                            mtrk(with_eot({0x00, 0xC1, 2})), mtrk(with_eot({0x00, 0xC2, 3})), {0, 0, 0}}),
                       cat({header(2, 1, 480), mtrk(with_eot({0x00, 0xC0, 1})), mtrk(with_eot({0x00, 0xC1, 2}))}),
                       {2, 2}}),
    [](const ::testing::TestParamInfo<rewrite_case_t>& info) {
        // A comma followed by a space gives two underscores, as in unknown_chunks__extra_tracks.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
} // namespace kg_play

// The MIDI file loader turns files that the writer makes into the expected timed messages, and
// refuses every broken file with a message that names it, without crashing or printing.
#include "host/play/midi_file.h"
#include "host/play/midi_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace kg_play {

// Stands in kg_play and not in the unnamed namespace below: argument-dependent lookup searches the
// namespace of timed_midi_t and does not look into unnamed ones inside it. A note on at half a
// second prints as 500000us[90 3c 64].
void PrintTo(const timed_midi_t& m, std::ostream* os)
{
    *os << m.time_us << "us[";
    // Without the cast a byte would print as a character. std::dec goes back after each byte so
    // that later numbers on the stream stay decimal.
    for (int i = 0; i < m.size; ++i)
        *os << (i ? " " : "") << std::hex << int(m.bytes[i]) << std::dec;
    *os << "]";
}

namespace {

using bytes_t = std::vector<uint8_t>;

timed_midi_t msg(uint64_t time_us, std::initializer_list<uint8_t> bytes)
{
    timed_midi_t m;
    m.time_us = time_us;
    m.size = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m.bytes);
    return m;
}

struct round_trip_case_t {
    // Serves as test name and as the name given to the loader, so it must be made of letters,
    // digits and underscores.
    const char* what;
    std::vector<midi_track_t> tracks;
    midi_writer_options_t options;
    std::vector<timed_midi_t> expected;
    // Runs to the last end of track, not to the last message: in tempo_changes the last message is
    // at 2500000, but the end tick 2880 gives 3500000.
    uint64_t duration_us;
    // Channels that carry messages: channels 0, 1 and 9 give 3, and a file with meta events alone
    // gives 0.
    unsigned channel_count;

    friend void PrintTo(const round_trip_case_t& c, std::ostream* os) { *os << c.what; }
};

class midi_file_round_trip : public ::testing::TestWithParam<round_trip_case_t> {};

TEST_P(midi_file_round_trip, loads_what_the_writer_wrote)
{
    const round_trip_case_t& c = GetParam();
    const bytes_t bytes = write_midi_bytes(c.tracks, c.options);
    const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size(), c.what);
    EXPECT_EQ(seq.messages, c.expected);
    EXPECT_EQ(seq.duration_us, c.duration_us);
    EXPECT_EQ(seq.channel_count, c.channel_count);
    EXPECT_EQ(seq.track_count, c.tracks.size());
}

// 200 text bytes do not fit a one-byte length (at most 127), so the file holds the length as 81
// 48.
const bytes_t long_text = [] {
    bytes_t meta{0xFF, 0x01};
    meta.insert(meta.end(), 200, 'x');
    return meta;
}();

// Times are ticks * tempo / ticks per quarter note, summed over the stretches between tempo
// changes. In tempo_changes tick 1440 is 1000000 + 480 * 250000 / 480 = 1250000, with the tempo
// taken from the first track and applied to the second. Where no tempo is set it is 500000, so at
// 40 ticks per quarter note tick 20 is 250000.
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
        // Meta and system exclusive events are dropped, including those the reader cannot parse
        // itself (a 200-byte text, an escape event).
        round_trip_case_t{"meta_and_sysex_dropped",
                          {{{{0, long_text}, {0, {0xFF, 0x58, 4, 2, 24, 8}}, {0, {0xF0, 0x7E, 0x7F, 0xF7}},
                             {10, {0xF7, 0xF8}}, {20, {0x92, 50, 60}}, {20, {0xFF, 0x06, 'm'}}, {40, {0x82, 50, 0}}}}},
                          {1, 40, false},
                          {msg(250000, {0x92, 50, 60}), msg(500000, {0x82, 50, 0})},
                          500000,
                          1},
        round_trip_case_t{"format_0_without_notes", {{{{0, {0xFF, 0x03, 'n'}}}, 960}}, {0, 480, false}, {}, 1000000, 0}),
    [](const ::testing::TestParamInfo<round_trip_case_t>& info) { return info.param.what; });

// A file with two tracks, running status, tempo, meta and sysex events: every kind of length
// that a cut can fall into.
bytes_t rich_file()
{
    // Running status drops the status byte of the second 0x90 and the second 0x80. The end tick
    // 300 lies past the last event at 200, so the end of track has a delta of its own.
    return write_midi_bytes({{{tempo_event(0, 600000), {0, {0xFF, 0x03, 'a', 'b'}}, tempo_event(96, 400000)}},
                             {{{0, {0xC0, 3}}, {0, {0x90, 60, 100}}, {0, {0x90, 64, 100}},
                               {0, {0xF0, 0x43, 0x12, 0xF7}}, {48, {0xE0, 0, 64}}, {96, {0x80, 60, 0}},
                               {96, {0x80, 64, 0}}, {200, {0xD0, 5}}},
                              300}},
                            {1, 96, true});
}

TEST(midi_file, refuses_the_file_cut_at_every_byte)
{
    const bytes_t full = rich_file();
    // The uncut file must load first, or the refusals below would prove nothing about the cuts.
    // Its seven messages are the channel messages of the second track; the sysex event is dropped.
    const midi_sequence_t whole = load_midi_bytes(full.data(), full.size(), "cut.mid");
    EXPECT_EQ(whole.messages.size(), 7u);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        try {
            load_midi_bytes(full.data(), cut, "cut.mid");
            // Unlike FAIL, this does not return, so the remaining cuts are still tried.
            ADD_FAILURE() << "a cut file loaded";
        } catch (const midi_file_error& e) {
            // rfind with position 0 looks at the start only, so 0 means that the message begins
            // with the name.
            EXPECT_EQ(std::string(e.what()).rfind("cut.mid: ", 0), 0u) << e.what();
        }
    }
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
                    // Only channel messages may come out: 0x80 to 0xEF, no meta or system status.
                    ASSERT_TRUE(m.bytes[0] >= 0x80 && m.bytes[0] < 0xF0);
                    const uint8_t kind = m.bytes[0] & 0xF0;
                    // Program change (0xC0) and channel pressure (0xD0) have one data byte, the
                    // other kinds two.
                    ASSERT_EQ(m.size, (kind == 0xC0 || kind == 0xD0) ? 2 : 3);
                    for (int b = 1; b < m.size; ++b)
                        ASSERT_LT(m.bytes[b], 0x80);
                    if (i > 0) {
                        ASSERT_LE(seq.messages[i - 1].time_us, m.time_us);
                    }
                    ASSERT_LE(m.time_us, seq.duration_us);
                }
            } catch (const midi_file_error& e) {
                // An exception of another type is not caught here and fails the test.
                EXPECT_EQ(std::string(e.what()).rfind("bent.mid: ", 0), 0u) << e.what();
            }
        }
    }
}

TEST(midi_file, keeps_the_reader_warnings_off_the_terminal)
{
    // The reader warns about a zero tempo and ignores it.
    const bytes_t bytes = write_midi_bytes({{{{0, {0xFF, 0x51, 0, 0, 0}}, {96, {0x90, 60, 1}}}}}, {1, 96, false});
    ::testing::internal::CaptureStderr();
    // Capturing starts after the write, so it holds just what the loader prints.
    const midi_sequence_t seq = load_midi_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // 96 ticks at the default tempo are 500000. Had the zero tempo been taken, the message would
    // be at 0.
    EXPECT_EQ(seq.messages, std::vector<timed_midi_t>{msg(500000, {0x90, 60, 1})});
}

class midi_file_on_disk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time apart. Within one process
        // the path is the same for each test, and TearDown removes it between them.
        dir_ = std::filesystem::temp_directory_path() /
               ("kg_play_midi_file_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const bytes_t& bytes)
    {
        const std::filesystem::path path = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller can read the path. Binary mode keeps bytes such as 0x0A as they are.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Gives the message of the refusal. For a file that loads, the returned text starts with no
    // path, so a caller's check of the prefix fails.
    static std::string error_of(const std::filesystem::path& path)
    {
        try {
            load_midi_file(path);
        } catch (const midi_file_error& e) {
            return e.what();
        }
        return "(loaded)";
    }

    std::filesystem::path dir_;
};

TEST_F(midi_file_on_disk, loads_a_file)
{
    const bytes_t bytes = rich_file();
    const midi_sequence_t from_file = load_midi_file(write("rich.mid", bytes));
    const midi_sequence_t from_memory = load_midi_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(from_file.messages, from_memory.messages);
    EXPECT_EQ(from_file.duration_us, from_memory.duration_us);
    EXPECT_EQ(from_file.track_count, 2u);
}

TEST_F(midi_file_on_disk, names_the_file_and_the_reason_for_every_unreadable_path)
{
    const bytes_t rich = rich_file();
    const std::filesystem::path fifo = dir_ / "pipe.mid";
    // With no writer at the other end, a plain open for reading would block, so the loader must
    // find out what the path is first. ASSERT, since without the pipe the case would only be a
    // missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The files are written while this array is built. text.mid has 14 bytes, as many as a MIDI
    // header, so it is refused for its content and not its length. In cut.mid the first track's
    // events start at 22 (14 + 8) and take 24 bytes, so 40 bytes end inside them; tracks are
    // counted from 1.
    const struct {
        std::filesystem::path path;
        std::string reason;
    } cases[] = {
        {write("empty.mid", {}), "the file is empty"},
        {write("text.mid", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0}), "not a MIDI file"},
        {write("cut.mid", bytes_t(rich.begin(), rich.begin() + 40)), "cut short in track 1"},
        {dir_ / "missing.mid", "no such file"},
        {dir_, "is a directory"},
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
} // namespace kg_play

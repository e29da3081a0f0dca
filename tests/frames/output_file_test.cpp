// The output files of a run: a file that the MIDI reader plays is never overwritten, and a start
// that fails on one output leaves every file as it was.
#include "host/frames/output_file.h"
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"
#include "tests/support/scratch_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>


#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kg_frames {
namespace {

namespace fs = std::filesystem;

// Asks create_output_files for several outputs at once in a scratch folder, then compares what is
// on disk with what should be there. Two cases expect an output_error whose text starts with the
// path at fault; the last expects handles that it can write to and close. The fixture reads the
// folder back as one map, so that a missing, extra or changed file shows in a single comparison.
class output_files : public kg_test::scratch_test_t {
protected:
    output_files() : scratch_test_t("kg_output_files") {}

    std::string path(const char* name) const { return scratch_test_t::path(name).string(); }

    // The files of the folder, by name, with their contents.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> all;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir()))
            all[entry.path().filename().string()] = kg_test::read_file(entry.path());
        return all;
    }
};

// A piece of one note, as a Standard MIDI File and wrapped in an RMID file.
std::string smf_bytes()
{
    const std::vector<std::uint8_t> bytes =
        kg_midi::write_midi_bytes({{{{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}}});
    return std::string(bytes.begin(), bytes.end());
}

// Low byte first, as RIFF sizes are stored: 300 gives 2C 01 00 00. The braces build the string
// from four chars, so that zero bytes stay in it.
std::string le32(std::uint32_t n)
{
    return {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
}

std::string rmid_bytes()
{
    const std::string smf = smf_bytes();
    std::string data = "data" + le32(std::uint32_t(smf.size())) + smf;
    // A RIFF chunk of odd length is followed by a zero byte that its own size leaves out and the
    // outer size counts. For 35 bytes of SMF the chunk says 35, and the outer size is 4 + 8 + 35 +
    // 1 = 48.
    if (smf.size() % 2)
        data += '\0';
    return "RIFF" + le32(std::uint32_t(4 + data.size())) + "RMID" + data;
}

TEST_F(output_files, refuse_every_existing_file_that_the_midi_reader_plays_and_leave_it_as_it_was)
{
    const struct {
        const char* name;
        std::string bytes;
    } pieces[] = {{"song.mid", smf_bytes()}, {"song.rmi", rmid_bytes()}};
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.name);
        kg_test::write_file(path(piece.name), piece.bytes);
        ASSERT_EQ(kg_midi::load_midi_file(path(piece.name)).messages.size(), 2u) << "the reader plays it";
        try {
            // The new file is named first, so that the last check shows that refusing a later name
            // leaves no earlier one behind.
            create_output_files({path("new.csv"), path(piece.name)}, {});
            FAIL() << "no error";
        } catch (const output_error& e) {
            EXPECT_EQ(std::string(e.what()), path(piece.name) + ": is a MIDI file; it is not overwritten");
        }
        EXPECT_EQ(kg_test::read_file(path(piece.name)), piece.bytes);
        EXPECT_FALSE(fs::exists(path("new.csv")));
    }
}

TEST_F(output_files, that_fail_on_a_later_output_change_no_existing_file_and_leave_no_new_one)
{
    kg_test::write_file(path("keep.txt"), "what the user had\n");
    const std::map<std::string, std::string> before = files();
    try {
        // The folder "no" does not exist, so the last path cannot be opened, after an existing and
        // a new file have come before it.
        create_output_files({path("keep.txt"), path("new.csv"), path("no/x.svg")}, {});
        FAIL() << "no error";
    } catch (const output_error& e) {
        EXPECT_EQ(std::string(e.what()), path("no/x.svg") + ": No such file or directory");
    }
    EXPECT_EQ(files(), before);
}

TEST_F(output_files, that_all_open_are_emptied_or_created_in_the_order_given)
{
    kg_test::write_file(path("old.txt"), "a longer text than the new one\n");
    // The empty name keeps its place in the result with a null handle, so that opened[2] still
    // belongs to the third name.
    std::vector<output_file_t> opened = create_output_files({path("old.txt"), "", path("new.txt")}, {});
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1].get(), nullptr);
    EXPECT_TRUE(opened[0].write("short\n"));
    EXPECT_TRUE(opened[2].write("new\n"));
    EXPECT_EQ(opened[0].close(), "");
    EXPECT_EQ(opened[2].close(), "");
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"old.txt", "short\n"}, {"new.txt", "new\n"}}));
}

} // namespace
} // namespace kg_frames

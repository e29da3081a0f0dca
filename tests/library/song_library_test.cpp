// The song library: what it keeps, what it refuses, and that a refusal or a failed write leaves
// the folder as it was.
#include "host/library/song_library.h"

#include "host/midi/midi_writer.h"
#include "tests/support/scratch_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace kg_library {
namespace {

namespace fs = std::filesystem;

// A one-track piece of the given length in quarters at 120 bpm (0.5 s a quarter), with a name.
std::string piece(const std::string& track_name = "Right Hand", unsigned quarters = 4)
{
    kg_midi::midi_track_t track;
    // 0xFF 0x03 opens a track name meta event. The text follows it directly, with no length byte
    // between them.
    std::vector<uint8_t> name{0xFF, 0x03};
    name.insert(name.end(), track_name.begin(), track_name.end());
    track.events.push_back({0, name});
    track.events.push_back({0, {0x90, 60, 100}});
    // At 480 ticks a quarter, the default 4 quarters put the note off at tick 1920, which is 2 s.
    track.events.push_back({480 * quarters, {0x80, 60, 0}});
    const auto bytes = kg_midi::write_midi_bytes({track});
    return std::string(bytes.begin(), bytes.end());
}

class song_library : public kg_test::scratch_test_t {
protected:
    song_library() : scratch_test_t("kg-library") {}
    void SetUp() override
    {
        scratch_test_t::SetUp();
        // Because the folder is missing at the start, tests that do not create it also check that
        // the library does. names() throws while it is missing.
        folder_ = path("songs"); // not there yet
    }

    // The names in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_))
            out.push_back(e.path().filename().string());
        // A directory iterator gives entries in no set order, so they are sorted before tests
        // compare them.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
};

TEST_F(song_library, keeps_an_upload_under_a_name_of_its_own_and_lists_it_with_what_the_reader_found)
{
    song_library_t library(folder_);
    // The name holds a path, underscores, a hyphen and an extension. Only its last part may shape
    // the title, and none of it may steer where the file is written.
    const auto song = library.add(piece("Right Hand", 8), "../../etc/Moonlight_sonata-1st.mid");

    EXPECT_EQ(song.title, "Moonlight sonata 1st");
    EXPECT_TRUE(song.id.rfind("song-", 0) == 0) << song.id;
    EXPECT_EQ(song.id.find('/'), std::string::npos);
    // 8 quarters of 0.5 s each are 4 s, or 4,000,000 us.
    EXPECT_EQ(song.duration_us, 4'000'000u);
    EXPECT_EQ(song.tracks, 1u);
    EXPECT_EQ(song.track_names, std::vector<std::string>{"Right Hand"});
    EXPECT_EQ(names(), (std::vector<std::string>{"library.json", song.id}));
    EXPECT_EQ(library.path_of(song.id), folder_ / song.id);

    // A second library on the folder (the service restarted) sees the same song and title.
    song_library_t again(folder_);
    const auto listed = again.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Moonlight sonata 1st");
}

TEST_F(song_library, lists_files_put_in_the_folder_by_hand_and_searches_titles_and_track_names)
{
    fs::create_directories(folder_);
    kg_test::write_file(folder_ / "Fur_Elise.mid", piece("Treble"));
    kg_test::write_file(folder_ / "notes.txt", "not a song");
    // It has a song's name but no readable content, so it is listed with readable false, while
    // notes.txt is left out for its name.
    kg_test::write_file(folder_ / "broken.mid", "MThd but not really");
    song_library_t library(folder_);
    library.add(piece("Left Hand"), "Gymnopedie.mid");

    const auto all = library.list();
    ASSERT_EQ(all.size(), 3u);
    // Titles are sorted without regard to case: by plain byte values "Fur Elise" would come before
    // "broken".
    EXPECT_EQ(all[0].title, "broken");
    EXPECT_FALSE(all[0].readable);
    EXPECT_EQ(all[1].title, "Fur Elise");
    EXPECT_EQ(all[2].title, "Gymnopedie");

    // Each word of a search must be found, in any case, in the title or the track names of one
    // song. "FUR treble" finds one word in each, while "elise left" fails because its words belong
    // to two different songs. A blank search lists everything.
    const struct {
        const char* search;
        std::vector<std::string> titles;
    } cases[] = {
        {"elise", {"Fur Elise"}},
        {"FUR treble", {"Fur Elise"}},
        {"left", {"Gymnopedie"}},
        {"elise left", {}},
        {"  ", {"broken", "Fur Elise", "Gymnopedie"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> titles;
        for (const auto& s : library.list(c.search))
            titles.push_back(s.title);
        EXPECT_EQ(titles, c.titles) << "search \"" << c.search << "\"";
    }
}

// The finder stands for the service's: it names the first track's name as the right hand's.
TEST_F(song_library, lists_the_hands_its_finder_finds_once_a_version_of_a_file)
{
    unsigned finds = 0;
    const hands_finder_t finder = [&finds](const kg_midi::midi_sequence_t& piece) {
        ++finds;
        // The control character at the end is there to show that the finder's text is cleaned
        // before it is kept.
        return "right: " + piece.track_names.at(0) + "\x01";
    };
    // A folder as an older version left it: a song copied in by hand, an index of titles alone.
    fs::create_directories(folder_);
    kg_test::write_file(folder_ / "by_hand.mid", piece("Treble"));
    kg_test::write_file(folder_ / "library.json", R"({"titles": {"by_hand.mid": "Fur Elise"}})");
    song_library_t library(folder_, {}, finder);
    const auto added = library.add(piece("RH"), "Gymnopedie.mid");
    EXPECT_EQ(added.hands, "right: RH") << "cleaned as a title is";

    auto hands_of = [&](const std::string& id) { return library.song(id).hands; };
    EXPECT_EQ(library.list()[0].title, "Fur Elise");
    EXPECT_EQ(hands_of("by_hand.mid"), "right: Treble");
    // One call was for the added piece and one for by_hand.mid. The list and the lookups in
    // between must reuse those results.
    EXPECT_EQ(finds, 2u) << "found again for a file that has not changed";

    // A file changed on the disk is read, and its hands found, again.
    kg_test::write_file(folder_ / "by_hand.mid", piece("Right Hand", 8));
    EXPECT_EQ(hands_of("by_hand.mid"), "right: Right Hand");
    EXPECT_EQ(finds, 3u);

    // A library without a finder gives no hands, even for a song whose hands another library on
    // this folder has found.
    EXPECT_EQ(song_library_t(folder_).song(added.id).hands, "") << "no finder, no hands";
}

TEST_F(song_library, refuses_what_it_must_not_keep_and_keeps_nothing_of_it)
{
    // The limits are small so that each can be passed alone: a valid piece with a 200-byte track
    // name is below 4096 bytes but over the total of 200. The 4097 bytes of 'x' are not MIDI
    // either, so too_large shows that the size is checked first.
    library_limits_t limits;
    limits.max_file_size = 4096;
    limits.max_total_size = 200;
    limits.max_songs = 1;
    const struct {
        const char* name;
        std::string bytes;
        library_fault_t fault;
    } cases[] = {
        {"too large", std::string(4097, 'x'), library_fault_t::too_large},
        {"not MIDI", "hello", library_fault_t::not_midi},
        {"empty", "", library_fault_t::not_midi},
        {"past the total size", piece(std::string(200, 'n')), library_fault_t::full},
    };
    for (const auto& c : cases) {
        song_library_t library(folder_, limits);
        try {
            library.add(c.bytes, "x.mid");
            ADD_FAILURE() << c.name << ": kept";
        } catch (const library_error& e) {
            EXPECT_EQ(e.fault, c.fault) << c.name << ": " << e.what();
        }
        // names() would throw if the folder were missing, so this also shows that it was created
        // although nothing was kept.
        EXPECT_TRUE(names().empty()) << c.name;
    }

    song_library_t library(folder_, limits);
    library.add(piece(), "one.mid");
    try {
        // Both pieces are short enough to fit in 200 bytes together, so it is the limit of one
        // song that refuses the second.
        library.add(piece(), "two.mid");
        ADD_FAILURE() << "a second song in a library of one";
    } catch (const library_error& e) {
        EXPECT_EQ(e.fault, library_fault_t::full);
    }
    EXPECT_EQ(library.list().size(), 1u);
}

TEST_F(song_library, looks_ids_up_among_its_own_names_only)
{
    fs::create_directories(folder_ / "sub");
    kg_test::write_file(folder_ / "sub" / "hidden.mid", piece());
    kg_test::write_file(folder_.parent_path() / "outside.mid", piece());
    song_library_t library(folder_);
    const auto song = library.add(piece(), "a.mid");

    // These try a way out of the folder, a file in a subfolder, the library's own index, the empty
    // and dot names, and the bare prefix of an id.
    for (const char* id : {"../outside.mid", "sub/hidden.mid", "library.json", "", ".", "..", "song-"}) {
        EXPECT_THROW(library.path_of(id), library_error) << id;
        EXPECT_THROW(library.remove(id), library_error) << id;
        EXPECT_THROW(library.rename(id, "x"), library_error) << id;
    }
    // A remove that followed "../outside.mid" would have deleted this file.
    EXPECT_TRUE(fs::exists(folder_.parent_path() / "outside.mid"));
    fs::remove(folder_.parent_path() / "outside.mid");
    // Only the added song counts: subfolders are not searched, so hidden.mid is not listed.
    EXPECT_EQ(library.list().size(), 1u);
}

TEST_F(song_library, renames_and_deletes)
{
    song_library_t library(folder_);
    const auto song = library.add(piece(), "a.mid");

    // Runs of spaces, tabs, line breaks and control characters become one space, and the ends are
    // trimmed.
    EXPECT_EQ(library.rename(song.id, "  Clair \t de\nlune \x01 ").title, "Clair de lune");
    EXPECT_EQ(song_library_t(folder_).song(song.id).title, "Clair de lune");
    EXPECT_EQ(library.song(song.id).id, song.id) << "the file keeps its name";

    // A title that is blank once cleaned is refused, and so is one a single byte too long: rename
    // does not cut it, as clean_title does.
    for (const std::string& title : {std::string(""), std::string(" \n "), std::string(max_title_bytes + 1, 'a')}) {
        try {
            library.rename(song.id, title);
            ADD_FAILURE() << "title of " << title.size() << " bytes taken";
        } catch (const library_error& e) {
            EXPECT_EQ(e.fault, library_fault_t::bad_title);
        }
    }
    EXPECT_EQ(library.song(song.id).title, "Clair de lune");

    library.remove(song.id);
    EXPECT_TRUE(library.list().empty());
    EXPECT_EQ(names(), std::vector<std::string>{"library.json"});
    try {
        library.remove(song.id);
        ADD_FAILURE() << "deleted twice";
    } catch (const library_error& e) {
        EXPECT_EQ(e.fault, library_fault_t::not_found);
    }
}

// In a child: uploads a song while the process's files may not grow past 1 KiB, as on a full
// disk, and exits 0 when the library refused it as a write that found no space.
[[noreturn]] void upload_with_files_limited_to_1_kib(const fs::path& folder)
{
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // library can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered too, and an unprivileged process cannot raise it again, which is
    // why this runs in a child.
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    song_library_t library(folder);
    try {
        // The track name alone is 2000 bytes, so the file cannot fit in 1024.
        library.add(piece(std::string(2000, 'x')), "big.mid");
    } catch (const library_error& e) {
        const bool said = std::string(e.what()).find("no space") != std::string::npos;
        // _Exit leaves at once, without running destructors or exit handlers inherited from the
        // test process. Status 1 means the wrong fault or message, 2 below that the song was
        // taken.
        std::_Exit(e.fault == library_fault_t::io && said ? 0 : 1);
    }
    std::_Exit(2);
}

TEST_F(song_library, a_write_that_fails_for_want_of_space_leaves_nothing_half_written)
{
    song_library_t(folder_).add(piece(), "first.mid");
    const auto before = names();
    // The upload's write fails for want of space; the folder must be as it was.
    EXPECT_EXIT(upload_with_files_limited_to_1_kib(folder_), ::testing::ExitedWithCode(0), "");
    // Equal names mean that neither a partial song nor a temporary file stayed behind.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(song_library_t(folder_).list().size(), 1u);
}

TEST(clean_title, keeps_text_and_drops_what_could_act_on_a_page_or_terminal)
{
    // The escape character becomes a space, but the printable "[31m" after it stays. Bytes that
    // are not valid UTF-8 are dropped, among them C0 AE, an overlong form of a dot. In the last
    // case "é" takes two bytes and would end at byte 201, past the limit, so the whole character
    // goes and not half of it.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Für Elise", "Für Elise"},
        {"a\x1b[31mb", "a [31mb"},
        {"bad \xff\xfe utf8", "bad utf8"},
        {"\xc0\xae\xc0\xae", ""},
        {std::string(300, 'z'), std::string(max_title_bytes, 'z')},
        {std::string(199, 'z') + "é", std::string(199, 'z')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_title(c.in), c.out) << c.in;
}

TEST(is_song_file_name, takes_midi_names_only)
{
    for (const char* name : {"a.mid", "A.MID", "b.midi", "c.rmi", "d.kar"})
        EXPECT_TRUE(is_song_file_name(name)) << name;
    // A name needs something before its extension, no leading dot and no slash. The extension's
    // case does not matter, as "A.MID" above shows.
    for (const char* name : {"", ".mid", ".hidden.mid", "a/b.mid", "a.txt", "mid", "library.json"})
        EXPECT_FALSE(is_song_file_name(name)) << name;
}

} // namespace
} // namespace kg_library

// Saving a set-up into the user's file: only what changed, in the user's text, by the user's
// right to write it, with its owner and mode, through a new file that replaces it.
#include "host/setup/setup_document.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_save.h"
#include "host/setup/setup_toml.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace kg_setup;
namespace fs = std::filesystem;

// Gives each test an empty folder of its own, saves a set-up into a file there with save_toml, and
// checks the result on disk. Some tests compare the text byte for byte, others read the file back
// into a set-up, and others compare inode, mode and owner to tell a replaced file from an
// untouched one. Counting the folder's entries shows whether a save left a temporary file behind.
// A failed save must throw setup_error and leave the old text in place.
class save_toml_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process reuse the path one after another.
        dir = fs::temp_directory_path() / ("kg_setup_save_" + std::to_string(::getpid()));
        // Leftovers of a run that broke off would upset the counts of files().
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // One test takes away the right to write into the folder. Without giving it back,
        // remove_all could not delete the files in it.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }

    // Starts from the defaults, so whatever the file leaves out compares equal to a fresh setup_t.
    // The names passed along include "play", a table that one test keeps in its file beside the
    // set-up's own.
    static setup_t read(const fs::path& file)
    {
        setup_t setup;
        apply_document(setup, read_toml_file(file), file.string(), {"play", "live", "practice"});
        return setup;
    }

    // Counts the direct entries of the folder, subfolders included, without going into them.
    std::size_t files() const { return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    fs::path dir;
};

// What the run took from its command line (here, the key count) is not the file's: a save
// writes what changed since the file was read, and only that.
TEST_F(save_toml_test, writes_what_changed_since_the_file_was_read_into_its_text)
{
    const fs::path file = dir / "stage.toml";
    // Works on a copy, so the example itself is never written.
    const std::string text = kg_test::read_file(std::string(KEYGLOW_EXAMPLES) + "/setup.toml");
    kg_test::write_file(file, text);
    setup_t run = read(file);
    run.keys = 61;
    // Copied after the key count was set, so both hold 61 and differ only in channel 3. That is
    // why 61 must not reach the file.
    setup_t changed = run;
    apply_json_patch(changed, R"({"channels": {"3": "#102030"}})");
    save_toml(changed, file, &run);
    const std::string saved = kg_test::read_file(file);
    const std::size_t at = text.find("10 = \"off\"");
    ASSERT_NE(at, std::string::npos);
    // Just past the line break of the channel 10 line, where the new channel's line is expected.
    const std::size_t line_end = text.find('\n', at) + 1;
    EXPECT_EQ(saved, text.substr(0, line_end) + "3 = \"#102030\"\n" + text.substr(line_end));
    // Built from the defaults, with no 61 in it, so the comparison would also catch the key count
    // being saved.
    setup_t want;
    apply_json_patch(want, R"({"channels": {"3": "#102030"}})");
    EXPECT_EQ(read(file), want);
    EXPECT_EQ(files(), 1u) << "a temporary file was left";
}

TEST_F(save_toml_test, without_the_set_up_read_makes_the_file_read_as_the_set_up_and_keeps_the_rest)
{
    const fs::path file = dir / "set-up.toml";
    kg_test::write_file(file, "# mine\n[keyboard]\nkeys = 49\n[play]\nspeed = 2.0\n");
    setup_t setup;
    apply_json_patch(setup, R"({"keyboard": {"keys": 76, "lowest": "E1", "notes": {"2": "C#2"}},
                                "channels": {"2": "#abcdef", "10": "pink"}, "scale": {"C#4": "gold"},
                                "sources": {"scale": {"priority": 1, "disabled": [4]}},
                                "palette": {"3": "#010203/9"}, "leds": {"per_key": 1.6, "fade": 10}})");
    // With no earlier set-up to compare with, the file's own content decides what has to change:
    // 49 keys become 76 in the same line.
    save_toml(setup, file);
    EXPECT_EQ(read(file), setup);
    const std::string saved = kg_test::read_file(file);
    EXPECT_TRUE(saved.starts_with("# mine\n[keyboard]\nkeys = 76\n")) << saved;
    const doc_value_t doc = read_toml_file(file);
    // The table must exist before the next line follows the pointer.
    ASSERT_NE(doc.member("play"), nullptr);
    EXPECT_EQ(doc.member("play")->member("speed")->real, 2.0);
    EXPECT_EQ(files(), 1u);
}

TEST_F(save_toml_test, that_changes_nothing_writes_nothing)
{
    const fs::path file = dir / "set-up.toml";
    kg_test::write_file(file, "[keyboard]\nkeys = 49\n");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    setup_t setup;
    setup.keys = 49;
    save_toml(setup, file);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A save that writes puts a new file in place, with another inode. The same inode means that
    // no replacement took place.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A read-only file stays as it is, also for root, who may write any file but not one whose
// mode lets no one write it.
TEST_F(save_toml_test, refuses_a_read_only_file_and_leaves_it_as_it_was)
{
    const fs::path file = dir / "set-up.toml";
    kg_test::write_file(file, "[keyboard]\nkeys = 49\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    try {
        // The default set-up differs from the 49 keys in the file, so there is something to write
        // and the refusal is really reached.
        save_toml(setup_t(), file);
        FAIL() << "no error";
    } catch (const setup_error& e) {
        EXPECT_EQ(e.file(), file.string());
        // Only the start is compared, as the cause after it may differ between root and other
        // users.
        EXPECT_TRUE(e.reason().starts_with("cannot write it: ")) << e.reason();
    }
    EXPECT_EQ(kg_test::read_file(file), "[keyboard]\nkeys = 49\n");
    EXPECT_EQ(files(), 1u);
}

// The new file takes the old one's owner, group and mode: run as root, a user's file stays the
// user's.
TEST_F(save_toml_test, keeps_the_owner_the_group_and_the_mode_of_the_file)
{
    const fs::path file = dir / "set-up.toml";
    kg_test::write_file(file, "[keyboard]\nkeys = 49\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (::geteuid() == 0) { // another user's file
        // Only root may give a file away. The ids are plain numbers and need no account behind
        // them.
        ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    save_toml(setup_t(), file);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Shows that a new file took the place of the old one. Had the old file stayed, the checks of
    // mode and owner would prove nothing.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(read(file), setup_t());
}

TEST_F(save_toml_test, through_a_link_replaces_the_file_it_names)
{
    kg_test::write_file(dir / "real.toml", "[keyboard]\nkeys = 49\n");
    // The target is relative, so it has to be resolved from the link's folder and not from the
    // working directory.
    fs::create_symlink("real.toml", dir / "link.toml");
    setup_t setup;
    setup.keys = 50;
    save_toml(setup, dir / "link.toml");
    // Replacing the path as given would have turned the link into a plain file and left real.toml
    // with 49 keys.
    EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
    EXPECT_EQ(kg_test::read_file(dir / "real.toml"), "[keyboard]\nkeys = 50\n");
}

TEST_F(save_toml_test, that_cannot_write_throws_and_leaves_the_old_file)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    const fs::path file = dir / "set-up.toml";
    kg_test::write_file(file, "[keyboard]\nkeys = 49\n");
    // The file itself stays writable, but no new file can be created beside it, which is the step
    // that has to fail.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(save_toml(setup_t(), file), setup_error);
    EXPECT_EQ(kg_test::read_file(file), "[keyboard]\nkeys = 49\n");
}

TEST_F(save_toml_test, into_a_folder_that_does_not_exist_throws_naming_the_file_and_writes_nothing)
{
    const fs::path file = dir / "no" / "set-up.toml";
    try {
        save_toml(setup_t(), file);
        FAIL() << "no error";
    } catch (const setup_error& e) {
        EXPECT_EQ(e.file(), file.string());
        EXPECT_EQ(e.reason(), "cannot write it: No such file or directory");
    }
    // Also shows that the missing folder was not created, since it would count as an entry.
    EXPECT_EQ(files(), 0u);
}

TEST_F(save_toml_test, refuses_to_replace_a_file_that_is_not_toml)
{
    const fs::path file = dir / "notes.txt";
    kg_test::write_file(file, "these are my notes = =\n");
    // The old text has to be parsed before it can be edited, so text that is not TOML stops the
    // save before anything is replaced.
    EXPECT_THROW(save_toml(setup_t(), file), setup_error);
    EXPECT_EQ(kg_test::read_file(file), "these are my notes = =\n");
}

} // namespace

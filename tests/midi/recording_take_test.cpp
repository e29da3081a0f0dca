// Numbered takes: the name a take number gives, the names that cannot number takes, and takes
// created in a folder: one past the highest there, never over an existing file.
#include "host/midi/recording_take.h"

#include "tests/support/scratch_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <string>

namespace kg_midi {
namespace {

namespace fs = std::filesystem;

TEST(take_path, writes_the_number_in_three_digits_at_least_where_the_name_says)
{
    const struct {
        const char* name;
        unsigned number;
        const char* path;
    } cases[] = {
        {"", 1, "take-001.mid"},
        {"", 12, "take-012.mid"},
        {"", 1234, "take-1234.mid"},
        {"song %N.mid", 3, "song 003.mid"},
        {"takes/%N-piano.mid", 40, "takes/040-piano.mid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(take_path(c.name, c.number), c.path) << c.name;
    EXPECT_TRUE(is_numbered_take(""));
    EXPECT_TRUE(is_numbered_take("a-%N.mid"));
    EXPECT_FALSE(is_numbered_take("take.mid"));
}

TEST(take_path, refuses_a_mark_in_the_folder_or_twice_in_the_name)
{
    for (const char* name : {"%N/take.mid", "take-%N-%N.mid"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(take_path(name, 1), take_error);
        EXPECT_THROW(create_take(name), take_error);
    }
}

// A scratch folder of its own, removed at the end.
class create_take_test : public kg_test::scratch_test_t {
protected:
    create_take_test() : scratch_test_t("kg-takes") {}

    // Returns: the path of the take created from name (relative to the folder), closed.
    std::string create(const std::string& name)
    {
        take_file_t take = create_take((dir() / name).string());
        EXPECT_NE(take.file, nullptr);
        if (take.file)
            std::fclose(take.file);
        return fs::path(take.path).lexically_relative(dir()).string();
    }
};

TEST_F(create_take_test, numbers_takes_from_one_past_the_highest_and_never_overwrites)
{
    EXPECT_EQ(create("take-%N.mid"), "take-001.mid");
    EXPECT_EQ(create("take-%N.mid"), "take-002.mid");
    kg_test::write_file(dir() / "take-007.mid", "kept");
    kg_test::write_file(dir() / "take-x.mid", "not a take number");
    kg_test::write_file(dir() / "take-010.midi", "another name");
    EXPECT_EQ(create("take-%N.mid"), "take-008.mid");
    EXPECT_EQ(kg_test::read_file(dir() / "take-007.mid"), "kept");
    EXPECT_EQ(create("other %N.mid"), "other 001.mid"); // each name counts its own takes
}

TEST_F(create_take_test, says_which_file_it_cannot_create_and_why)
{
    try {
        create_take((dir() / "missing" / "take-%N.mid").string());
        FAIL() << "a take in a folder that does not exist";
    } catch (const take_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("missing/take-001.mid: cannot create: "), std::string::npos) << text;
    }
}

} // namespace
} // namespace kg_midi

// Set-up files edited in place: a change through the web page's JSON writes only the values
// that changed, where the file has them, and keeps everything else of the user's text.
#include "host/setup/setup_document.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_toml.h"
#include "host/setup/setup_toml_edit.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kg_setup;

// The set-up that a file's text gives, its subcommands' tables left to them.
setup_t set_up_of(const std::string& text)
{
    setup_t setup;
    apply_document(setup, parse_toml(text, "mine.toml"), "mine.toml", {"play", "live", "practice"});
    return setup;
}

struct edit_case_t {
    const char* name;
    const char* text;  // the file
    const char* patch; // the change, as the web page sends it
    const char* edited;
};

class toml_edits : public ::testing::TestWithParam<edit_case_t> {};

TEST_P(toml_edits, write_what_changed_where_the_file_has_it_and_keep_the_rest)
{
    const edit_case_t& c = GetParam();
    const setup_t loaded = set_up_of(c.text);
    setup_t changed = loaded;
    apply_json_patch(changed, c.patch);
    const std::string edited = edited_toml(c.text, "mine.toml", changed, &loaded);
    EXPECT_EQ(edited, c.edited);
    EXPECT_EQ(set_up_of(edited), changed);
}

INSTANTIATE_TEST_SUITE_P(
    table, toml_edits,
    ::testing::Values(
        edit_case_t{"value_in_place_with_its_comment", "# mine\n[keyboard]\nkeys = 61   # the stage piano\nsustain = false\n",
                    R"({"keyboard": {"keys": 76}})", "# mine\n[keyboard]\nkeys = 76   # the stage piano\nsustain = false\n"},
        edit_case_t{"spellings_of_what_did_not_change", "[scale]\nDb4 = 'gold'\n  e4 = \"gold\"  # third\n",
                    R"({"scale": {"E4": "#102030"}})", "[scale]\nDb4 = 'gold'\n  e4 = \"#102030\"  # third\n"},
        edit_case_t{"new_key_at_the_end_of_its_table",
                    "[keyboard]\nkeys = 61\n\n# the colours\n[channels]\n1 = \"red\"\n",
                    R"({"keyboard": {"transpose": -2}, "channels": {"2": "#102030"}})",
                    "[keyboard]\nkeys = 61\ntranspose = -2\n\n# the colours\n[channels]\n1 = \"red\"\n2 = \"#102030\"\n"},
        edit_case_t{"new_key_of_a_table_with_only_comments", "[channels]\n# 1 = \"red\"\n\n[play]\nspeed = 2.0\n",
                    R"({"channels": {"1": "#102030"}})", "[channels]\n1 = \"#102030\"\n# 1 = \"red\"\n\n[play]\nspeed = 2.0\n"},
        edit_case_t{"new_table_at_the_end", "[play]\nspeed = 2.0", R"({"direct_keys": {"5": "#102030"}})",
                    "[play]\nspeed = 2.0\n\n[direct_keys]\n5 = \"#102030\"\n"},
        edit_case_t{"new_note_in_quotes_for_its_sharp", "[scale]\nC4 = 4\n", R"({"scale": {"61": "#102030"}})",
                    "[scale]\nC4 = 4\n\"C#4\" = \"#102030\"\n"},
        edit_case_t{"entry_gone_with_its_line", "[scale]\nC4 = \"gold\"  # the root\nE4 = \"gold\"\n",
                    R"({"scale": {"C4": null}})", "[scale]\nE4 = \"gold\"\n"},
        edit_case_t{"inline_table", "[keyboard]\nnotes = { 1 = \"A0\", 2 = \"B0\" }  # two\n",
                    R"({"keyboard": {"notes": {"1": null, "3": "C1"}}})",
                    "[keyboard]\nnotes = { 2 = \"B0\", 3 = \"C1\" }  # two\n"},
        edit_case_t{"dotted_keys", "keyboard.keys = 61\n", R"({"keyboard": {"lowest": "C2", "notes": {"2": 50}}})",
                    "keyboard.keys = 61\nkeyboard.lowest = \"C2\"\nkeyboard.notes.2 = \"D3\"\n"},
        edit_case_t{"table_of_a_sub_table_header", "[sources.midi]\npriority = 1\n",
                    R"({"sources": {"scale": {"priority": 3}, "midi": {"disabled": [1, 3]}}})",
                    "[sources.midi]\npriority = 1\ndisabled = [\"red\", \"blue\"]\n\n[sources.scale]\npriority = 3\n"},
        edit_case_t{"array_over_lines", "[sources.keys]\ndisabled = [\"red\",\n  \"blue\"]  # not these\n",
                    R"({"sources": {"keys": {"disabled": [3]}}})",
                    "[sources.keys]\ndisabled = [\"blue\"]  # not these\n"},
        edit_case_t{"windows_line_ends", "[keyboard]\r\nkeys = 61\r\n", R"({"keyboard": {"transpose": 1}})",
                    "[keyboard]\r\nkeys = 61\r\ntranspose = 1\r\n"},
        edit_case_t{"nothing_that_the_file_says_already", "[keyboard]\nkeys = 0x3D\n", R"({"keyboard": {"keys": 61}})",
                    "[keyboard]\nkeys = 0x3D\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The example set-up, most of it comments: a change through the page changes one line of it
// and adds one to its table, and every other line stays as it was, in order.
TEST(toml_edits, keep_every_other_line_of_the_example_set_up_file)
{
    const std::string text = kg_test::read_file(std::string(KEYGLOW_EXAMPLES) + "/setup.toml");
    ASSERT_FALSE(text.empty());
    const setup_t loaded = set_up_of(text);
    setup_t changed = loaded;
    apply_json_patch(changed, R"({"channels": {"3": "#102030"}, "leds": {"brightness": 40}})");
    const std::string edited = edited_toml(text, "setup.toml", changed, &loaded);
    EXPECT_EQ(set_up_of(edited), changed);

    std::vector<std::string> expected;
    for (std::string line : kg_test::lines_of(text)) {
        if (line.starts_with("brightness = 100"))
            line.replace(0, 16, "brightness = 40");
        expected.push_back(line);
        if (line.starts_with("10 = \"off\""))
            expected.push_back("3 = \"#102030\"");
    }
    EXPECT_EQ(kg_test::lines_of(edited), expected) << edited;
}

// Without the set-up it was read as, a file is brought to read as the set-up given: every field
// it says otherwise, and every field it leaves out that the set-up does not leave at its default.
TEST(toml_edits, without_the_set_up_read_bring_the_file_to_read_as_the_set_up)
{
    const std::string text = "# mine\n[keyboard]\nkeys = 49\n\n[play]\nspeed = 2.0\n";
    setup_t setup;
    apply_json_patch(setup, R"({"keyboard": {"transpose": 3}, "scale": {"C4": "#102030"}, "palette": {"5": "#010203/9"}})");
    const std::string edited = edited_toml(text, "mine.toml", setup);
    EXPECT_EQ(set_up_of(edited), setup);
    EXPECT_TRUE(edited.starts_with("# mine\n[keyboard]\n")) << edited;
    EXPECT_NE(edited.find("[play]\nspeed = 2.0\n"), std::string::npos) << edited;
    EXPECT_EQ(edited.find("17"), std::string::npos) << "the new colour's code comes from its RGB: " << edited;
}

// Fewer keys, and the entries of the keys that are gone removed: the text reads as the set-up.
TEST(toml_edits, take_the_entries_of_keys_that_go_with_them)
{
    const std::string text = "[keyboard]\nkeys = 76\nnotes = { 70 = 100 }\n[direct_keys]\n75 = 3\n";
    setup_t fewer;
    fewer.keys = 61;
    const std::string edited = edited_toml(text, "mine.toml", fewer);
    EXPECT_EQ(edited, "[keyboard]\nkeys = 61\nnotes = {  }\n[direct_keys]\n");
    EXPECT_EQ(set_up_of(edited), fewer);
}

TEST(toml_edits, refuse_a_text_that_is_not_a_set_up)
{
    const setup_t setup;
    EXPECT_THROW(edited_toml("these are my notes = =\n", "notes.txt", setup), setup_error);
    EXPECT_THROW(edited_toml("[keyboard]\nkeyz = 3\n", "mine.toml", setup), setup_error);
}

} // namespace

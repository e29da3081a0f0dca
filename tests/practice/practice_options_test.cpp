// The practice options' table: its defaults are a default request's, each value lands in its
// field in the engine's units, and a value that will not do is refused naming its label.
#include "host/practice/practice_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace kg_practice {
namespace {

// Returns: request with the options given (by name), labelled as the command line labels them.
practice_request_t taken(const std::map<std::string, std::string>& values)
{
    // Starts from the struct's own initial values, so a field that take_practice_options leaves
    // alone shows up in the tests as it was built here.
    practice_request_t request;
    // Two callbacks stand in for a real source of options: the first looks up a given value with
    // its label, the second labels an option that was not given. Their labels differ ("--hands"
    // against "label of hands"), so a test can tell which of the two a label came from.
    take_practice_options(
        {[&](const practice_option_t& option) -> std::optional<option_text_t> {
             const auto it = values.find(std::string(option.name));
             // An option missing from the map is reported as not given rather than as an empty
             // text, which is what brings the table's default into play.
             if (it == values.end())
                 return std::nullopt;
             return option_text_t{it->second, "--" + std::string(option.name)};
         },
         [](const practice_option_t& option) { return "label of " + std::string(option.name); }},
        request);
    return request;
}

// Holds two sets of defaults together: those the table applies when nothing is given and those a
// request is built with. Changing a default in one place but not the other fails here.
TEST(practice_options, left_out_give_a_default_request_labelled_by_their_source)
{
    // none has been through the table with no options given; plain has not been touched by it.
    const practice_request_t none = taken({}), plain;
    const engine_options_t &e = none.engine, &d = plain.engine;
    EXPECT_EQ(e.mode, d.mode);
    EXPECT_EQ(e.hands, d.hands);
    EXPECT_EQ(e.hidden, d.hidden);
    EXPECT_EQ(e.look_ahead, d.look_ahead);
    EXPECT_EQ(e.tempo_percent, d.tempo_percent);
    EXPECT_EQ(e.tempo_up_percent, d.tempo_up_percent);
    EXPECT_EQ(e.loop, d.loop);
    EXPECT_EQ(e.follow_window_us, d.follow_window_us);
    EXPECT_EQ(e.play_along_percent, d.play_along_percent);
    EXPECT_EQ(none.step_window_us, plain.step_window_us);
    EXPECT_EQ(none.split, plain.split);
    // Only the texts are compared for these fields: the table has filled in the labels of none,
    // while plain never had a source to label it.
    for (auto field : {&practice_request_t::right, &practice_request_t::left, &practice_request_t::bars,
                       &practice_request_t::right_colour, &practice_request_t::left_colour,
                       &practice_request_t::wrong_colour, &practice_request_t::hint_colour,
                       &practice_request_t::history})
        EXPECT_EQ((none.*field).text, (plain.*field).text);
    // An option left out still gets a label, from the second callback in taken, so a later message
    // about its default can say where to change it.
    EXPECT_EQ(none.right_colour.label, "label of right-color");
    EXPECT_EQ(none.history.label, "label of history");
    EXPECT_EQ(none.hands_label, "label of hands");
}

// The check is a predicate over the whole request, so one case can set several options and look at
// all the fields they reach.
struct taken_case_t {
    const char* name;
    std::map<std::string, std::string> values;
    std::function<bool(const practice_request_t&)> holds;
};

class practice_options_take : public ::testing::TestWithParam<taken_case_t> {};

TEST_P(practice_options_take, puts_each_value_in_its_field)
{
    // A failure says only that the predicate was false; the case's name, given at the end of the
    // table below, tells which one it was.
    EXPECT_TRUE(GetParam().holds(taken(GetParam().values)));
}

INSTANTIATE_TEST_SUITE_P(
    values, practice_options_take,
    ::testing::Values(
        taken_case_t{"windows_in_microseconds",
                     {{"chord-window", "1"}, {"follow-window", "2000"}},
                     [](const practice_request_t& r) {
                         // The options are in milliseconds and the fields in microseconds: 1
                         // becomes 1000 and 2000 becomes 2000000.
                         return r.step_window_us == 1000 && r.engine.follow_window_us == 2000000;
                     }},
        taken_case_t{"the_ranges_ends_and_a_plus_sign",
                     {{"look-ahead", "0"}, {"tempo", "+200"}, {"tempo-up", "100"}},
                     [](const practice_request_t& r) {
                         // "+200" is read as 200, the highest tempo allowed, so one leading plus
                         // sign is accepted.
                         return r.engine.look_ahead == 0 && r.engine.tempo_percent == 200 &&
                                r.engine.tempo_up_percent == 100;
                     }},
        taken_case_t{"hands_and_hidden_hands_and_where_hands_came_from",
                     {{"hands", "left"}, {"hide", "right"}},
                     [](const practice_request_t& r) {
                         return r.engine.hands == hands_t::left && r.engine.hidden == hands_t::right &&
                                r.hands_label == "--hands";
                     }},
        taken_case_t{"a_split_by_name",
                     {{"split", "C#4"}},
                     [](const practice_request_t& r) { return r.split == 61u; }},
        taken_case_t{"flags_on_and_play_along_at_a_quiet_velocity",
                     {{"loop", "true"}, {"play-along", "true"}, {"mode", "follow"}},
                     [](const practice_request_t& r) {
                         // play-along is given as a flag but stored as a percentage: "true"
                         // becomes 40.
                         return r.engine.loop && r.engine.play_along_percent == 40 &&
                                r.engine.mode == mode_t::follow;
                     }},
        taken_case_t{"texts_for_prepare_kept_with_their_labels",
                     {{"right", "RH"}, {"bars", "2-3"}, {"hint-color", "gold"}, {"history", "h.csv"}},
                     [](const practice_request_t& r) {
                         // These values stay as the text that was typed: "2-3" is not yet split
                         // into bars, nor "gold" turned into a colour. Each keeps its label for
                         // errors found later.
                         return r.right.text == "RH" && r.right.label == "--right" && r.bars.text == "2-3" &&
                                r.hint_colour.text == "gold" && r.history.text == "h.csv";
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

struct refused_case_t {
    const char* option;
    const char* text;
    const char* error;
};

class practice_options_refuse : public ::testing::TestWithParam<refused_case_t> {};

// The whole message is compared, so rewording it or changing a range in the table means changing
// the cases below too.
TEST_P(practice_options_refuse, a_value_that_will_not_do_naming_its_label)
{
    const refused_case_t& c = GetParam();
    try {
        taken({{c.option, c.text}});
        // Reached only if the value was accepted. An exception of another type is not caught here,
        // and GoogleTest reports it as a failure.
        ADD_FAILURE() << "taken";
    } catch (const option_error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

// 0 and 501 lie just outside the chord window's range of 1 to 500. "+-30" and "+" show that a plus
// sign must be followed by digits, and "150ms" that nothing may follow the number. "none" is
// refused for hands, though the message for hide offers it.
INSTANTIATE_TEST_SUITE_P(
    values, practice_options_refuse,
    ::testing::Values(refused_case_t{"chord-window", "0", "--chord-window: must be a number from 1 to 500, not '0'"},
                      refused_case_t{"chord-window", "501", "--chord-window: must be a number from 1 to 500, not '501'"},
                      refused_case_t{"tempo", "+-30", "--tempo: must be a number from 10 to 200, not '+-30'"},
                      refused_case_t{"tempo", "+", "--tempo: must be a number from 10 to 200, not '+'"},
                      refused_case_t{"follow-window", "150ms",
                                     "--follow-window: must be a number from 10 to 2000, not '150ms'"},
                      refused_case_t{"hands", "none", "--hands: must be right, left or both, not 'none'"},
                      refused_case_t{"hide", "feet", "--hide: must be right, left or both (or none), not 'feet'"},
                      refused_case_t{"loop", "yes", "--loop: must be true or false, not 'yes'"},
                      refused_case_t{"split", "H4",
                                     "--split: must be a note from 0 to 127 or a name from C-1 to G9 (C4 = 60), not "
                                     "'H4'"}),
    [](const auto& info) {
        // Options such as chord-window and tempo come up more than once, so the case's index is
        // added to keep the names unique, as GoogleTest requires: chord_window_0, chord_window_1,
        // tempo_2.
        std::string name = std::string(info.param.option) + "_" + std::to_string(info.index);
        // GoogleTest allows only letters, digits and underscores in these names, so hyphens are
        // replaced.
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

} // namespace
} // namespace kg_practice

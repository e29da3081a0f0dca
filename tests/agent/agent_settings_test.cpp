// The table of the agent's settings describes each of the twelve once, in order: its id at its
// place, a setter's name, as many named arguments as it takes, each of a kind whose meaningful
// range is not empty. (What each call does to the agent, the scenarios show: the scenario
// runner calls every setting through the table.)
#include "host/agent/agent_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kg_agent {
namespace {

TEST(agent_settings, describe_each_setting_once_in_order)
{
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const setting_t& s = settings[i];
        SCOPED_TRACE(std::string(s.name));
        EXPECT_EQ(std::size_t(s.id), i);
        EXPECT_EQ(&setting(s.id), &s);
        EXPECT_TRUE(s.name.starts_with("set_"));
        EXPECT_TRUE(names.insert(s.name).second) << "named twice";
        ASSERT_GE(s.arity, 1u);
        ASSERT_LE(s.arity, 3u);
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_EQ(!s.args[a].name.empty(), a < s.arity) << "argument " << a;
            if (a < s.arity) {
                const arg_range_t range = meaningful_range(s.args[a].kind, 88);
                EXPECT_LE(range.min, range.max);
            }
        }
        EXPECT_NE(s.call, nullptr);
    }
    EXPECT_EQ(names.size(), setting_count);
}

TEST(agent_settings, give_the_ranges_the_agent_gives_a_meaning)
{
    const struct {
        arg_kind_t kind;
        std::int64_t min, max;
    } cases[] = {
        {arg_kind_t::semitones, -127, 127}, {arg_kind_t::flag, 0, 1},    {arg_kind_t::priority, 1, 4},
        {arg_kind_t::colour, 0, 255},       {arg_kind_t::channel, 1, 16}, {arg_kind_t::key, 1, 61},
        {arg_kind_t::note, 1, 128},
    };
    for (const auto& c : cases) {
        const arg_range_t range = meaningful_range(c.kind, 61);
        EXPECT_EQ(range.min, c.min) << int(c.kind);
        EXPECT_EQ(range.max, c.max) << int(c.kind);
    }
}

} // namespace
} // namespace kg_agent

// The legend of a set-up: the codes that light with what lights in them (the channels a piece
// plays, with their tracks' names, the scale, the direct keys), then the channels that stay dark.
#include "host/setup/setup_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace kg_setup {
namespace {

using entries_t = std::vector<kg_colour::legend_entry_t>;

TEST(legend_of, lists_the_channels_a_piece_plays_with_their_names_and_the_dark_ones_last)
{
    setup_t setup;
    setup.scale[60] = 4;
    setup.direct_keys[1] = 7;
    channel_names_t names;
    names[1] = "Right hand";
    names[10] = "Drums";
    EXPECT_EQ(legend_of(setup, names, {1, 2, 4, 10}), (entries_t{{1, "ch 1 Right hand"},
                                                                 {2, "ch 2"},
                                                                 {4, "ch 4, scale"},
                                                                 {7, "keys"},
                                                                 {0, "ch 10 Drums"}}));
    // Without a piece (live), every channel.
    const entries_t live = legend_of(setup);
    ASSERT_EQ(live.size(), 16u) << "15 channels in their colours, with the scale and keys, and the dark";
    EXPECT_EQ(live.back(), (kg_colour::legend_entry_t{0, "ch 10"}));
}

TEST(legend_of, says_a_channel_is_dark_when_its_colour_is_off_or_its_source_never_shows_it)
{
    setup_t setup;
    setup.channel_colour[2] = 0;
    setup.of(source_t::midi).disabled = {3};
    EXPECT_EQ(legend_of(setup, {}, {1, 2, 3}), (entries_t{{1, "ch 1"}, {0, "ch 2, ch 3"}}));
    setup.of(source_t::midi).priority = max_priority;
    EXPECT_EQ(legend_of(setup, {}, {1, 2}), (entries_t{{0, "ch 1, ch 2"}}));
}

} // namespace
} // namespace kg_setup

// Warnings of one kind (differing only in their numbers) told three times and then counted,
// each kind on its own, in the order they came.
#include "host/run/repeated_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg_run {
namespace {

// The whole result is compared: three lines remain of 65535, and the third carries the count of
// the rest, 65535 - 3 = 65532.
TEST(repeated_warnings, are_told_three_times_then_counted)
{
    std::vector<std::string> warnings;
    for (unsigned track = 1; track <= 65535; ++track)
        warnings.push_back("song2.mid: track " + std::to_string(track) + " has no end-of-track event");
    EXPECT_EQ(fold_repeated_warnings(warnings),
              (std::vector<std::string>{"song2.mid: track 1 has no end-of-track event",
                                        "song2.mid: track 2 has no end-of-track event",
                                        "song2.mid: track 3 has no end-of-track event (and 65532 more like it)"}));
}

// Four warnings differ only in the track number: the fourth is folded into the third, whose line
// gets "(and 1 more like it)" at its own place. That text depends on what comes later, so it can't
// be settled before the list has been seen to its end. Track 5's warning starts alike but goes on
// differently, so it is a kind of its own.
TEST(repeated_warnings, count_each_kind_apart_and_keep_the_order_they_came_in)
{
    const std::vector<std::string> warnings = {
        "a.mid: track 1 has no end-of-track event", "a.mid: the file is cut short in track 9",
        "a.mid: track 2 has no end-of-track event", "a.mid: track 3 has no end-of-track event",
        "a.mid: track 4 has no end-of-track event", "a.mid: track 5: a running status at byte 17",
    };
    EXPECT_EQ(fold_repeated_warnings(warnings),
              (std::vector<std::string>{"a.mid: track 1 has no end-of-track event",
                                        "a.mid: the file is cut short in track 9",
                                        "a.mid: track 2 has no end-of-track event",
                                        "a.mid: track 3 has no end-of-track event (and 1 more like it)",
                                        "a.mid: track 5: a running status at byte 17"}));
    // The second argument replaces the limit of three: no kind comes more than four times here, so
    // with 10 the list returns unchanged.
    EXPECT_EQ(fold_repeated_warnings(warnings, 10), warnings) << "fewer than shown: all of them";
}

} // namespace
} // namespace kg_run

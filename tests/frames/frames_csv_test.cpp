// LED frames come out as CSV with a header and one row per frame.
#include "host/frames/frames_csv.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kg_frames {
namespace {

TEST(frames_csv, writes_the_header_and_one_row_per_frame)
{
    std::string text = frames_csv_header(3);
    // 255 and 18446744073709551615 are the largest values of a byte and of an unsigned 64-bit
    // number, so codes have to print as numbers, not characters, and the time unsigned and in
    // full.
    for (const led_frame_t& frame :
         {led_frame_t{1000, {0, 1, 0}}, led_frame_t{1500, {2, 255, 3}}, led_frame_t{18446744073709551615u, {0, 0, 0}}})
        append_frames_csv_row(text, frame, 3);
    EXPECT_EQ(text, "time_us,key1,key2,key3\n"
                    "1000,0,1,0\n"
                    "1500,2,255,3\n"
                    "18446744073709551615,0,0,0\n");
}

TEST(frames_csv, writes_only_the_header_of_no_keys_and_rows_of_the_time_alone)
{
    std::string text = frames_csv_header(0);
    append_frames_csv_row(text, {7, {}}, 0);
    EXPECT_EQ(text, "time_us\n7\n");
}

TEST(frames_csv, refuses_a_frame_of_another_size_and_appends_nothing)
{
    // The text starts non-empty so that a time or comma written before the size check would show.
    // For 2 keys, one code is too few and three are too many.
    std::string text = "x";
    EXPECT_THROW(append_frames_csv_row(text, {0, {1}}, 2), std::invalid_argument);
    EXPECT_THROW(append_frames_csv_row(text, {0, {1, 2, 3}}, 2), std::invalid_argument);
    EXPECT_EQ(text, "x");
}

} // namespace
} // namespace kg_frames

// LED frames come out as CSV with a header and one row per frame.
#include "host/play/frames_csv.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kg_play {
namespace {

TEST(frames_csv, writes_the_header_and_one_row_per_frame)
{
    std::ostringstream out;
    // The last time is the largest 64-bit unsigned value, which would print as -1 if it passed
    // through a signed type.
    write_frames_csv(out, 3, {{1000, {0, 1, 0}}, {1500, {2, 255, 3}}, {18446744073709551615u, {0, 0, 0}}});
    EXPECT_EQ(out.str(), "time_us,key1,key2,key3\n"
                         "1000,0,1,0\n"
                         "1500,2,255,3\n"
                         "18446744073709551615,0,0,0\n");
}

TEST(frames_csv, writes_only_the_header_without_frames)
{
    std::ostringstream out;
    write_frames_csv(out, 2, {});
    EXPECT_EQ(out.str(), "time_us,key1,key2\n");
}

TEST(frames_csv, streams_rows_as_they_come)
{
    std::ostringstream out;
    frames_csv_writer_t writer(out, 1);
    // The constructor writes the header, so it stands before the first row.
    EXPECT_EQ(out.str(), "time_us,key1\n");
    writer.write({7, {4}});
    EXPECT_EQ(out.str(), "time_us,key1\n7,4\n");
}

TEST(frames_csv, refuses_a_frame_of_another_size)
{
    std::ostringstream out;
    frames_csv_writer_t writer(out, 2);
    // One key too few, then one too many, for a writer of 2 keys.
    EXPECT_THROW(writer.write({0, {1}}), std::invalid_argument);
    EXPECT_THROW(writer.write({0, {1, 2, 3}}), std::invalid_argument);
    // A refused frame must leave no part of a row behind, not even its time.
    EXPECT_EQ(out.str(), "time_us,key1,key2\n");
}

} // namespace
} // namespace kg_play

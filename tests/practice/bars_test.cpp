// The passages that --bars takes: "A-B" or "A", within the piece's bars.
#include "host/practice/bars.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kg_practice {
namespace {

// Runs parse_bar_range over a table of texts for a piece of 8 bars; a row holds either the range
// expected or nothing, when std::invalid_argument must be thrown.
TEST(parse_bar_range, takes_a_to_b_or_one_bar_within_the_piece)
{
    const struct {
        const char* text;
        std::optional<bar_range_t> range;
    } cases[] = {
        {"2-5", bar_range_t{2, 5}}, {"3", bar_range_t{3, 3}}, {"1-8", bar_range_t{1, 8}}, {"0-2", std::nullopt},
        {"5-2", std::nullopt},      {"1-9", std::nullopt},    {"a-b", std::nullopt},    {"", std::nullopt},
        {"2-", std::nullopt},       {"-3", std::nullopt},     {"2-3-4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const bar_range_t range = parse_bar_range(c.text, 8);
            // Checked before *c.range is read, since reading an empty optional is undefined; a
            // text such as 5-2 that parsed would end the test here.
            ASSERT_TRUE(c.range.has_value()) << "parsed";
            EXPECT_EQ(range, *c.range);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.range.has_value());
            // The same wording is expected for each refused text, the empty one included.
            EXPECT_EQ(std::string(e.what()), "must be A-B or A, bars from 1 to 8, A at most B, not '" +
                                                 std::string(c.text) + "'");
        }
    }
}

} // namespace
} // namespace kg_practice

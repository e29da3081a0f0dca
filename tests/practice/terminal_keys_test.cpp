// The keys a musician presses while a piece plays, decoded from what the terminal sends: the
// arrows in both of their escape forms, a key's shifted and unshifted form, other bytes passed
// over, an escape sequence cut short left out.
#include "host/practice/terminal_keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace kg_practice {
namespace {

TEST(decode_keys, takes_space_the_arrows_l_plus_minus_and_q)
{
    using k = key_t;
    const struct {
        std::string bytes;
        std::vector<key_t> keys;
    } cases[] = {
        {" ", {k::pause}},
        {"\x1b[C\x1b[D", {k::ahead, k::back}},
        {"\x1bOC\x1bOD", {k::ahead, k::back}},
        {"lL", {k::loop, k::loop}},
        {"+=-_", {k::faster, k::faster, k::slower, k::slower}},
        {"qQ", {k::quit, k::quit}},
        {"x\n\x1b[A7 ", {k::pause}}, // other keys, the up arrow among them
        {"l\x1b[", {k::loop}},        // an arrow cut short
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_keys(c.bytes), c.keys);
    }
}

TEST(terminal_keys, reads_nothing_when_standard_input_is_no_terminal)
{
    if (::isatty(STDIN_FILENO))
        GTEST_SKIP() << "standard input is a terminal here";
    terminal_keys_t keys(true);
    EXPECT_FALSE(keys.active());
    EXPECT_EQ(keys.take(), std::vector<key_t>{});
}

} // namespace
} // namespace kg_practice

// The QR code of the service's address: the drawings show exactly the encoded modules, with the
// quiet zone and the finder patterns that a phone's reader looks for.
#include "host/serve/qr_code.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kg_serve {
namespace {

const std::string address = "http://192.168.1.20:8080/?token=0123456789abcdef0123456789abcdef";

// The modules that terminal_text draws, read back from its half blocks (true: dark), quiet zone
// included.
std::vector<std::vector<bool>> read_terminal(const std::string& text)
{
    std::vector<std::vector<bool>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<bool> top, bottom;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                top.push_back(true), bottom.push_back(true), i += 1;
                continue;
            }
            const std::string glyph = line.substr(i, 3);
            top.push_back(glyph == "\u2584");
            bottom.push_back(glyph == "\u2580");
            i += 3;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

TEST(qr_code, the_terminal_drawing_holds_the_code_in_its_quiet_zone)
{
    const qr_code_t code(address);
    ASSERT_GE(code.size(), 21u);
    EXPECT_EQ((code.size() - 21) % 4, 0u) << "a side is 21 + 4 a version";

    const auto drawn = read_terminal(code.terminal_text());
    const std::size_t side = code.size() + 8;
    ASSERT_GE(drawn.size(), side);
    for (std::size_t y = 0; y < side; ++y) {
        ASSERT_EQ(drawn[y].size(), side) << "row " << y;
        for (std::size_t x = 0; x < side; ++x) {
            const bool inside = x >= 4 && y >= 4 && x < code.size() + 4 && y < code.size() + 4;
            EXPECT_EQ(drawn[y][x], inside && code.dark(x - 4, y - 4)) << x << "," << y;
        }
    }
}

TEST(qr_code, has_the_three_finder_patterns)
{
    const qr_code_t code(address);
    const std::size_t n = code.size();
    // A finder pattern: a dark 7x7 ring, a light ring inside it, a dark 3x3 centre.
    const auto finder_at = [&](std::size_t left, std::size_t top) {
        for (std::size_t y = 0; y < 7; ++y)
            for (std::size_t x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                if (code.dark(left + x, top + y) != (ring || centre))
                    return false;
            }
        return true;
    };
    EXPECT_TRUE(finder_at(0, 0));
    EXPECT_TRUE(finder_at(n - 7, 0));
    EXPECT_TRUE(finder_at(0, n - 7));
    EXPECT_FALSE(finder_at(n - 7, n - 7)) << "the fourth corner has none";
}

TEST(qr_code, the_svg_draws_one_square_a_dark_module)
{
    const qr_code_t code(address);
    const std::string svg = code.svg();
    std::size_t dark = 0, squares = 0;
    for (std::size_t y = 0; y < code.size(); ++y)
        for (std::size_t x = 0; x < code.size(); ++x)
            dark += code.dark(x, y);
    for (std::size_t at = svg.find("h1v1h-1z"); at != std::string::npos; at = svg.find("h1v1h-1z", at + 1))
        ++squares;
    EXPECT_EQ(squares, dark);
    const std::string side = std::to_string(code.size() + 8);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + side + " " + side + "\""), std::string::npos);
}

TEST(qr_code, refuses_a_text_longer_than_a_code_holds)
{
    EXPECT_THROW(qr_code_t(std::string(3000, 'a')), qr_error);
}

} // namespace
} // namespace kg_serve

/*
 * Turns a typed bar passage into a checked pair of bar numbers and refuses anything else with one
 * message that states the accepted forms.
 */
#include "host/practice/bars.h"

#include <charconv>
#include <string_view>

namespace kg_practice {

bar_range_t parse_bar_range(const std::string& text, std::size_t bar_count)
{
    const std::string forms = "must be A-B or A, bars from 1 to " + std::to_string(bar_count) + ", A at most B, not '" +
                              text + "'";
    auto number = [](std::string_view digits, std::size_t& value) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    };
    bar_range_t range;
    const std::size_t dash = text.find('-');
    const std::string_view view(text);
    // The comma expression copies first into last, so "5" gives 5 to 5. "3-" fails on its empty
    // second half, and "1-2-3" because parsing "2-3" stops before its end.
    const bool ok = dash == std::string::npos
                        ? number(view, range.first) && (range.last = range.first, true)
                        : number(view.substr(0, dash), range.first) && number(view.substr(dash + 1), range.last);
    if (!ok || range.first < 1 || range.last < range.first || range.last > bar_count)
        throw std::invalid_argument(forms);
    return range;
}

} // namespace kg_practice

/*
 * Trimming narrows the caller's view, while lowering case edits a copy byte by byte.
 */
#include "host/text/ascii_text.h"

namespace kg_text {

std::string_view trimmed(std::string_view text, std::string_view blanks) noexcept
{
    const std::size_t first = text.find_first_not_of(blanks);
    // Empty or all blanks: an empty view at text's end, still within it.
    if (first == std::string_view::npos)
        return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace kg_text

// The blanks and the letter case of ASCII text: a list item of the command line, a header of
// HTTP, a title, trimmed of the blanks around it; a header's name or a host name in lower case.
//
// Bytes outside ASCII pass as they are, so UTF-8 text keeps its characters whole.
//
// Thread: any; pure functions.
#pragma once

#include <string>
#include <string_view>

namespace kg_text {

// Returns: text without the bytes of blanks at its start and its end (by default the space;
// " \t" for HTTP's white space). A view into text.
std::string_view trimmed(std::string_view text, std::string_view blanks = " ") noexcept;

// Returns: text with the letters A to Z in lower case.
std::string ascii_lower(std::string_view text);

} // namespace kg_text

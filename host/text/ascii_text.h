// The blanks of ASCII text: a list item of the command line, a header of HTTP, a title, trimmed
// of the blanks around it.
//
// Bytes outside ASCII pass as they are, so UTF-8 text keeps its characters whole.
//
// Thread: any; pure functions.
#pragma once

#include <string_view>

namespace kg_text {

// Returns: text without the bytes of blanks at its start and its end (by default the space;
// " \t" for HTTP's white space). A view into text.
std::string_view trimmed(std::string_view text, std::string_view blanks = " ") noexcept;

} // namespace kg_text

// Text from outside (a command-line token, a scenario line, a file name) made safe to show in a
// message on a terminal.
//
// kg_text::escaped keeps what prints and writes every other byte as an escape, so that no byte
// of what a user or a file gave can act on the terminal that shows the message (0x1B and 0x9B
// start control sequences), while valid UTF-8 text that prints, a name with accents say, stays
// readable.
//
// Thread: any; pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kg_text {

// Returns: the length of the UTF-8 sequence at the start of text when it is a valid one of
// two to four bytes (no overlong form, no surrogate, nothing above U+10FFFF) of a character
// that prints; 0 otherwise. Not printing: the C1 controls (U+0080 to U+009F, U+009B being a
// terminal's control sequence introducer), the line and paragraph separators and the
// direction marks, embeddings, overrides and isolates, which reorder the text around them.
std::size_t printable_utf8(std::string_view text) noexcept;

// Returns: text with a carriage return as \r, and every other byte below 0x20, 0x7F and every
// byte of 0x80 to 0xFF as \xHH (two lower-case hex digits), but for those that form valid
// UTF-8 of a character that prints (printable_utf8); every other byte as it is.
std::string escaped(std::string_view text);

} // namespace kg_text

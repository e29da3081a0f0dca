// What set-up files may hold before the TOML library reads them.
//
// toml++ 3.3 reads every well-formed TOML text correctly, but a few malformed ones reach its
// internal assertions (an abort in a debug build, an assumption the optimiser relies on in a
// release one) or code it marks unreachable, and it builds one table a level for a header of any
// depth. check_toml_text walks the text once, as TOML's grammar splits it into keys, values,
// strings and comments, and refuses with the line, before the library sees them:
//   - a control character other than tab and the line ends, anywhere (TOML allows none);
//   - a character beyond ASCII outside strings and comments (TOML allows none there; the library
//     asks its whitespace table about it, which has holes), and right after a backslash in a
//     multi-line basic string or where the whitespace of a line-ending backslash ends;
//   - a table header that does not begin with a key ("[ # comment", "[=");
//   - a '}' where an array expects a value;
//   - a date and time whose 'T' is not followed by a digit, or whose time after a space is one
//     digit alone;
//   - a value nested deeper than max_document_depth levels (tables, arrays, dotted keys), which
//     no set-up needs (setup_document.h).
// What else is malformed is the library's to report. Every refusal says what the file holds
// there, and where a word lacks its quotes (1 = red, C#4 = "gold"), how to write it.
// Pure functions, [any thread].
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kg_setup {

// Effects: none when text may go to toml++. Throws setup_error (no field, the file as name, the
// line) naming the first thing above that text holds.
void check_toml_text(std::string_view text, const std::string& name);

// Returns: advice for an error at byte at of text, when a word there lacks the quotes that
// TOML asks of it: "; a name or a colour is written in quotes: \"red\"" for `1 = red`, or
// "; a key of other characters than letters, digits, - and _ is written in quotes: \"C#4\""
// for `C#4 = "gold"`; empty otherwise.
std::string quoting_advice(std::string_view text, std::size_t at);

// Returns: the byte of text at a toml++ source position (line and column from 1, the column
// counted in code points), or text.size() for a position past its end.
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column);

} // namespace kg_setup

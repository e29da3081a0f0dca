// The parser of scenario lines.
//
// kg_script::parse_line turns one line of a scenario into a command_t, or into the message of
// what is wrong with it: an unknown command, a missing or extra argument, a number that is
// not a number or is out of range, a bad HEX byte, a bad NAME, a line longer than
// max_line_length or one that holds a NUL byte (a scenario is text). A line is checked whole
// before it is handed on, so a bad line gives nothing to run. Comments (`#` to the end of the line)
// and blank lines give no command. Checks that depend on what ran before (an agent exists, a
// source is known, has a wire or an event) are the runner's.
//
// Thread: [any thread]; the parser keeps no state.
#pragma once

#include "host/script/scn_command.h"

#include <string>
#include <string_view>

namespace kg_script {

// The longest source NAME and the range of its characters: A-Z a-z 0-9 _ - . /
inline constexpr std::size_t max_name_length = 64;

// The longest line a scenario may have, in bytes (without its line end).
inline constexpr std::size_t max_line_length = 65536;

// Returns: token in single quotes, for a message: a carriage return as \r, and every other
// byte below 0x20, 0x7F and every byte of 0x80 to 0xFF as \xHH, but for those that form valid
// UTF-8 of a character that prints. So a message shows what the line held (the carriage
// return of a CRLF line end, say), and no byte of it can act on a terminal.
std::string quoted(std::string_view token);

// Returns: whether text is a valid source NAME.
bool valid_name(std::string_view text) noexcept;

struct parsed_line_t {
    enum class status_t { blank, command, error };
    status_t status = status_t::blank;
    command_t command; // status command
    std::string error; // status error: the message, without the line number
};

// Effects: parses one line (without its line end) into result: blank for a comment or blank
// line, the command, or the error message. The strings and the byte vector of result's command
// keep their memory for the new line, so a reader that parses every line into one result
// allocates nothing for most of them.
void parse_line(std::string_view line, parsed_line_t& result);

// Returns: the line parsed into a fresh result.
parsed_line_t parse_line(std::string_view line);

} // namespace kg_script

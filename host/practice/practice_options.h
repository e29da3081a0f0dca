// The options of a practice, in one table: what `keyglow-host practice` offers on its command
// line and in the set-up file's [practice] table, and what serve's page may send to start one.
//
// Each row of practice_options() is one option: its name ("chord-window": --chord-window, the
// file's chord_window, the API's "chord_window"), the form of its value, its help (with its
// range and default), the group it is shown in, the text it has when nobody gives it, and the
// parser that puts a text into a practice_request_t (practice_input.h). A source of values (the
// command line and the file, or the body of a request) says what was given and how it names an
// option; take_practice_options then runs every row's parser, a given value's or the default's,
// so that every option of the request carries the label of where it came from ("--tempo",
// "FILE:LINE: practice.tempo", "tempo") for the errors the parsers and prepare give.
//
// What is checked here is what the text alone can tell (a number's range, a hand's or a note's
// name); what needs the piece or the set-up (a part, a passage of bars, a colour) is checked by
// practice_input_t::prepare, or before it by practice_input_t::check.
//
// Set-up code, [any thread]: pure functions that allocate and throw.
#pragma once

#include "host/practice/practice_input.h"

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kg_practice {

// A value that an option cannot take. what() starts with the option's label and says why:
// "--tempo: must be a number from 10 to 200, not '5'".
class option_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class option_group_t : std::uint8_t { hands, steps, sound };

enum class option_form_t : std::uint8_t {
    value, // a text: a name, a number, a note, a colour
    flag,  // "true" or "false"
    path,  // a file's path, which only the one who runs the program may name (never a client)
};

struct practice_option_t {
    std::string_view name;       // "chord-window"
    option_form_t form = option_form_t::value;
    std::string_view value_name; // "MS", for the help; empty for a flag
    option_group_t group = option_group_t::hands;
    std::string_view help;       // lines of at most 70 columns, with the range and the default
    std::string_view fallback;   // the text of the default ("30"); empty: none, or found
    // Effects: takes value into request. Throws option_error naming value.label.
    void (*take)(const option_text_t& value, practice_request_t& request) = nullptr;

    // Returns: the name as a key of the set-up file or of a request: "-" as "_".
    std::string key() const;
};

// Returns: every option, grouped, in the order the help shows them.
std::span<const practice_option_t> practice_options() noexcept;

// Returns: the group's heading: "Hands", "Steps, passages and tempo", "Sound".
std::string_view group_title(option_group_t group) noexcept;

// Where the values of the options come from.
struct option_source_t {
    // Returns: the value given for option, with its label; none when it was not given.
    std::function<std::optional<option_text_t>(const practice_option_t& option)> given;
    // Returns: how the source names option, for the errors of its default ("--tempo", "tempo").
    std::function<std::string(const practice_option_t& option)> label;
};

// Effects: takes every option of the table into request, in the table's order: the value that
// source gives, else the option's default under source's label for it. Throws option_error for
// the first value that will not do.
void take_practice_options(const option_source_t& source, practice_request_t& request);

} // namespace kg_practice

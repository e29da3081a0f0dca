// The command line of keyglow-host's subcommands: one CLI11 parser each, one style for all.
//
// kg_app::command_line_t is the parser of one subcommand: `--opt=value` and `--opt value`,
// a value that begins with a sign (`--transpose -3`, `+12`), flags, options that may be
// repeated, `--` before a FILE that begins with "-", `-h`/`--help` and `--version`. The last of
// a repeated single-valued option wins. Its help text is "usage: ...", the description, the
// options by group (each with its range and default in its description) and a footer. Every
// error is one line on standard error, "keyglow-host NAME: WHAT: WHY" (report_error), and exit
// status 2.
//
// The helpers read the values that are not the set-up model's (the model has its own:
// setup_document.h) in the same style: parse_number throws usage_error("--seconds: must be a
// number from 1 to 86400, not 'abc'").
//
// Thread: the [consumer thread] (set-up code; it allocates and throws).
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kg_app {

// The program's name, as every message starts with it.
inline constexpr const char* program_name = "keyglow-host";

// Bad usage or a bad value on the command line; the text goes after "keyglow-host NAME: ".
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class command_line_t {
public:
    // name: the subcommand's; usage: what follows "usage: keyglow-host NAME " in the help;
    // description and footer: paragraphs of the help (lines of at most 96 columns).
    command_line_t(std::string name, std::string usage, std::string description, std::string footer);

    CLI::App& app() noexcept { return app_; }
    const std::string& name() const noexcept { return name_; }

    // Effects: parses the arguments after the subcommand's name. Returns: nothing when the
    // subcommand is to run; otherwise its exit status, having printed the help or the version
    // on standard output (0; 2 when standard output cannot be written) or the error on standard
    // error (2).
    std::optional<int> parse(int argc, char** argv);

    // Returns: the help text.
    std::string help() const;

private:
    std::string name_;
    CLI::App app_;
};

// Effects: prints "keyglow-host NAME: MESSAGE" and a newline on standard error, MESSAGE
// escaped (kg_text::escaped), so that no byte of a token it quotes acts on the terminal.
void report_error(std::string_view name, std::string_view message);

// Effects: prints "keyglow-host NAME: warning: MESSAGE" and a newline on standard error,
// MESSAGE escaped as report_error's.
void report_warning(std::string_view name, std::string_view message);

// Returns: text as a number from min to max (a leading + allowed). Throws usage_error naming
// option otherwise.
template <class T>
T parse_number(std::string_view text, T min, T max, std::string_view option)
{
    std::string_view digits = text;
    if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-')
        digits.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < min || value > max)
        throw usage_error(std::string(option) + ": must be a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

// Returns: text as a real number from min to max, shown in errors as min_text and max_text.
// Throws usage_error naming option otherwise.
double parse_real(std::string_view text, double min, double max, std::string_view option);

} // namespace kg_app

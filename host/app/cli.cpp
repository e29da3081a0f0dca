/*
 * Puts one help layout and one error style over CLI11. The constructor installs the formatter and
 * the option defaults, the subcommand adds its options through app(), and parse then adds the help
 * and version flags and turns CLI11's exceptions into printed text and an exit status. Messages
 * pass through the two report functions, which escape them; parse_real throws its refusals to its
 * caller instead.
 */
#include "host/app/cli.h"

#include "host/frames/output_file.h"
#include "host/text/terminal_text.h"

#include <cstdio>
#include <sstream>

namespace kg_app {
namespace {

// The help text: "usage: keyglow-host NAME USAGE", the description, the option groups in the
// order their first option was added, the footer.
class help_formatter_t final : public CLI::Formatter {
public:
    explicit help_formatter_t(std::string usage) : usage_(std::move(usage)) { column_width(30); }

    // Ignores the mode and leaves positional arguments to the usage line, which the subcommand
    // writes by hand.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override
    {
        std::ostringstream out;
        out << "usage: " << name << " " << usage_ << "\n\n" << app->get_description() << "\n";
        for (const std::string& group : app->get_groups()) {
            const std::vector<const CLI::Option*> options = app->get_options(
                [&](const CLI::Option* o) { return o->get_group() == group && o->nonpositional(); });
            // An option in the group "" stays out of the help, and a group of positionals alone
            // gets no bare heading.
            if (!group.empty() && !options.empty())
                out << make_group(group, false, options);
        }
        if (!app->get_footer().empty())
            out << "\n" << app->get_footer() << "\n";
        return out.str();
    }

    // " TYPE" of an option that takes a value, without CLI11's marks of repetition: the
    // description says when an option may be repeated.
    std::string make_option_opts(const CLI::Option* option) const override
    {
        // A flag has type size 0 and so shows its name alone.
        return option->get_type_size() != 0 && !option->get_type_name().empty() ? " " + option->get_type_name() : "";
    }

private:
    std::string usage_;
};

// An error of CLI11's as the one-line message of our style.
std::string message_of(const CLI::ParseError& e, const std::string& name)
{
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "--keys: 1 required N missing"
        const std::size_t colon = what.find(':');
        // Keeps what stands before the first colon, the option's name: the message above becomes
        // "--keys: needs a value".
        return (colon == std::string::npos ? what : what.substr(0, colon)) + ": needs a value";
    }
    if (const auto* extras = dynamic_cast<const CLI::ExtrasError*>(&e)) {
        (void)extras;
        // "The following argument was not expected: --foo" (or "arguments were ...: a b")
        const std::size_t colon = what.find(": ");
        std::string first = colon == std::string::npos ? what : what.substr(colon + 2);
        // CLI11 joins the leftover arguments with blanks; only the first is reported, so "--foo b"
        // gives "--foo".
        first = first.substr(0, first.find(' '));
        // A lone "-" is reported as an argument, since it names no option.
        if (first.starts_with("-") && first != "-")
            return "unknown option '" + first + "' (" + program_name + " " + name + " --help lists them)";
        return "unexpected argument '" + first + "' (" + program_name + " " + name + " --help shows the usage)";
    }
    return what;
}

} // namespace

// app_'s initialiser reads name_, so name_ must stay declared before app_ in the class.
command_line_t::command_line_t(std::string name, std::string usage, std::string description, std::string footer)
    : name_(std::move(name)), app_(std::move(description), std::string(program_name) + " " + name_)
{
    app_.formatter(std::make_shared<help_formatter_t>(std::move(usage)));
    app_.footer(std::move(footer));
    // Options copy these defaults when they are added, so this must come before the subcommand
    // adds its own. With it, "--keys 61 --keys 76" gives 76.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.set_help_flag(); // added again last, after the subcommand's own options
}

std::string command_line_t::help() const { return app_.help(); }

std::optional<int> command_line_t::parse(int argc, char** argv)
{
    // The constructor removed CLI11's own help flag, so a null pointer means that the two flags
    // are still to be added; a second parse skips this.
    if (!app_.get_help_ptr()) {
        app_.set_version_flag("--version", std::string(program_name) + " " + KEYGLOW_VERSION, "print the version and exit")
            ->group("Other");
        app_.set_help_flag("-h,--help", "print this help and exit")->group("Other");
    }
    std::vector<std::string> args;
    // argv[0] is the first argument here, not a program name, so the loop runs down to 0.
    for (int i = argc - 1; i >= 0; --i)
        args.emplace_back(argv[i]); // CLI11 takes them last first
    try {
        app_.parse(args);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand
        // before the general one, or a request for help would end as an error with status 2.
        std::fputs(help().c_str(), stdout);
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", program_name, KEYGLOW_VERSION);
    } catch (const CLI::ParseError& e) {
        report_error(name_, message_of(e, name_));
        return 2;
    }
    // Reached only after the help or the version was printed. Buffered output may fail only when
    // it is flushed, as on a full disk, so the close decides between 0 and 2.
    const std::string failure = kg_frames::close_standard_output();
    if (!failure.empty()) {
        report_error(name_, failure);
        return 2;
    }
    return 0;
}

void report_error(std::string_view name, std::string_view message)
{
    const std::string text = kg_text::escaped(message);
    // A string_view need not end in a null byte, so the name is printed with its length.
    std::fprintf(stderr, "%s %.*s: %s\n", program_name, int(name.size()), name.data(), text.c_str());
}

void report_warning(std::string_view name, std::string_view message)
{
    const std::string text = kg_text::escaped(message);
    std::fprintf(stderr, "%s %.*s: warning: %s\n", program_name, int(name.size()), name.data(), text.c_str());
}

double parse_real(std::string_view text, double min, double max, std::string_view option)
{
    double value = 0;
    std::string_view digits = text;
    // from_chars takes no leading plus, so "+1.5" is read as "1.5"; "+-3" keeps its plus and is
    // refused below.
    if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-')
        digits.remove_prefix(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up, so "3x" is refused. The negated range test also refuses
    // "nan", which from_chars reads and which would pass a test for below min or above max.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !(value >= min && value <= max)) {
        char range[64];
        // %g shows six significant digits, so a bound of 1000000 appears as 1e+06.
        std::snprintf(range, sizeof range, "%g to %g", min, max);
        throw usage_error(std::string(option) + ": must be a number from " + range + ", not '" + std::string(text) +
                          "'");
    }
    return value;
}

} // namespace kg_app

/*
 * Parses one scenario line from left to right, without looking back, into a command_t or an error
 * message. parse_line refuses an overlong line or one with a NUL byte, cuts off the comment and
 * hands the first word and the rest to parse_command. That word picks the arguments to read, with
 * the names in kg_agent::settings tried last. Each read takes one token off the front of an
 * arguments_t, so the order of the calls is the order of the arguments. A bad token throws
 * parse_error_t out of any depth, and parse_line turns it into the error status.
 */
#include "host/script/scn_parser.h"
#include "host/text/terminal_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kg_script {
namespace {

struct parse_error_t {
    std::string message;
};

// What the parser needs to know of a byte, looked up in one step.
struct char_table_t {
    enum : unsigned char { blank = 1, name = 2 };
    unsigned char flags[256] = {};
    signed char hex[256] = {}; // the value of a hex digit (either case), -1 for others
    constexpr char_table_t()
    {
        // A carriage return is no blank, so the one of a CRLF line end stays in the last token:
        // `tick 5` with it fails as not a number.
        flags[unsigned(' ')] = flags[unsigned('\t')] = blank;
        for (unsigned c = 0; c < 256; ++c) {
            // The ranges are spelled out, so the locale has no say and bytes from 0x80 up get no
            // flag.
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool digit = c >= '0' && c <= '9';
            if (letter || digit || c == '_' || c == '-' || c == '.' || c == '/')
                flags[c] = name;
            int value = -1;
            if (digit)
                value = int(c - '0');
            else if (c >= 'a' && c <= 'f')
                value = int(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value = int(c - 'A' + 10);
            hex[c] = static_cast<signed char>(value);
        }
    }
};
constexpr char_table_t chars;

// The cast is needed where char is signed: a byte such as 0xC3 would otherwise index the table
// with a negative number.
bool is_blank(char c) noexcept { return chars.flags[static_cast<unsigned char>(c)] & char_table_t::blank; }

std::string_view skip_blanks(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    return text.substr(i);
}

// Returns: the token at the start of text (which starts with no blank).
std::string_view first_token(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && !is_blank(text[i]))
        ++i;
    return text.substr(0, i);
}

// Returns: the value of a hex digit (either case), or -1.
int hex_digit(char c) noexcept { return chars.hex[static_cast<unsigned char>(c)]; }

// The arguments of one command, taken from left to right out of the rest of its line, without
// a copy; every failure throws the message.
class arguments_t {
public:
    // rest_ starts with no blank from here on, and take() keeps it so. Thus more() can be a test
    // for emptiness, and blanks at the end of a line do not count as an argument.
    arguments_t(std::string_view word, std::string_view rest) : word_(word), rest_(skip_blanks(rest)) {}

    [[noreturn]] void fail(std::string_view what) const
    {
        std::string message(word_);
        message += ": ";
        message.append(what);
        throw parse_error_t{std::move(message)};
    }

    bool more() const noexcept { return !rest_.empty(); }
    std::string_view peek() const noexcept { return first_token(rest_); }

    // Takes the token and the blanks after it off rest_. The result is a view into the line, still
    // there to be quoted when a caller finds it bad; arg is just the name for the message.
    std::string_view take(std::string_view arg)
    {
        if (!more())
            fail("missing " + std::string(arg));
        const char* const begin = rest_.data();
        const char* const end = begin + rest_.size();
        const char* p = begin;
        while (p != end && !is_blank(*p))
            ++p;
        const std::string_view token(begin, std::size_t(p - begin));
        while (p != end && is_blank(*p))
            ++p;
        rest_ = std::string_view(p, std::size_t(end - p));
        return token;
    }

    // Must come after the last read of a command: `tick 5 6` then fails with "tick: extra argument
    // '6'".
    void finish() const
    {
        if (more())
            fail("extra argument " + quoted(peek()));
    }

    // Takes decimal digits alone, with no sign; min and max are both allowed values.
    std::uint64_t number(std::string_view arg, std::uint64_t min, std::uint64_t max)
    {
        std::string_view token = take(arg);
        std::uint64_t value = 0;
        bool overflow = false;
        for (const char c : token) {
            // A byte below '0' wraps round to a huge unsigned value, so one comparison refuses the
            // bytes on either side of the digits: '7' gives 7, while '-' is 45 - 48 and wraps.
            const unsigned digit = unsigned(static_cast<unsigned char>(c)) - '0';
            if (digit > 9)
                fail(std::string(arg) + " is not a number: " + quoted(token));
            // Overflow is noted and the loop goes on, so that a later bad character still counts
            // as not a number. The wrapped value is not used, as the flag alone leads to the
            // failure below.
            overflow |= __builtin_mul_overflow(value, 10u, &value);
            overflow |= __builtin_add_overflow(value, digit, &value);
        }
        if (overflow || value < min || value > max)
            fail(std::string(arg) + " out of range: " + quoted(token));
        return value;
    }

    std::uint32_t u32(std::string_view arg) { return std::uint32_t(number(arg, 0, std::numeric_limits<std::uint32_t>::max())); }
    std::uint64_t time(std::string_view arg = "TIME") { return number(arg, 0, std::numeric_limits<std::uint64_t>::max()); }

    std::int32_t i32(std::string_view arg)
    {
        std::string_view token = take(arg);
        std::string_view digits = token;
        bool negative = false;
        // The sign is taken off by hand because from_chars accepts no plus, and no minus for an
        // unsigned type. A second sign or a sign alone, as in `+-5` or `-`, therefore fails as not
        // a number.
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // from_chars moves end past all the digits even when the number is too large, so trailing
        // garbage is found here before the range is looked at.
        if (ec == std::errc::invalid_argument || end != digits.data() + digits.size())
            fail(std::string(arg) + " is not a number: " + quoted(token));
        // The negative side reaches one further: 2147483648 is allowed after a minus, 2147483647
        // otherwise.
        std::uint64_t limit = negative ? std::uint64_t(1) << 31 : (std::uint64_t(1) << 31) - 1;
        if (ec == std::errc::result_out_of_range || magnitude > limit)
            fail(std::string(arg) + " out of range: " + quoted(token));
        // Negated in 64 bits, since 2147483648 does not fit an int32_t before its sign is applied.
        return negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    }

    double real(std::string_view arg)
    {
        std::string_view token = take(arg);
        double value = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        // from_chars also reads the words nan and inf. The first is refused here, the second below
        // together with numbers such as 1e999, so a real that gets through is finite.
        if (ec == std::errc::invalid_argument || end != token.data() + token.size() || std::isnan(value))
            fail(std::string(arg) + " is not a number: " + quoted(token));
        if (ec == std::errc::result_out_of_range || std::isinf(value))
            fail(std::string(arg) + " out of range: " + quoted(token));
        return value;
    }

    void name(std::string& name)
    {
        std::string_view token = take("NAME");
        if (!valid_name(token))
            fail("bad source name " + quoted(token));
        name.assign(token);
    }

    // Effects: decodes every remaining token as one HEX byte into bytes; at least one must be
    // there.
    void hex_bytes(std::vector<unsigned char>& bytes)
    {
        if (!more())
            fail("missing HEX");
        while (more()) {
            std::string_view token = take("HEX");
            // A token of any length but two gives -1 without being indexed, so `9` and `90a` both
            // end as a bad hex byte.
            const int high = token.size() == 2 ? hex_digit(token[0]) : -1;
            const int low = token.size() == 2 ? hex_digit(token[1]) : -1;
            if (high < 0 || low < 0)
                fail("bad hex byte " + quoted(token));
            // For `9f` this is 9 << 4 | 15, which is 159.
            bytes.push_back(static_cast<unsigned char>(high << 4 | low));
        }
    }

private:
    // Both views point into the line given to parse_line, so an arguments_t must not outlive that
    // text.
    std::string_view word_;
    std::string_view rest_; // the arguments not taken yet, from the next one on
};

// Effects: reads the arguments of setting into cmd, each as its kind takes it: semitones a
// signed number, a flag 0 or 1, every other kind an unsigned one (the agent gives values outside
// its range no meaning, and takes them: agent_settings.h).
void parse_setter(const kg_agent::setting_t& setting, arguments_t& in, command_t& cmd)
{
    cmd.kind = command_kind_t::setter;
    cmd.setting = setting.id;
    // Arguments are stored by position, args[i] of the command for args[i] of the setting, so
    // cmd.args must have room for setting.arity values.
    for (std::size_t i = 0; i < setting.arity; ++i) {
        const kg_agent::arg_t& arg = setting.args[i];
        switch (arg.kind) {
        case kg_agent::arg_kind_t::semitones:
            // A negative number is kept modulo 2^32: -3 goes in as 4294967293.
            cmd.args[i] = std::uint32_t(in.i32(arg.name));
            break;
        case kg_agent::arg_kind_t::flag:
            cmd.args[i] = std::uint32_t(in.number(arg.name, 0, 1));
            break;
        default:
            cmd.args[i] = in.u32(arg.name);
            break;
        }
    }
}

// The payload of a `data` line after its TIME.
void parse_payload(arguments_t& in, command_t& cmd)
{
    std::string_view keyword = in.more() ? in.peek() : std::string_view();
    // `empty` sets nothing: cmd.bytes and cmd.payload stay as cmd.clear() left them. Plain HEX
    // bytes do not set the payload kind either.
    if (keyword == "empty" || keyword == "none" || keyword == "float") {
        in.take(keyword);
        if (keyword == "none") {
            cmd.payload = payload_kind_t::none;
        } else if (keyword == "float") {
            cmd.payload = payload_kind_t::real;
            cmd.real = in.real("X");
        }
        return;
    }
    // Also reached with nothing left on the line, where hex_bytes reports the missing HEX.
    in.hex_bytes(cmd.bytes);
}

// Returns: whether word is the command word command; cmd.word is then command.
bool is(std::string_view word, std::string_view command, command_t& cmd) noexcept
{
    if (word != command)
        return false;
    // Takes the text of the literal or of the settings table, not word, which is a view into the
    // line.
    cmd.word = command;
    return true;
}

// Expects a cleared cmd, as fields that a command does not use are not touched. When it throws,
// cmd may be partly filled.
void parse_command(std::string_view word, arguments_t& in, command_t& cmd)
{
    using k = command_kind_t;
    if (is(word, "agent", cmd)) {
        cmd.kind = k::agent;
        cmd.keys = std::uint32_t(in.number("KEYS", 0, 65536));
    } else if (is(word, "destroy", cmd)) {
        cmd.kind = k::destroy;
    } else if (is(word, "open", cmd) || is(word, "close", cmd)) {
        cmd.kind = word == "open" ? k::open : k::close;
        in.name(cmd.name);
    } else if (is(word, "rootclose", cmd)) {
        cmd.kind = k::rootclose;
    } else if (is(word, "start", cmd)) {
        cmd.kind = k::start;
        in.name(cmd.name);
        cmd.seq = in.u32("SEQ");
        // TIME is optional here, and has_time tells a TIME of 0 from none at all.
        cmd.has_time = in.more();
        if (cmd.has_time)
            cmd.time = in.time();
    } else if (is(word, "midi", cmd)) {
        cmd.kind = k::data;
        in.name(cmd.name);
        // `midi a 5 90 3c 7f` gives the same signal, time and bytes as `data a 1 5 90 3c 7f`.
        cmd.signal = 1;
        cmd.time = in.time();
        in.hex_bytes(cmd.bytes);
    } else if (is(word, "data", cmd)) {
        cmd.kind = k::data;
        in.name(cmd.name);
        cmd.signal = unsigned(in.number("SIGNAL", 1, 64));
        cmd.time = in.time();
        parse_payload(in, cmd);
    } else if (is(word, "reset", cmd)) {
        cmd.kind = k::reset;
        in.name(cmd.name);
        cmd.signal = unsigned(in.number("SIGNAL", 1, 64));
        cmd.time = in.time();
    } else if (is(word, "end", cmd)) {
        cmd.kind = k::end;
        in.name(cmd.name);
        cmd.time = in.time();
    } else if (is(word, "tick", cmd)) {
        cmd.kind = k::tick;
        cmd.time = in.time();
    } else {
        // The words above win over the table, so a setting that shares a name with one of them
        // would not be reached.
        for (const kg_agent::setting_t& setting : kg_agent::settings) {
            if (is(word, setting.name, cmd)) {
                parse_setter(setting, in, cmd);
                in.finish();
                return;
            }
        }
        throw parse_error_t{"unknown command " + quoted(word)};
    }
    in.finish();
}

} // namespace

std::string quoted(std::string_view token)
{
    return "'" + kg_text::escaped(token) + "'";
}

bool valid_name(std::string_view text) noexcept
{
    if (text.empty() || text.size() > max_name_length)
        return false;
    for (char c : text)
        if (!(chars.flags[static_cast<unsigned char>(c)] & char_table_t::name))
            return false;
    return true;
}

void parse_line(std::string_view line, parsed_line_t& result)
{
    // Everything is reset first, because result is reused from line to line and the early returns
    // below must not show what an earlier line left.
    command_t& cmd = result.command;
    cmd.clear();
    result.status = parsed_line_t::status_t::blank;
    result.error.clear();

    // line_reader_t cuts a longer line to max_line_length + 1 bytes, which is just enough to be
    // refused here.
    if (line.size() > max_line_length) {
        result.status = parsed_line_t::status_t::error;
        result.error = "line longer than " + std::to_string(max_line_length) + " bytes";
        return;
    }
    // Searched before the comment is cut off, so a NUL byte behind a # is an error too. Columns
    // count bytes from 1.
    if (std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        result.status = parsed_line_t::status_t::error;
        result.error = "NUL byte at column " + std::to_string(nul + 1);
        return;
    }
    // A # starts a comment even inside a token: `open a#b` opens a. Without one, find gives npos
    // and substr keeps the whole line.
    line = skip_blanks(line.substr(0, line.find('#')));
    if (line.empty())
        return;
    const std::string_view word_token = first_token(line);
    try {
        arguments_t in(word_token, line.substr(word_token.size()));
        parse_command(word_token, in, cmd);
        // Set last, once the arguments have all been read and checked; until then cmd is not fit
        // to run.
        result.status = parsed_line_t::status_t::command;
    } catch (const parse_error_t& e) {
        result.status = parsed_line_t::status_t::error;
        result.error = e.message;
    }
}

parsed_line_t parse_line(std::string_view line)
{
    parsed_line_t result;
    parse_line(line, result);
    return result;
}

} // namespace kg_script

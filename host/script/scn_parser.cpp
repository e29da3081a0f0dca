#include "host/script/scn_parser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kgscript {
namespace {

struct parse_error_t {
    std::string message;
};

// Returns: token in single quotes for a message, its control characters written as \r, or as
// \xHH, so that a carriage return of a CRLF line end shows in the message.
std::string quoted(std::string_view token)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "'";
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            text += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
        } else {
            text += c;
        }
    }
    text += '\'';
    return text;
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

std::vector<std::string_view> split(std::string_view line)
{
    if (auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        std::size_t begin = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > begin)
            tokens.push_back(line.substr(begin, i - begin));
    }
    return tokens;
}

// The arguments of one command, taken from left to right; every failure throws the message.
class arguments_t {
public:
    arguments_t(std::string_view word, std::vector<std::string_view> tokens) : word_(word), tokens_(std::move(tokens)) {}

    [[noreturn]] void fail(std::string_view what) const
    {
        std::string message(word_);
        message += ": ";
        message.append(what);
        throw parse_error_t{std::move(message)};
    }

    bool more() const noexcept { return next_ < tokens_.size(); }
    std::string_view peek() const noexcept { return tokens_[next_]; }

    std::string_view take(std::string_view arg)
    {
        if (!more())
            fail("missing " + std::string(arg));
        return tokens_[next_++];
    }

    void finish() const
    {
        if (more())
            fail("extra argument " + quoted(peek()));
    }

    std::uint64_t number(std::string_view arg, std::uint64_t min, std::uint64_t max)
    {
        std::string_view token = take(arg);
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (ec == std::errc::invalid_argument || end != token.data() + token.size())
            fail(std::string(arg) + " is not a number: " + quoted(token));
        if (ec == std::errc::result_out_of_range || value < min || value > max)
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
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc::invalid_argument || end != digits.data() + digits.size())
            fail(std::string(arg) + " is not a number: " + quoted(token));
        std::uint64_t limit = negative ? std::uint64_t(1) << 31 : (std::uint64_t(1) << 31) - 1;
        if (ec == std::errc::result_out_of_range || magnitude > limit)
            fail(std::string(arg) + " out of range: " + quoted(token));
        return negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    }

    double real(std::string_view arg)
    {
        std::string_view token = take(arg);
        double value = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (ec == std::errc::invalid_argument || end != token.data() + token.size() || std::isnan(value))
            fail(std::string(arg) + " is not a number: " + quoted(token));
        if (ec == std::errc::result_out_of_range || std::isinf(value))
            fail(std::string(arg) + " out of range: " + quoted(token));
        return value;
    }

    std::string name()
    {
        std::string_view token = take("NAME");
        if (!valid_name(token))
            fail("bad source name " + quoted(token));
        return std::string(token);
    }

    // Effects: decodes every remaining token as one HEX byte; at least one must be there.
    std::vector<unsigned char> hex_bytes()
    {
        if (!more())
            fail("missing HEX");
        std::vector<unsigned char> bytes;
        while (more()) {
            std::string_view token = take("HEX");
            unsigned value = 0;
            auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
            if (token.size() != 2 || ec != std::errc() || end != token.data() + token.size())
                fail("bad hex byte " + quoted(token));
            bytes.push_back(static_cast<unsigned char>(value));
        }
        return bytes;
    }

private:
    std::string_view word_;
    std::vector<std::string_view> tokens_;
    std::size_t next_ = 0;
};

enum class arg_t { u32, flag, i32 };

struct setter_signature_t {
    std::string_view word;
    setter_t setter;
    std::size_t count;
    struct {
        std::string_view name;
        arg_t type;
    } args[3];
};

// Every setter with its arguments in the setter's order.
constexpr setter_signature_t setters[] = {
    {"set_transpose", setter_t::set_transpose, 1, {{"N", arg_t::i32}}},
    {"set_enable", setter_t::set_enable, 1, {{"ENABLE", arg_t::flag}}},
    {"set_direct_keys_prio", setter_t::set_direct_keys_prio, 1, {{"PRIO", arg_t::u32}}},
    {"set_direct_notes_prio", setter_t::set_direct_notes_prio, 1, {{"PRIO", arg_t::u32}}},
    {"set_midi_prio", setter_t::set_midi_prio, 1, {{"PRIO", arg_t::u32}}},
    {"set_enable_midi_for_color", setter_t::set_enable_midi_for_color, 2, {{"COLOR", arg_t::u32}, {"ENABLE", arg_t::flag}}},
    {"set_channel_color", setter_t::set_channel_color, 2, {{"CHANNEL", arg_t::u32}, {"COLOR", arg_t::u32}}},
    {"set_note_for_key", setter_t::set_note_for_key, 3, {{"KEY", arg_t::u32}, {"NOTE", arg_t::u32}, {"FLAG", arg_t::flag}}},
    {"set_enable_direct_keys_for_color", setter_t::set_enable_direct_keys_for_color, 2, {{"COLOR", arg_t::u32}, {"ENABLE", arg_t::flag}}},
    {"set_enable_direct_notes_for_color", setter_t::set_enable_direct_notes_for_color, 2, {{"COLOR", arg_t::u32}, {"ENABLE", arg_t::flag}}},
    {"set_key", setter_t::set_key, 2, {{"KEY", arg_t::u32}, {"COLOR", arg_t::u32}}},
    {"set_note", setter_t::set_note, 2, {{"NOTE", arg_t::u32}, {"COLOR", arg_t::u32}}},
};

void parse_setter(const setter_signature_t& signature, arguments_t& in, command_t& cmd)
{
    cmd.kind = command_kind_t::setter;
    cmd.setter = signature.setter;
    for (std::size_t i = 0; i < signature.count; ++i) {
        switch (signature.args[i].type) {
        case arg_t::i32:
            cmd.semitones = in.i32(signature.args[i].name);
            break;
        case arg_t::flag:
            cmd.args[i] = std::uint32_t(in.number(signature.args[i].name, 0, 1));
            break;
        case arg_t::u32:
            cmd.args[i] = in.u32(signature.args[i].name);
            break;
        }
    }
}

// The payload of a `data` line after its TIME.
void parse_payload(arguments_t& in, command_t& cmd)
{
    std::string_view keyword = in.more() ? in.peek() : std::string_view();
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
    cmd.bytes = in.hex_bytes();
}

void parse_command(std::string_view word, arguments_t& in, command_t& cmd)
{
    using k = command_kind_t;
    if (word == "agent") {
        cmd.kind = k::agent;
        cmd.keys = std::uint32_t(in.number("KEYS", 0, 65536));
    } else if (word == "destroy") {
        cmd.kind = k::destroy;
    } else if (word == "open" || word == "close") {
        cmd.kind = word == "open" ? k::open : k::close;
        cmd.name = in.name();
    } else if (word == "rootclose") {
        cmd.kind = k::rootclose;
    } else if (word == "start") {
        cmd.kind = k::start;
        cmd.name = in.name();
        cmd.seq = in.u32("SEQ");
        cmd.has_time = in.more();
        if (cmd.has_time)
            cmd.time = in.time();
    } else if (word == "midi") {
        cmd.kind = k::data;
        cmd.name = in.name();
        cmd.signal = 1;
        cmd.time = in.time();
        cmd.bytes = in.hex_bytes();
    } else if (word == "data") {
        cmd.kind = k::data;
        cmd.name = in.name();
        cmd.signal = unsigned(in.number("SIGNAL", 1, 64));
        cmd.time = in.time();
        parse_payload(in, cmd);
    } else if (word == "reset") {
        cmd.kind = k::reset;
        cmd.name = in.name();
        cmd.signal = unsigned(in.number("SIGNAL", 1, 64));
        cmd.time = in.time();
    } else if (word == "end") {
        cmd.kind = k::end;
        cmd.name = in.name();
        cmd.time = in.time();
    } else if (word == "tick") {
        cmd.kind = k::tick;
        cmd.time = in.time();
    } else {
        for (const setter_signature_t& signature : setters) {
            if (signature.word == word) {
                parse_setter(signature, in, cmd);
                in.finish();
                return;
            }
        }
        throw parse_error_t{"unknown command " + quoted(word)};
    }
    in.finish();
}

} // namespace

bool valid_name(std::string_view text) noexcept
{
    if (text.empty() || text.size() > max_name_length)
        return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

parsed_line_t parse_line(std::string_view line)
{
    parsed_line_t result;
    if (line.size() > max_line_length) {
        result.status = parsed_line_t::status_t::error;
        result.error = "line longer than " + std::to_string(max_line_length) + " bytes";
        return result;
    }
    if (std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        result.status = parsed_line_t::status_t::error;
        result.error = "NUL byte at column " + std::to_string(nul + 1);
        return result;
    }
    std::vector<std::string_view> tokens = split(line);
    if (tokens.empty())
        return result;
    std::string_view word = tokens.front();
    tokens.erase(tokens.begin());
    try {
        arguments_t in(word, std::move(tokens));
        result.command.word = std::string(word);
        parse_command(word, in, result.command);
        result.status = parsed_line_t::status_t::command;
    } catch (const parse_error_t& e) {
        result.status = parsed_line_t::status_t::error;
        result.error = e.message;
        result.command = command_t();
    }
    return result;
}

} // namespace kgscript

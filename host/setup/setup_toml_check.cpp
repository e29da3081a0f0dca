#include "host/setup/setup_toml_check.h"

#include "host/setup/setup_document.h"
#include "host/setup/setup_error.h"

#include <cstdio>
#include <cstdint>

namespace kg_setup {
namespace {

bool is_bare_key_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool beyond_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// What ends a bare value (a number, a boolean, a date) in TOML.
bool ends_bare_value(char c)
{
    return is_blank(c) || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '#';
}

// "U+00E9" for the UTF-8 sequence at text[at], "the byte 0xFF" for a byte that begins none.
std::string character_at(std::string_view text, std::size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    std::uint32_t code = lead & (0x7F >> length);
    bool valid = length >= 2 && lead < 0xF8 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        valid = (next & 0xC0) == 0x80;
        code = code << 6 | (next & 0x3F);
    }
    char out[24];
    if (valid)
        std::snprintf(out, sizeof out, "U+%04X", unsigned(code));
    else
        std::snprintf(out, sizeof out, "the byte 0x%02X", unsigned(lead));
    return out;
}

// A word as advice may show it: UTF-8 without a C1 control character, and no quotes or
// backslashes to escape.
bool showable(std::string_view word)
{
    for (std::size_t i = 0; i < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c == '"' || c == '\'' || c == '\\')
            return false;
        if (c < 0x80)
            continue;
        if (character_at(word, i)[0] != 'U' ||
            (c == 0xC2 && static_cast<unsigned char>(word[i + 1]) < 0xA0))
            return false;
        while (i + 1 < word.size() && (static_cast<unsigned char>(word[i + 1]) & 0xC0) == 0x80)
            ++i;
    }
    return !word.empty();
}

// Thrown to end the walk where the library reports an error of its own.
struct library_reports_t {};

// Walks a TOML text as its grammar splits it (see the header), throwing setup_error at the first
// thing it refuses. Each step starts at the character it names and ends past what it read.
class checker_t {
public:
    checker_t(std::string_view text, const std::string& name) : text_(text), name_(name) {}

    void check()
    {
        control_characters();
        if (text_.starts_with("\xEF\xBB\xBF")) // the library skips a byte-order mark
            at_ = 3;
        try {
            while (!eof())
                statement();
        } catch (const library_reports_t&) {
        }
    }

private:
    bool eof() const { return at_ >= text_.size(); }
    char c() const { return eof() ? '\0' : text_[at_]; }
    char ahead(std::size_t n) const { return at_ + n < text_.size() ? text_[at_ + n] : '\0'; }

    // Effects: moves to the next character; none past the end.
    void advance()
    {
        if (eof())
            return;
        if (text_[at_] == '\n')
            ++line_;
        ++at_;
    }

    [[noreturn]] void refuse(const std::string& what) const
    {
        throw setup_error("", "not TOML: " + what, name_, line_);
    }

    // advice_at: where the word begins that the character is part of.
    [[noreturn]] void refuse_beyond_ascii(std::size_t advice_at) const
    {
        refuse(character_at(text_, at_) + " may come only in a string or a comment" +
               quoting_advice(text_, advice_at));
    }

    // Something the library refuses with an error of its own: a character beyond ASCII is ours
    // to refuse (the library would ask its whitespace table about it first).
    [[noreturn]] void library_reports() const
    {
        if (beyond_ascii(c()))
            refuse_beyond_ascii(at_);
        throw library_reports_t{};
    }

    void check_depth(unsigned depth) const
    {
        if (depth > max_document_depth)
            throw setup_error("", "nested deeper than " + std::to_string(max_document_depth) +
                                      " levels (tables, arrays and dotted keys): no set-up file",
                              name_, line_);
    }

    // TOML allows no control character but tab and the line ends, anywhere.
    void control_characters() const
    {
        unsigned line = 1;
        for (const char ch : text_) {
            const unsigned char u = static_cast<unsigned char>(ch);
            if (ch == '\n') {
                ++line;
            } else if ((u < 0x20 && ch != '\t' && ch != '\r') || u == 0x7F) {
                char what[80];
                std::snprintf(what, sizeof what, "not TOML: control character 0x%02X", u);
                throw setup_error("", what, name_, line);
            }
        }
    }

    void skip_blanks()
    {
        while (is_blank(c()))
            advance();
    }

    void skip_comment()
    {
        while (!eof() && c() != '\n')
            advance();
    }

    // The rest of a line after a header or a key-value pair: blanks and a comment, else what
    // the library reports.
    void end_of_line()
    {
        skip_blanks();
        if (c() == '#')
            skip_comment();
        if (!eof() && c() != '\n' && c() != '\r')
            library_reports();
    }

    void statement()
    {
        skip_blanks();
        if (eof())
            return;
        if (c() == '\n' || c() == '\r') {
            advance();
        } else if (c() == '#') {
            skip_comment();
        } else if (c() == '[') {
            header();
        } else {
            key_value(section_depth_);
            end_of_line();
        }
    }

    // [a.b] or [[a.b]]: the table (or the table of an array) at the depth of its key's parts.
    void header()
    {
        advance();
        const bool blanks = is_blank(c());
        skip_blanks();
        const bool array = !blanks && c() == '[';
        if (array) {
            advance();
            skip_blanks();
        }
        if (c() == ']' || eof())
            library_reports(); // a table without a name
        if (!is_bare_key_character(c()) && c() != '"' && c() != '\'') {
            if (beyond_ascii(c()))
                refuse_beyond_ascii(at_);
            refuse(std::string("a table header begins with its name, not ") +
                   (c() == '\n' || c() == '\r' ? "the end of the line" : "'" + std::string(1, c()) + "'"));
        }
        section_depth_ = key_parts() + (array ? 1 : 0);
        check_depth(section_depth_);
        skip_blanks();
        for (int brackets = array ? 2 : 1; brackets > 0; --brackets) {
            if (c() != ']')
                library_reports();
            advance();
        }
        end_of_line();
    }

    // A key, bare or quoted, dotted or not. Returns: its parts; 0 when none begins here.
    unsigned key_parts()
    {
        unsigned parts = 0;
        for (;;) {
            if (is_bare_key_character(c())) {
                while (is_bare_key_character(c()))
                    advance();
            } else if (c() == '"' || c() == '\'') {
                string();
            } else {
                return parts;
            }
            check_depth(++parts);
            skip_blanks();
            if (c() != '.')
                return parts;
            advance();
            skip_blanks();
        }
    }

    // KEY = VALUE in a table at depth: the value at depth + the key's parts.
    void key_value(unsigned depth)
    {
        const unsigned parts = key_parts();
        skip_blanks();
        if (parts == 0 || c() != '=')
            library_reports();
        advance();
        skip_blanks();
        value(depth + parts);
    }

    void value(unsigned depth)
    {
        check_depth(depth);
        if (c() == '"' || c() == '\'')
            string();
        else if (c() == '[')
            array(depth);
        else if (c() == '{')
            inline_table(depth);
        else
            bare_value();
    }

    void array(unsigned depth)
    {
        advance();
        for (;;) {
            while (is_blank(c()) || c() == '\n' || c() == '\r' || c() == '#') {
                if (c() == '#')
                    skip_comment();
                else
                    advance();
            }
            if (eof())
                library_reports();
            if (c() == ']') {
                advance();
                return;
            }
            if (c() == ',') {
                advance();
                continue;
            }
            if (c() == '}') // the library asserts that no '}' comes where it parses a value
                refuse("an array holds values, not '}'");
            value(depth + 1);
        }
    }

    void inline_table(unsigned depth)
    {
        advance();
        for (;;) {
            skip_blanks();
            if (c() == '}') {
                advance();
                return;
            }
            if (c() == ',') {
                advance();
                continue;
            }
            if (!is_bare_key_character(c()) && c() != '"' && c() != '\'')
                library_reports();
            key_value(depth);
        }
    }

    // A number, a boolean, a date or a time: up to what ends a value.
    void bare_value()
    {
        if (eof() || ends_bare_value(c()))
            library_reports(); // no value
        const std::size_t begin = at_;
        while (!eof() && !ends_bare_value(c())) {
            if (beyond_ascii(c()))
                refuse_beyond_ascii(begin);
            advance();
        }
        const std::string_view word = text_.substr(begin, at_ - begin);
        // A date, a space and a time are one value (1979-05-27 07:32:00). The library may take ten
        // characters that begin with a digit and have '-' fifth and eighth, not counting
        // underscores, for such a date when a space and a digit follow (a character that tells
        // it otherwise aside), and asserts that more than that one digit follows.
        std::string counted;
        for (const char ch : word)
            if (ch != '_')
                counted += ch;
        const bool date = counted.size() == 10 && is_digit(counted[0]) && counted[4] == '-' && counted[7] == '-';
        if (date && c() == ' ' && is_digit(ahead(1))) {
            if (ends_bare_value(ahead(2)))
                refuse("a date and a time of one digit, '" + std::string(word) + " " + ahead(1) + "'");
            advance();
            bare_value();
            return;
        }
        // The library takes a value that begins with a digit and holds a 'T' for a date and time,
        // and asserts that a digit follows the 'T'.
        if (!is_digit(word[0]))
            return;
        for (std::size_t i = 0; i < word.size(); ++i)
            if ((word[i] == 'T' || word[i] == 't') && (i + 1 == word.size() || !is_digit(word[i + 1])))
                refuse("a date and time has a digit after its 'T', not '" + std::string(word) + "'");
    }

    void string()
    {
        const char quote = c();
        if (ahead(1) == quote && ahead(2) == quote) {
            advance();
            advance();
            advance();
            multi_line_string(quote);
            return;
        }
        advance();
        while (!eof() && c() != '\n' && c() != quote) {
            if (c() == '\\' && quote == '"' && ahead(1) != '\n')
                advance();
            advance();
        }
        if (c() == quote)
            advance();
    }

    void multi_line_string(char quote)
    {
        while (!eof()) {
            if (c() == quote) {
                std::size_t quotes = 0;
                while (c() == quote && quotes < 5) {
                    advance();
                    ++quotes;
                }
                if (quotes >= 3)
                    return;
                continue;
            }
            if (c() == '\\' && quote == '"') {
                advance();
                escape_in_multi_line_string();
                continue;
            }
            advance();
        }
    }

    // After a backslash in a multi-line basic string the library asks its whitespace table
    // about the next character, and, for a line-ending backslash, about every character up to
    // the first that is not whitespace.
    void escape_in_multi_line_string()
    {
        if (beyond_ascii(c()))
            refuse(character_at(text_, at_) + " right after a backslash in a string");
        if (!is_blank(c()) && c() != '\n' && c() != '\r') {
            if (!eof())
                advance(); // the escaped character
            return;
        }
        while (is_blank(c()) || c() == '\n' || c() == '\r')
            advance();
        if (beyond_ascii(c()))
            refuse(character_at(text_, at_) + " where the whitespace after a line-ending backslash ends");
    }

    std::string_view text_;
    const std::string& name_;
    std::size_t at_ = 0;
    unsigned line_ = 1;
    unsigned section_depth_ = 0;
};

} // namespace

void check_toml_text(std::string_view text, const std::string& name) { checker_t(text, name).check(); }

std::string quoting_advice(std::string_view text, std::size_t at)
{
    if (at > text.size())
        at = text.size();
    const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t line = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view before = text.substr(line, at - line);
    const std::size_t equals = before.rfind('=');
    if (equals != std::string_view::npos) {
        // The first word of a value.
        if (before.find_first_not_of(" \t", equals + 1) != std::string_view::npos)
            return {};
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end]) && text[end] != '\n' && text[end] != '\r' &&
               text[end] != ',' && text[end] != ']' && text[end] != '}')
            ++end;
        const std::string_view word = text.substr(at, end - at);
        if (!showable(word))
            return {};
        const bool letter = (word[0] | 0x20) >= 'a' && (word[0] | 0x20) <= 'z';
        if (!letter && word[0] != '#' && !beyond_ascii(word[0]))
            return {};
        return "; a name or a colour is written in quotes: \"" + std::string(word) + "\"";
    }
    // The key at the start of the line.
    std::size_t begin = line;
    while (begin < text.size() && is_blank(text[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_blank(text[end]) && text[end] != '=' && text[end] != '\n' && text[end] != '\r')
        ++end;
    const std::string_view word = text.substr(begin, end - begin);
    if (!showable(word) || word.find_first_of("[]{},") != std::string_view::npos)
        return {};
    bool bare = true;
    for (const char ch : word)
        bare = bare && (is_bare_key_character(ch) || ch == '.');
    if (bare)
        return {};
    return "; a key of other characters than letters, digits, - and _ is written in quotes: \"" + std::string(word) +
           "\"";
}

std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column)
{
    std::size_t at = 0;
    for (std::size_t l = 1; l < line && at < text.size(); ++l) {
        at = text.find('\n', at);
        at = at == std::string_view::npos ? text.size() : at + 1;
    }
    for (std::size_t col = 1; col < column && at < text.size() && text[at] != '\n'; ++col) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at; // the rest of a UTF-8 sequence
    }
    return at;
}

} // namespace kg_setup

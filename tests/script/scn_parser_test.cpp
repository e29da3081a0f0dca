// The scenario parser: every command's good forms, and every way a line can be wrong, with
// the exact message the user sees.
#include "host/script/scn_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

using kg_script::command_kind_t;
using kg_script::command_t;
using kg_script::parse_line;
using kg_script::parsed_line_t;
using kg_script::payload_kind_t;
using kg_agent::setting_id_t;
using status_t = parsed_line_t::status_t;

// The scenario format's word of each setting, as the format describes it (not as the table
// does: a setting parsed to the wrong entry shows).
const char* setter_word(setting_id_t s)
{
    // There is no default: a setting without a case here gives "?", so its text matches no table
    // row until its word is added.
    switch (s) {
    case setting_id_t::transpose: return "set_transpose";
    case setting_id_t::enable: return "set_enable";
    case setting_id_t::direct_keys_prio: return "set_direct_keys_prio";
    case setting_id_t::direct_notes_prio: return "set_direct_notes_prio";
    case setting_id_t::midi_prio: return "set_midi_prio";
    case setting_id_t::enable_midi_for_color: return "set_enable_midi_for_color";
    case setting_id_t::channel_color: return "set_channel_color";
    case setting_id_t::note_for_key: return "set_note_for_key";
    case setting_id_t::enable_direct_keys_for_color: return "set_enable_direct_keys_for_color";
    case setting_id_t::enable_direct_notes_for_color: return "set_enable_direct_notes_for_color";
    case setting_id_t::key: return "set_key";
    case setting_id_t::note: return "set_note";
    }
    return "?";
}

// A canonical text of the fields that the command's kind uses, so that a table can say what
// a line must parse to.
std::string describe(const command_t& c)
{
    // Numbers go through std::to_string, so a real shows six decimals (-2.5 becomes "-2.500000"),
    // and an integer loses the form it had in the line: "agent 007" gives keys=7.
    auto s = [](auto v) { return std::to_string(v); };
    switch (c.kind) {
    case command_kind_t::agent: return "agent keys=" + s(c.keys);
    case command_kind_t::destroy: return "destroy";
    case command_kind_t::open: return "open " + c.name;
    case command_kind_t::close: return "close " + c.name;
    case command_kind_t::rootclose: return "rootclose";
    case command_kind_t::start:
        // The time is shown only when has_time is set. This keeps "start kbd 0 0" (time=0) apart
        // from "start kbd 1" (no-time): a time left out must not pass for a time of zero.
        return "start " + c.name + " seq=" + s(c.seq) + (c.has_time ? " time=" + s(c.time) : std::string(" no-time"));
    // A midi line lands here too, as data on signal 1. An empty blob prints "blob[ ]" and a datum
    // without a value prints "none", so a parser that mixed up the two would fail its row.
    case command_kind_t::data: {
        std::string text = "data " + c.name + " signal=" + s(c.signal) + " time=" + s(c.time);
        switch (c.payload) {
        case payload_kind_t::blob:
            text += " blob[";
            // Taking each element as unsigned char keeps bytes from 0x80 up positive: hex 90 3c 64
            // prints as " 144 60 100", not with a negative first number.
            for (unsigned char b : c.bytes)
                text += " " + s(unsigned(b));
            return text + " ]";
        case payload_kind_t::none: return text + " none";
        case payload_kind_t::real: return text + " real=" + s(c.real);
        }
        return text;
    }
    case command_kind_t::reset: return "reset " + c.name + " signal=" + s(c.signal) + " time=" + s(c.time);
    case command_kind_t::end: return "end " + c.name + " time=" + s(c.time);
    case command_kind_t::tick: return "tick time=" + s(c.time);
    case command_kind_t::setter:
        // Transpose alone is read back as signed: the low 32 bits of its argument are taken as
        // std::int32_t, so 4294967284 prints as -12. Its other two arguments are not printed, so
        // no row checks them.
        if (c.setting == setting_id_t::transpose)
            return std::string("set_transpose ") + s(std::int32_t(c.args[0]));
        // All three arguments are printed, even for a setting that takes fewer, so a row also
        // checks that the unused ones are 0: "set_enable 0" must give "set_enable 0 0 0".
        return std::string(setter_word(c.setting)) + " " + s(c.args[0]) + " " + s(c.args[1]) + " " + s(c.args[2]);
    }
    return "?";
}

// The line of a case as test output shows it: bytes outside printable ASCII as \xNN.
std::string printable(const char* line)
{
    std::string text;
    for (const char* p = line; *p; ++p) {
        // The cast matters for bytes from 0x80 up: where char is signed, such a byte would widen
        // to a negative int and %02x would print eight digits, more than hex holds. As unsigned it
        // gives two, so 0x9b becomes \x9b, five chars with the terminator.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f) {
            text += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

// Both fields are bare pointers, so the text behind them has to outlive the tests. Literals do;
// the strings built for the longest name are kept at namespace scope for the same reason.
struct good_case_t {
    const char* line;
    const char* parsed;
};

// GoogleTest finds this function through the parameter's type, so it has to stay in the namespace
// of good_case_t. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const good_case_t& c, std::ostream* os) { *os << '[' << printable(c.line) << ']'; }

// The fixture holds no state. It is a type of its own so that good rows run only through the test
// below, and bad rows only through theirs.
class parser_good_line : public testing::TestWithParam<good_case_t> {};

TEST_P(parser_good_line, parses_to_its_command)
{
    parsed_line_t result = parse_line(GetParam().line);
    // An ASSERT, as a rejected line has no command worth describing; the test stops here and shows
    // the parser's error.
    ASSERT_EQ(result.status, status_t::command) << result.error;
    EXPECT_EQ(describe(result.command), GetParam().parsed);
}

// 64 characters is the longest name expected to parse; open65 further down has one more and is
// refused. name64 has to be defined first, because variables of one file are initialised in order
// of definition and the next two copy it.
const std::string name64(64, 'n');
const std::string open64 = "open " + name64;
const std::string open64_parsed = "open " + name64;

// Many rows sit at the edge of a range: 65536 keys, signal 64, 2^32-1 for a sequence number or
// priority, 2^64-1 for a time, both ends of int32 for transpose. Others fix how a line is split:
// tabs and runs of spaces separate words, hex digits take either case, and # starts a comment even
// inside a word, so "tick 5#no space before the comment" reads as time 5.
INSTANTIATE_TEST_SUITE_P(
    commands, parser_good_line,
    testing::Values(
        good_case_t{"agent 4", "agent keys=4"}, good_case_t{"agent 0", "agent keys=0"},
        good_case_t{"agent 65536", "agent keys=65536"}, good_case_t{"agent 007", "agent keys=7"},
        good_case_t{"  destroy   # gone", "destroy"}, good_case_t{"open kbd", "open kbd"},
        good_case_t{"open AZaz09_-./x", "open AZaz09_-./x"}, good_case_t{open64.c_str(), open64_parsed.c_str()},
        good_case_t{"close kbd", "close kbd"}, good_case_t{"rootclose", "rootclose"},
        good_case_t{"start kbd 1", "start kbd seq=1 no-time"}, good_case_t{"start kbd 0 0", "start kbd seq=0 time=0"},
        good_case_t{"start\tkbd \t4294967295  18446744073709551615", "start kbd seq=4294967295 time=18446744073709551615"},
        good_case_t{"midi kbd 110 90 3c 64", "data kbd signal=1 time=110 blob[ 144 60 100 ]"},
        good_case_t{"midi kbd 0 FF aB", "data kbd signal=1 time=0 blob[ 255 171 ]"},
        good_case_t{"data kbd 3 7 b0 07", "data kbd signal=3 time=7 blob[ 176 7 ]"},
        good_case_t{"data kbd 64 5 empty", "data kbd signal=64 time=5 blob[ ]"},
        good_case_t{"data kbd 2 5 none", "data kbd signal=2 time=5 none"},
        good_case_t{"data kbd 1 5 float -2.5", "data kbd signal=1 time=5 real=-2.500000"},
        good_case_t{"reset kbd 64 10", "reset kbd signal=64 time=10"}, good_case_t{"end kbd 130", "end kbd time=130"},
        good_case_t{"tick 18446744073709551615", "tick time=18446744073709551615"},
        good_case_t{"tick 5#no space before the comment", "tick time=5"},
        good_case_t{"set_transpose -12", "set_transpose -12"}, good_case_t{"set_transpose +3", "set_transpose 3"},
        good_case_t{"set_transpose 2147483647", "set_transpose 2147483647"},
        good_case_t{"set_transpose -2147483648", "set_transpose -2147483648"},
        good_case_t{"set_enable 0", "set_enable 0 0 0"},
        good_case_t{"set_direct_keys_prio 4294967295", "set_direct_keys_prio 4294967295 0 0"},
        good_case_t{"set_direct_notes_prio 2", "set_direct_notes_prio 2 0 0"},
        good_case_t{"set_midi_prio 0", "set_midi_prio 0 0 0"},
        good_case_t{"set_enable_midi_for_color 300 1", "set_enable_midi_for_color 300 1 0"},
        good_case_t{"set_channel_color 16 7", "set_channel_color 16 7 0"},
        good_case_t{"set_note_for_key 5 61 1", "set_note_for_key 5 61 1"},
        good_case_t{"set_enable_direct_keys_for_color 4 1", "set_enable_direct_keys_for_color 4 1 0"},
        good_case_t{"set_enable_direct_notes_for_color 5 0", "set_enable_direct_notes_for_color 5 0 0"},
        good_case_t{"set_key 3 9", "set_key 3 9 0"}, good_case_t{"set_note 62 4294967295", "set_note 62 4294967295 0"}));

TEST(parser_blank_line, gives_no_command)
{
    // Blank is a status of its own, neither a command nor an error. The last line has a second #
    // inside its comment, which must change nothing.
    for (const char* line : {"", "   ", "\t", "# a comment", "  \t# indented comment # and more"}) {
        parsed_line_t result = parse_line(line);
        EXPECT_EQ(result.status, status_t::blank) << "line: [" << line << "]";
    }
}

// The message is compared as a whole for equality, so a change of wording in the parser needs its
// rows changed too.
struct bad_case_t {
    const char* line;
    const char* message;
};

// Rows here hold bytes such as 0x1b and 0x9b, which printable turns into \x1b and \x9b before they
// reach the test output.
void PrintTo(const bad_case_t& c, std::ostream* os) { *os << '[' << printable(c.line) << ']'; }

class parser_bad_line : public testing::TestWithParam<bad_case_t> {};

TEST_P(parser_bad_line, is_rejected_with_its_message)
{
    parsed_line_t result = parse_line(GetParam().line);
    // The streamed text is evaluated only when the assertion fails, so describe runs just for a
    // line that was wrongly accepted, to show what it was taken for.
    ASSERT_EQ(result.status, status_t::error) << "parsed as " << describe(result.command);
    EXPECT_EQ(result.error, GetParam().message);
}

// The message repeats all 65 characters: an overlong name is quoted in full, not shortened.
const std::string open65 = "open " + std::string(65, 'n');
const std::string open65_message = "open: bad source name '" + std::string(65, 'n') + "'";

// Words match whole and by case: "set_transpose_all" must not pass as set_transpose by its prefix.
// With no known command to name, these messages lack the "command: " start of the others.
INSTANTIATE_TEST_SUITE_P(
    unknown_command, parser_bad_line,
    testing::Values(bad_case_t{"frobnicate 1", "unknown command 'frobnicate'"},
                    bad_case_t{"Agent 4", "unknown command 'Agent'"},
                    bad_case_t{"set_transpose_all 1", "unknown command 'set_transpose_all'"}));

// The message names the first argument that is absent: "data kbd 1" reports TIME although the
// payload is missing too. In "close # kbd" the name belongs to the comment and does not count.
// After TIME a data line lacks HEX, but once the word float is read it lacks X.
INSTANTIATE_TEST_SUITE_P(
    missing_argument, parser_bad_line,
    testing::Values(bad_case_t{"agent", "agent: missing KEYS"}, bad_case_t{"open", "open: missing NAME"},
                    bad_case_t{"close # kbd", "close: missing NAME"}, bad_case_t{"start kbd", "start: missing SEQ"},
                    bad_case_t{"midi kbd", "midi: missing TIME"}, bad_case_t{"midi kbd 110", "midi: missing HEX"},
                    bad_case_t{"data kbd 1", "data: missing TIME"}, bad_case_t{"data kbd 1 5", "data: missing HEX"},
                    bad_case_t{"data kbd 1 5 float", "data: missing X"}, bad_case_t{"reset kbd 1", "reset: missing TIME"},
                    bad_case_t{"end kbd", "end: missing TIME"}, bad_case_t{"tick", "tick: missing TIME"},
                    bad_case_t{"set_transpose", "set_transpose: missing N"},
                    bad_case_t{"set_note_for_key 5 61", "set_note_for_key: missing FLAG"},
                    bad_case_t{"set_enable_midi_for_color 4", "set_enable_midi_for_color: missing ENABLE"}));

// The first surplus word is the one quoted. In "start kbd 1 2 3" the 2 is taken as the optional
// time, so 3 is extra. The words empty and none complete a payload, so the 90 after empty is
// surplus and not a hex byte.
INSTANTIATE_TEST_SUITE_P(
    extra_argument, parser_bad_line,
    testing::Values(bad_case_t{"agent 4 5", "agent: extra argument '5'"}, bad_case_t{"destroy now", "destroy: extra argument 'now'"},
                    bad_case_t{"rootclose kbd", "rootclose: extra argument 'kbd'"},
                    bad_case_t{"open kbd pad", "open: extra argument 'pad'"},
                    bad_case_t{"start kbd 1 2 3", "start: extra argument '3'"},
                    bad_case_t{"data kbd 1 5 empty 90", "data: extra argument '90'"},
                    bad_case_t{"data kbd 1 5 none none", "data: extra argument 'none'"},
                    bad_case_t{"data kbd 1 5 float 1.5 2", "data: extra argument '2'"},
                    bad_case_t{"end kbd 1 2", "end: extra argument '2'"}, bad_case_t{"tick 1 2", "tick: extra argument '2'"},
                    bad_case_t{"set_channel_color 1 2 3", "set_channel_color: extra argument '3'"}));

// A token of the wrong form "is not a number"; a well-formed one with too large or small a value
// is "out of range". So 99999999999999999999, beyond 64 bits, must be neither wrapped nor called
// malformed. A minus sign is wrong form for the unsigned arguments, while set_transpose takes one
// and fails only past int32. A carriage return does not separate words: it stays in the token and
// is shown escaped.
INSTANTIATE_TEST_SUITE_P(
    bad_number, parser_bad_line,
    testing::Values(bad_case_t{"agent 65537", "agent: KEYS out of range: '65537'"},
                    bad_case_t{"agent -1", "agent: KEYS is not a number: '-1'"},
                    bad_case_t{"agent 0x10", "agent: KEYS is not a number: '0x10'"},
                    bad_case_t{"agent 99999999999999999999", "agent: KEYS out of range: '99999999999999999999'"},
                    bad_case_t{"start kbd 4294967296", "start: SEQ out of range: '4294967296'"},
                    bad_case_t{"start kbd 1 18446744073709551616", "start: TIME out of range: '18446744073709551616'"},
                    bad_case_t{"start kbd x1", "start: SEQ is not a number: 'x1'"},
                    bad_case_t{"data kbd 0 5 90", "data: SIGNAL out of range: '0'"},
                    bad_case_t{"data kbd 65 5 90", "data: SIGNAL out of range: '65'"},
                    bad_case_t{"reset kbd 65 5", "reset: SIGNAL out of range: '65'"},
                    bad_case_t{"data kbd 1 5 float abc", "data: X is not a number: 'abc'"},
                    bad_case_t{"data kbd 1 5 float nan", "data: X is not a number: 'nan'"},
                    bad_case_t{"data kbd 1 5 float 1e999", "data: X out of range: '1e999'"},
                    bad_case_t{"end kbd 1.5", "end: TIME is not a number: '1.5'"},
                    bad_case_t{"tick -5", "tick: TIME is not a number: '-5'"},
                    bad_case_t{"tick 5\r", "tick: TIME is not a number: '5\\r'"},
                    bad_case_t{"tick 5\x1b", "tick: TIME is not a number: '5\\x1b'"},
                    bad_case_t{"set_transpose 2147483648", "set_transpose: N out of range: '2147483648'"},
                    bad_case_t{"set_transpose -2147483649", "set_transpose: N out of range: '-2147483649'"},
                    bad_case_t{"set_transpose 1.5", "set_transpose: N is not a number: '1.5'"},
                    bad_case_t{"set_transpose -", "set_transpose: N is not a number: '-'"},
                    bad_case_t{"set_enable 2", "set_enable: ENABLE out of range: '2'"},
                    bad_case_t{"set_note_for_key 5 61 true", "set_note_for_key: FLAG is not a number: 'true'"},
                    bad_case_t{"set_key 1 4294967296", "set_key: COLOR out of range: '4294967296'"},
                    bad_case_t{"set_midi_prio -1", "set_midi_prio: PRIO is not a number: '-1'"}));

// A byte is exactly two hex digits. "+1" and "0x" have the right length, so a check of length
// alone would let them through, as would a lenient conversion like strtoul. "Empty" shows that the
// payload words are case-sensitive: any other spelling is read as a hex byte.
INSTANTIATE_TEST_SUITE_P(
    bad_hex, parser_bad_line,
    testing::Values(bad_case_t{"midi kbd 110 9", "midi: bad hex byte '9'"},
                    bad_case_t{"midi kbd 110 90 3c64", "midi: bad hex byte '3c64'"},
                    bad_case_t{"midi kbd 110 zz", "midi: bad hex byte 'zz'"},
                    bad_case_t{"midi kbd 110 +1", "midi: bad hex byte '+1'"},
                    bad_case_t{"data kbd 2 5 90 0x", "data: bad hex byte '0x'"},
                    bad_case_t{"data kbd 2 5 Empty", "data: bad hex byte 'Empty'"}));

// A message shows a token's bytes below 0x20, 0x7F and 0x80 to 0xFF escaped, but for valid
// UTF-8 of a character that prints; no byte of it may act on a terminal.
INSTANTIATE_TEST_SUITE_P(
    quoting, parser_bad_line,
    testing::Values(bad_case_t{"open k\x7f", "open: bad source name 'k\\x7f'"},
                    bad_case_t{"open k\x9b[2J", "open: bad source name 'k\\x9b[2J'"},      // an 8-bit CSI
                    bad_case_t{"open k\xc2\x9b", "open: bad source name 'k\\xc2\\x9b'"},   // U+009B, a C1 control
                    bad_case_t{"open k\x80", "open: bad source name 'k\\x80'"},            // a lone continuation byte
                    bad_case_t{"open k\xc0\xaf", "open: bad source name 'k\\xc0\\xaf'"},   // an overlong '/'
                    bad_case_t{"open k\xed\xa0\x80", "open: bad source name 'k\\xed\\xa0\\x80'"}, // a surrogate
                    bad_case_t{"open k\xf4\x90\x80\x80", "open: bad source name 'k\\xf4\\x90\\x80\\x80'"}, // above U+10FFFF
                    bad_case_t{"open k\xe2\x82", "open: bad source name 'k\\xe2\\x82'"},   // cut short
                    bad_case_t{"open k\xe2\x80\xae", "open: bad source name 'k\\xe2\\x80\\xae'"}, // right-to-left override
                    bad_case_t{"open \xe2\x82\xac\xff", "open: bad source name '\xe2\x82\xac\\xff'"}, // a euro sign prints
                    bad_case_t{"open k\xf0\x9f\x8e\xb9", "open: bad source name 'k\xf0\x9f\x8e\xb9'"})); // so does U+1F3B9

// The accented letter is quoted as it is because it prints, yet it is refused, since printing and
// being allowed in a name are separate questions. The doubled backslash is C++ escaping: the name
// holds one backslash, and the message shows it unchanged.
INSTANTIATE_TEST_SUITE_P(
    bad_name, parser_bad_line,
    testing::Values(bad_case_t{"open k!", "open: bad source name 'k!'"},
                    bad_case_t{"close k:1", "close: bad source name 'k:1'"},
                    bad_case_t{"start k\\b 1", "start: bad source name 'k\\b'"},
                    bad_case_t{"midi k\xc3\xa9 1 90", "midi: bad source name 'k\xc3\xa9'"},
                    bad_case_t{open65.c_str(), open65_message.c_str()}));

} // namespace

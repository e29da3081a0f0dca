/*
 * Keeps one static table in which each row pairs an option's help and default text with a function
 * that parses a text into the request. take_practice_options walks the table once and hands each
 * row either the source's text or the row's own fallback, so defaults pass through the same
 * parsers as given values. Parsers that can judge a text by itself throw through refuse, while the
 * keep rows only store text and label for later checks. A throw ends the walk at that row, with
 * the rows before it already written to the request.
 */
#include "host/practice/practice_options.h"

#include "host/setup/note_name.h"

#include <charconv>

namespace kg_practice {
namespace {

// Being noreturn lets a caller such as hands() end on this call without returning a value.
[[noreturn]] void refuse(const option_text_t& v, const std::string& why)
{
    throw option_error(v.label + ": must be " + why + ", not '" + v.text + "'");
}

// Returns: v's text as a whole number from min to max (a leading + allowed).
unsigned number(const option_text_t& v, unsigned min, unsigned max)
{
    const std::string_view text = v.text;
    // from_chars accepts no leading plus, so it is stepped over here: "+5" is read from index 1. A
    // lone "+" and "+-5" keep index 0 and then fail on the plus itself.
    const std::size_t from = text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + from, text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is no digit, so "30ms" yields 30
    // without an error; comparing end with the end of the text is what rejects it. An empty text
    // fails because from equals its size, and a number too big for unsigned sets ec.
    const bool whole = from < text.size() && ec == std::errc() && end == text.data() + text.size();
    // whole has to be tested besides the range: after a failed parse value can still be 0, which
    // is a valid look-ahead, so "abc" would otherwise pass as 0.
    if (!whole || value < min || value > max)
        refuse(v, "a number from " + std::to_string(min) + " to " + std::to_string(max));
    return value;
}

bool yes(const option_text_t& v)
{
    // Only these exact spellings pass; "True", "1" and an empty text are refused rather than read
    // as false.
    if (v.text != "true" && v.text != "false")
        refuse(v, "true or false");
    return v.text == "true";
}

hands_t hands(const option_text_t& v, bool allow_none)
{
    if (const std::optional<hands_t> h = parse_hands(v.text, allow_none))
        return *h;
    refuse(v, allow_none ? "right, left or both (or none)" : "right, left or both");
}

// The texts that prepare checks against the piece or the palette, kept with their labels.
template <option_text_t practice_request_t::*text>
void keep(const option_text_t& v, practice_request_t& r)
{
    // The target member is a template argument, so each instance is a plain function that fits the
    // row's take pointer. An option nobody gave is stored too, as its fallback text, which may be
    // empty.
    r.*text = v;
}

// Microseconds in a millisecond. Being 64 bits wide it widens the product too: a chord window of
// "30" is stored as 30000.
constexpr std::uint64_t ms = 1000;

// With play-along, the practised hands' note ons sound at this share of their velocity.
constexpr unsigned guide_velocity_percent = 40;

// Rows are in the order of practice_option_t's fields, and the lambdas capture nothing so that
// they convert to its function pointer. A fallback goes through its own row's parser, so when a
// range changes the fallback must stay inside it, or every start that leaves the option out would
// throw.
const practice_option_t table[] = {
    {"hands", option_form_t::value, "right|left|both", option_group_t::hands, "the hands the player plays (default both)",
     "both",
     [](const option_text_t& v, practice_request_t& r) {
         // "none" is refused here, unlike in the hide row, which passes true.
         r.engine.hands = hands(v, false);
         r.hands_label = v.label;
     }},
    {"right", option_form_t::value, "PART", option_group_t::hands, "the right hand's part (default: found, see above)",
     "", keep<&practice_request_t::right>},
    {"left", option_form_t::value, "PART", option_group_t::hands, "the left hand's part (default: found)", "",
     keep<&practice_request_t::left>},
    {"split", option_form_t::value, "NOTE", option_group_t::hands,
     "split a part between the hands: NOTE and above the right hand\n"
     "(default, for a single part: where its notes suggest, said at start)",
     "",
     [](const option_text_t& v, practice_request_t& r) {
         // Empty is this row's fallback and means no split note was chosen, so r.split is left as
         // it was instead of the empty text being refused as a bad note.
         if (v.text.empty())
             return;
         r.split = kg_setup::parse_note(v.text);
         if (!r.split)
             refuse(v, kg_setup::note_forms);
     }},
    {"right-color", option_form_t::value, "COLOUR", option_group_t::hands, "the right hand's keys (default azure)",
     "azure", keep<&practice_request_t::right_colour>},
    {"left-color", option_form_t::value, "COLOUR", option_group_t::hands, "the left hand's keys (default orange)",
     "orange", keep<&practice_request_t::left_colour>},
    {"wrong-color", option_form_t::value, "COLOUR", option_group_t::hands, "a wrong key, while held (default red)", "red",
     keep<&practice_request_t::wrong_colour>},
    {"hint-color", option_form_t::value, "COLOUR", option_group_t::hands,
     "the keys to play after a wrong one (default white)", "white", keep<&practice_request_t::hint_colour>},
    {"hide", option_form_t::value, "right|left|both", option_group_t::hands,
     "darken a hand's keys (playing from memory): shown only as a hint\n"
     "after a wrong key",
     "none", [](const option_text_t& v, practice_request_t& r) { r.engine.hidden = hands(v, true); }},
    {"mode", option_form_t::value, "wait|follow", option_group_t::steps,
     "wait: the piece stops at each step until it is played (default);\n"
     "follow: the piece keeps time, each note scored early or late",
     "wait",
     [](const option_text_t& v, practice_request_t& r) {
         // Checked before the assignment below, whose conditional would otherwise turn a misspelt
         // mode into wait.
         if (v.text != "wait" && v.text != "follow")
             refuse(v, "wait or follow");
         r.engine.mode = v.text == "follow" ? mode_t::follow : mode_t::wait;
     }},
    {"chord-window", option_form_t::value, "MS", option_group_t::steps,
     "notes that start within MS ms of a step's first make one step,\n"
     "1 to 500 (default 30)",
     "30", [](const option_text_t& v, practice_request_t& r) { r.step_window_us = number(v, 1, 500) * ms; }},
    {"follow-window", option_form_t::value, "MS", option_group_t::steps,
     "follow mode: a note counts when played within MS ms of its time,\n"
     "10 to 2000 (default 150)",
     "150", [](const option_text_t& v, practice_request_t& r) { r.engine.follow_window_us = number(v, 10, 2000) * ms; }},
    {"look-ahead", option_form_t::value, "N", option_group_t::steps, "steps shown dimmed ahead, 0 to 8 (default 1)", "1",
     [](const option_text_t& v, practice_request_t& r) { r.engine.look_ahead = number(v, 0, max_look_ahead); }},
    {"bars", option_form_t::value, "A-B", option_group_t::steps,
     "practise bars A to B (or one bar A), counted from 1 (default all)", "", keep<&practice_request_t::bars>},
    {"loop", option_form_t::flag, "", option_group_t::steps, "repeat the passage", "false",
     [](const option_text_t& v, practice_request_t& r) { r.engine.loop = yes(v); }},
    {"tempo", option_form_t::value, "PERCENT", option_group_t::steps, "of the piece's tempo, 10 to 200 (default 100)",
     "100", [](const option_text_t& v, practice_request_t& r) { r.engine.tempo_percent = number(v, min_tempo, max_tempo); }},
    {"tempo-up", option_form_t::value, "PERCENT", option_group_t::steps,
     "after a loop without a wrong or missed note, raise the tempo by\n"
     "PERCENT, up to 100, 0 to 100 (default 0: never)",
     "0", [](const option_text_t& v, practice_request_t& r) { r.engine.tempo_up_percent = number(v, 0, 100); }},
    {"history", option_form_t::path, "FILE.csv", option_group_t::steps,
     "append one row a passage (date, piece, bars, hands, tempo, ...)", "", keep<&practice_request_t::history>},
    {"play-along", option_form_t::flag, "", option_group_t::sound,
     "with --midi-out, the practised hands sound too, quietly, as a guide", "false",
     [](const option_text_t& v, practice_request_t& r) { r.engine.play_along_percent = yes(v) ? guide_velocity_percent : 0; }},
};

} // namespace

std::string practice_option_t::key() const
{
    // A copy, because name is only a view of the table's text; "chord-window" gives
    // "chord_window".
    std::string k(name);
    for (char& c : k)
        c = c == '-' ? '_' : c;
    return k;
}

// The span points at the static table, so it stays valid while the program runs and may be kept by
// the caller.
std::span<const practice_option_t> practice_options() noexcept { return table; }

std::string_view group_title(option_group_t group) noexcept
{
    switch (group) {
    case option_group_t::hands:
        return "Hands";
    case option_group_t::steps:
        return "Steps, passages and tempo";
    // Stands for the sound group and gives every path a return value; a new group needs its own
    // case, or it is headed "Sound".
    default:
        return "Sound";
    }
}

void take_practice_options(const option_source_t& source, practice_request_t& request)
{
    for (const practice_option_t& option : table) {
        const std::optional<option_text_t> given = source.given(option);
        // label is asked only when no value was given, since a given value brings its own. The
        // text passed to take may be a temporary that ends with this statement, so a parser must
        // copy what it keeps and not hold a reference.
        option.take(given ? *given : option_text_t{std::string(option.fallback), source.label(option)}, request);
    }
}

} // namespace kg_practice

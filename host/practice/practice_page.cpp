/*
 * Translates between the web page's JSON and a running practice. status() builds its document from
 * one reading of the input's status plus the options and facts of the piece. command() turns a
 * JSON command into a single engine_command_t: the branch for its name checks the members, and a
 * common tail checks that the practice still runs and then queues it. The member helpers return
 * none and fill in a reason, which command() prefixes with the command's name and sends back as a
 * 400.
 */
#include "host/practice/practice_page.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace kg_practice {
namespace {

using json = nlohmann::json;
using kind_t = engine_command_t::kind_t;

kg_web::web_reply_t refusal(int status, const std::string& reason) { return {status, {{"error", reason}}}; }

// Returns: member name of command as a whole number from low to high; none when it is missing
// or is not one (why goes into reason).
std::optional<std::uint32_t> whole_number(const json& command, const char* name, std::uint64_t low, std::uint64_t high,
                                          std::string& reason)
{
    const auto it = command.find(name);
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    if (it == command.end()) {
        reason = std::string("needs '") + name + "', a whole number from " + range;
        return std::nullopt;
    }
    // Negative numbers, fractions and even 5.0 are not unsigned integers in the JSON library, so
    // they are refused before get is called. The comparison is made in 64 bits, so 4294967297 is
    // refused as too large and does not wrap round to 1.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() < low || it->get<std::uint64_t>() > high) {
        // The replace handler matters because the value comes from the request: by default dump
        // throws on a string with invalid UTF-8, while this puts a replacement character in the
        // message.
        reason = std::string("'") + name + "' must be a whole number from " + range + ", not " +
                 it->dump(-1, ' ', false, json::error_handler_t::replace);
        return std::nullopt;
    }
    // The narrowing loses nothing as long as high fits in 32 bits, which a new caller must see to.
    return std::uint32_t(it->get<std::uint64_t>());
}

// Returns: member name of command as a set of hands (with allow_none, "none" too); none when it
// is missing or names none (why goes into reason).
std::optional<hands_t> hands_member(const json& command, const char* name, bool allow_none, std::string& reason)
{
    const auto it = command.find(name);
    // The type is tested before get, which would throw on a number or an object. A missing member,
    // a wrong type and an unknown name therefore all end as none, with the same reason.
    const std::optional<hands_t> hands = it != command.end() && it->is_string()
                                             ? parse_hands(it->get<std::string>(), allow_none)
                                             : std::nullopt;
    if (!hands)
        reason = std::string("'") + name + "' must be right, left" + (allow_none ? ", both or none" : " or both");
    return hands;
}

} // namespace

json practice_page_t::status()
{
    // Read once, so that the counters, the accuracy and the flags below come from the same
    // reading.
    const engine_status_t s = input_.status();
    const engine_options_t& options = input_.options();
    json playable = json::array();
    for (const hand_t hand : {hand_t::right, hand_t::left})
        if (input_.hand_notes(hand) != 0)
            playable.push_back(hand == hand_t::right ? "right" : "left");
    // Filled only to borrow accuracy() for the passage under way.
    loop_score_t score;
    score.right = s.right;
    score.wrong = s.wrong;
    score.missed = s.missed;
    json lights = json::array();
    const light_codes_t& codes = options.codes;
    using light_t = std::pair<std::uint8_t, const char*>;
    // Index 0 of now and ahead is the right hand and index 1 the left; swapping them would
    // mislabel the colours on the page.
    for (const light_t& light : {light_t{codes.now[0], "right hand"}, light_t{codes.now[1], "left hand"},
                                 light_t{codes.ahead[0], "right hand, next"}, light_t{codes.ahead[1], "left hand, next"},
                                 light_t{codes.wrong, "wrong key"}, light_t{codes.hint, "hint"}})
        lights.push_back({{"code", light.first}, {"label", light.second}});
    const auto [low, high] = input_.note_range();
    // What can change during the run comes from s; mode and tempo_up_percent come from the
    // options, as command() refuses to change them. Accuracy is scaled by ten around the rounding
    // to keep one decimal: 2 right and 1 wrong give 66.67, then 667, then 66.7. A lowest note
    // above the highest means that there are no notes, hence the empty range.
    return {{"mode", options.mode == mode_t::follow ? "follow" : "wait"},
            {"paused", s.paused},
            {"waiting", s.waiting},
            {"finished", s.finished},
            {"hands", hands_name(s.hands)},
            {"hidden", hands_name(s.hidden)},
            {"playable", playable},
            {"loop", s.loop},
            {"bars", {{"first", s.bars.first}, {"last", s.bars.last}}},
            {"bar_count", input_.bar_count()},
            {"bar", s.bar},
            {"position_us", s.piece_us},
            {"tempo_percent", s.tempo_percent},
            {"tempo_up_percent", options.tempo_up_percent},
            {"min_tempo", min_tempo},
            {"max_tempo", max_tempo},
            {"loops", s.loops},
            {"steps", s.steps},
            {"steps_played", s.steps_played},
            {"right", s.right},
            {"wrong", s.wrong},
            {"missed", s.missed},
            {"accuracy", std::round(score.accuracy() * 10) / 10},
            {"lights", lights},
            {"range", low <= high ? json::array({low, high}) : json::array()}};
}

kg_web::web_reply_t practice_page_t::command(const json& command)
{
    // find gives end() on JSON that is not an object, so an array or a bare number gets this
    // refusal too.
    const auto name_it = command.find("command");
    if (name_it == command.end() || !name_it->is_string())
        return refusal(400, "a practice command needs 'command': pause, resume, hands, hide, loop, bars, tempo, back "
                            "or ahead");
    const std::string name = name_it->get<std::string>();
    std::string reason;
    // Each branch below either fills c or returns a refusal, so c is complete when the tail queues
    // it. Only bars uses the third field.
    engine_command_t c;
    if (name == "pause" || name == "resume") {
        c = {kind_t::set_paused, name == "pause" ? 1u : 0u, 0};
    } else if (name == "hands") {
        const std::optional<hands_t> hands = hands_member(command, "hands", false, reason);
        if (!hands)
            return refusal(400, "hands: " + reason);
        // Every hand asked for must have notes: in a piece for the right hand alone, "both" is
        // refused and the message names the left.
        for (const hand_t hand : {hand_t::right, hand_t::left})
            if (has(*hands, hand) && input_.hand_notes(hand) == 0)
                return refusal(409, std::string("hands: the ") + (hand == hand_t::right ? "right" : "left") +
                                        " hand has no notes in this piece");
        c = {kind_t::set_hands, std::uint32_t(*hands), 0};
    } else if (name == "hide") {
        const std::optional<hands_t> hidden = hands_member(command, "hide", true, reason);
        if (!hidden)
            return refusal(400, "hide: " + reason);
        c = {kind_t::set_hidden, std::uint32_t(*hidden), 0};
    } else if (name == "loop") {
        // A real JSON boolean is required; 1 and "true" are refused.
        const auto on = command.find("on");
        if (on == command.end() || !on->is_boolean())
            return refusal(400, "loop: needs 'on', true or false");
        c = {kind_t::set_loop, on->get<bool>() ? 1u : 0u, 0};
    } else if (name == "bars") {
        const std::size_t count = input_.bar_count();
        const std::optional<std::uint32_t> first = whole_number(command, "first", 1, count, reason);
        if (!first)
            return refusal(400, "bars: " + reason);
        // The lower limit is the first bar just accepted, which keeps the passage in order: with
        // 12 bars and first 5, a last of 3 is refused as outside 5 to 12, while 5 makes a passage
        // of one bar.
        const std::optional<std::uint32_t> last = whole_number(command, "last", *first, count, reason);
        if (!last)
            return refusal(400, "bars: " + reason + " (the piece has " + std::to_string(count) + " bars)");
        c = {kind_t::set_bars, *first, *last};
    } else if (name == "tempo") {
        const std::optional<std::uint32_t> percent = whole_number(command, "percent", min_tempo, max_tempo, reason);
        if (!percent)
            return refusal(400, "tempo: " + reason);
        c = {kind_t::set_tempo, *percent, 0};
    } else if (name == "back" || name == "ahead") {
        c = {name == "back" ? kind_t::bar_back : kind_t::bar_ahead, 0, 0};
    } else if (name == "mode" || name == "look_ahead" || name == "tempo_up") {
        // These are known names, so they get a 409 that points to the start option instead of the
        // 400 for an unknown command. The option is spelt with a dash: look_ahead becomes
        // --look-ahead.
        return refusal(409, name + " is chosen when the practice starts (--" +
                                (name == "mode" ? "mode" : name == "look_ahead" ? "look-ahead" : "tempo-up") +
                                "), and cannot change while it runs");
    } else {
        // Dumping the name as JSON puts it in quotes and escapes control characters in it.
        return refusal(400, "'command' must be pause, resume, hands, hide, loop, bars, tempo, back or ahead, not " +
                                json(name).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Tested after the members, so a malformed command is a 400 even once the practice has ended.
    if (input_.status().finished)
        return refusal(409, "the practice has ended");
    if (!input_.command(c))
        return refusal(503, "the practice has too many commands waiting: try again");
    return {200, {{"done", name}}};
}

} // namespace kg_practice

/*
 * Keeps a small set-up document in memory and answers the web backend's calls from it. A patch is
 * worked into a copy member by member; the first one that fails throws its path and reason, which
 * put_setup turns into a 400 reply, and only a patch that passes whole replaces the document. One
 * mutex guards the document and the call counters, while palette builds its answer afresh and
 * touches neither.
 */
#include "tests/web/backend_double.h"

#include <stdexcept>

namespace kg_web_test {
namespace {

// Thrown for a bad member: the field's dotted path and what it accepts.
struct bad_field_t {
    std::string field, reason;
};

void check_integer(const nlohmann::json& value, const std::string& field, long min, long max)
{
    // The type test comes first because get<long> on a string would throw the JSON library's own
    // exception, which put_setup does not catch. 1.5 and "3" are refused here too.
    if (!value.is_number_integer() || value.get<long>() < min || value.get<long>() > max)
        throw bad_field_t{field, "must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
                                     ", not " + value.dump()};
}

// Effects: applies patch to setup, checking keyboard.transpose, keyboard.enable, channels.N and
// leds.brightness; any other member is unknown. Throws bad_field_t.
void apply(nlohmann::json& setup, const nlohmann::json& patch)
{
    for (const auto& [table, members] : patch.items()) {
        if (!setup.contains(table) || !members.is_object())
            throw bad_field_t{table, "is not a table of the set-up"};
        for (const auto& [name, value] : members.items()) {
            const std::string field = table + "." + name;
            // A boolean keyboard.enable matches none of the checking branches, so the last one has
            // to exempt it by name. A channel that is not in the document also ends there, as an
            // unknown field.
            if (field == "keyboard.transpose")
                check_integer(value, field, -127, 127);
            else if (field == "keyboard.enable" && !value.is_boolean())
                throw bad_field_t{field, "must be true or false, not " + value.dump()};
            else if (table == "channels" && setup[table].contains(name))
                check_integer(value, field, 0, 255);
            else if (field == "leds.brightness")
                check_integer(value, field, 0, 100);
            else if (field != "keyboard.enable")
                throw bad_field_t{field, "is not a field of the set-up"};
            setup[table][name] = value;
        }
    }
}

} // namespace

backend_double_t::backend_double_t()
{
    setup_ = {{"keyboard", {{"keys", 88}, {"lowest", 21}, {"transpose", 0}, {"enable", true}, {"sustain", false},
                            {"notes", nlohmann::json::object()}}},
              {"channels", nlohmann::json::object()},
              {"scale", nlohmann::json::object()},
              {"direct_keys", nlohmann::json::object()},
              {"sources", {{"midi", {{"priority", 1}, {"disabled", nlohmann::json::array()}}},
                           {"scale", {{"priority", 2}, {"disabled", nlohmann::json::array()}}},
                           {"keys", {{"priority", 3}, {"disabled", nlohmann::json::array()}}}}},
              {"palette", nlohmann::json::object()},
              {"leds", {{"brightness", 100}, {"fade", 0}}}};
    // Keys "1" to "16" are the only channels a patch can set; each starts with its own number,
    // except 10, which starts at 0.
    for (int ch = 1; ch <= 16; ++ch)
        setup_["channels"][std::to_string(ch)] = ch == 10 ? 0 : ch;
}

nlohmann::json backend_double_t::setup()
{
    const std::lock_guard lock(mutex_);
    return setup_;
}

kg_web::web_reply_t backend_double_t::put_setup(const nlohmann::json& patch)
{
    const std::lock_guard lock(mutex_);
    // Counted before the check, so a refused patch counts as well.
    ++puts_;
    // With transpose 5 and brightness 101 in one patch, the 5 is already in this copy when the 101
    // throws; setup_ still has 0.
    nlohmann::json next = setup_;
    try {
        apply(next, patch);
    } catch (const bad_field_t& bad) {
        return {400, {{"error", bad.field + ": " + bad.reason}, {"field", bad.field}, {"reason", bad.reason}}};
    }
    setup_ = std::move(next);
    return {200, setup_};
}

nlohmann::json backend_double_t::palette()
{
    // The \xff makes the message invalid UTF-8, which the JSON library's dump refuses by default,
    // so a handler that puts this text in a JSON reply has to cope with it.
    if (palette_throws.load())
        throw std::runtime_error("the palette is gone \xff");
    nlohmann::json colours = nlohmann::json::array();
    for (int code = 0; code < 256; ++code)
        colours.push_back(code == 0 ? "#000000" : "#ff0000");
    return {{"colours", colours}, {"named", {{{"code", 0}, {"name", "off"}, {"rgb", "#000000"}},
                                             {{"code", 1}, {"name", "red"}, {"rgb", "#ff0000"}}}}};
}

kg_web::web_reply_t backend_double_t::save()
{
    const std::lock_guard lock(mutex_);
    // Counts the attempts answered 409 too; no file is written in either case.
    ++saves_;
    if (!save_file)
        return {409, {{"error", "no set-up file: start with --config FILE to save"}}};
    return {200, {{"saved", *save_file}}};
}

int backend_double_t::puts()
{
    const std::lock_guard lock(mutex_);
    return puts_;
}

int backend_double_t::saves()
{
    const std::lock_guard lock(mutex_);
    return saves_;
}

} // namespace kg_web_test

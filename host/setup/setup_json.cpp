/*
 * Turns the model into JSON, and JSON into changes of the model. Outward, to_json reads the set-up
 * field by field and writes its maps with the numbers as string keys. Inward, the text is parsed,
 * converted to a doc_value_t tree and handed to apply_document, so no field's name or range is
 * checked here. A failure before that last call leaves the set-up untouched.
 */
#include "host/setup/setup_json.h"

#include "host/setup/colour_names.h"
#include "host/setup/setup_document.h"

#include <string>

namespace kg_setup {
namespace {

doc_value_t from_json(const nlohmann::json& j, unsigned depth)
{
    using kind_t = doc_value_t::kind_t;
    doc_value_t v;
    // The root is at depth 0 and a child one deeper than its parent, so a value at depth 16 is
    // still taken, and one at 17 throws before its own children are visited.
    if (depth > max_document_depth)
        throw setup_error("", "nested deeper than " + std::to_string(max_document_depth) + " levels");
    switch (j.type()) {
    case nlohmann::json::value_t::null:
    // v keeps its default kind, null, which in the maps of the schema asks for an entry to be
    // removed.
    case nlohmann::json::value_t::discarded:
        break;
    case nlohmann::json::value_t::boolean:
        v.kind = kind_t::boolean;
        v.boolean = j.get<bool>();
        break;
    case nlohmann::json::value_t::number_integer:
        v.kind = kind_t::integer;
        v.integer = j.get<std::int64_t>();
        break;
    case nlohmann::json::value_t::number_unsigned:
        // A number above INT64_MAX does not fit the integer field, so it goes on as a real:
        // 9223372036854775808 stays a huge positive number instead of wrapping to a negative one.
        if (j.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            v.kind = kind_t::real;
            v.real = j.get<double>();
        } else {
            v.kind = kind_t::integer;
            v.integer = j.get<std::int64_t>();
        }
        break;
    case nlohmann::json::value_t::number_float:
        v.kind = kind_t::real;
        v.real = j.get<double>();
        break;
    case nlohmann::json::value_t::string:
        v.kind = kind_t::string;
        v.string = j.get<std::string>();
        break;
    case nlohmann::json::value_t::array:
        v.kind = kind_t::array;
        for (const nlohmann::json& item : j)
            v.items.push_back(from_json(item, depth + 1));
        break;
    case nlohmann::json::value_t::object:
        v.kind = kind_t::table;
        // nlohmann::json keeps an object's keys sorted as text, so the members come in that order
        // and not in the sender's: "10" comes before "2".
        for (const auto& [key, item] : j.items())
            v.members.emplace_back(key, from_json(item, depth + 1));
        break;
    case nlohmann::json::value_t::binary:
        v.kind = kind_t::array; // not produced by the parser; no field takes it
        break;
    }
    return v;
}

nlohmann::json code_map(const std::map<unsigned, unsigned>& map)
{
    // Made an object explicitly, because a default json value is null: an empty map must be
    // written as {}.
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [at, value] : map)
        j[std::to_string(at)] = value;
    return j;
}

} // namespace

nlohmann::json to_json(const setup_t& setup)
{
    nlohmann::json j;
    j["keyboard"] = {{"keys", setup.keys},           {"lowest", setup.lowest_note}, {"transpose", setup.transpose},
                     {"enable", setup.enable},       {"sustain", setup.sustain},    {"notes", code_map(setup.key_notes)}};
    nlohmann::json& channels = j["channels"] = nlohmann::json::object();
    for (unsigned channel = 1; channel <= channel_count; ++channel)
        channels[std::to_string(channel)] = setup.channel_colour[channel];
    j["scale"] = code_map(setup.scale);
    j["direct_keys"] = code_map(setup.direct_keys);
    nlohmann::json& sources_json = j["sources"] = nlohmann::json::object();
    for (const source_t s : sources)
        sources_json[source_name(s)] = {{"priority", setup.of(s).priority}, {"disabled", setup.of(s).disabled}};
    const kg_colour::palette_t palette = palette_of(setup);
    nlohmann::json& palette_json = j["palette"] = nlohmann::json::object();
    for (unsigned code = 1; code <= max_code; ++code) {
        if (code > kg_colour::distinct_colours && !code_in_use(setup, code))
            continue;
        palette_json[std::to_string(code)] = palette_entry_text({colour_rgb(setup, code), palette.velocity[code]});
    }
    const leds_setup_t& leds = setup.leds;
    // An array from the start, for the same reason: without outputs the field is [] and not null.
    nlohmann::json outputs = nlohmann::json::array();
    for (const kg_leds::output_target_t& target : leds.outputs)
        outputs.push_back(target.text);
    j["leds"] = {{"outputs", outputs},
                 {"out_channel", leds.out_channel},
                 {"count", leds.layout.leds},
                 {"per_key", leds.layout.leds_per_key},
                 {"offset", leds.layout.offset},
                 {"reverse", leds.layout.reverse},
                 {"brightness", leds.brightness},
                 {"fps", leds.fps},
                 {"fade", leds.fade_ms},
                 {"gamma", leds.gamma},
                 {"strip", kg_leds::strip_type_name(leds.strip)},
                 {"color_order", leds.colour_order}};
    return j;
}

void apply_json_patch(setup_t& setup, std::string_view json_text)
{
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) { // a parse error, or a number out of range
        std::string reason = e.what(); // "[json.exception.parse_error.101] parse error at ..."
        reason.erase(0, reason.find("] ") == std::string::npos ? 0 : reason.find("] ") + 2);
        throw setup_error("", "not JSON: " + reason);
    }
    apply_json_patch_value(setup, j);
}

void apply_json_patch_value(setup_t& setup, const nlohmann::json& patch)
{
    // from_json would convert an array or a bare number just as readily, but apply_document takes
    // a table, so the root's type is settled first.
    if (!patch.is_object())
        throw setup_error("", "must be a JSON object");
    apply_document(setup, from_json(patch, 0));
}

} // namespace kg_setup

/*
 * Holds the agent's setters as constant data, so that a caller can go from an id to a call without
 * naming a setter. Each entry carries a lambda that turns raw 32-bit words into the setter's own
 * types: transpose gets a signed number, flags become bool, other words pass unchanged. The
 * lambdas check no range; a caller that wants one asks meaningful_range with the argument's kind.
 */
#include "host/agent/agent_settings.h"

#include "plg_keyglow/src/keyglow.h"

namespace kg_agent {

// Only a key's range depends on keys: 76 gives 1 to 76, and 0 gives 1 to 0, which holds no value.
arg_range_t meaningful_range(arg_kind_t kind, std::uint32_t keys) noexcept
{
    switch (kind) {
    case arg_kind_t::semitones: return {-127, 127};
    case arg_kind_t::flag: return {0, 1};
    case arg_kind_t::priority: return {1, 4};
    case arg_kind_t::colour: return {0, 255};
    case arg_kind_t::channel: return {1, 16};
    case arg_kind_t::key: return {1, keys};
    case arg_kind_t::note: return {1, 128};
    }
    // Reached only with a value outside the enumerators; the range is then 0 to 0.
    return {};
}

namespace {

using keyglow_plg::keyglow_t;
using a = arg_kind_t;

// Every non-zero word counts as set, so 2 acts as 1.
bool on(std::uint32_t flag) { return flag != 0; }

} // namespace

// setting() indexes by the enumerator's value and does not compare id, so an entry out of the
// enum's order would make call run another setter. A transpose of -3 travels as 0xFFFFFFFD, and
// the cast gives -3 back.
const std::array<setting_t, setting_count> settings = {{
    {setting_id_t::transpose, "set_transpose", 1, {{{"N", a::semitones}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_transpose(std::int32_t(v[0])); }},
    {setting_id_t::enable, "set_enable", 1, {{{"ENABLE", a::flag}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_enable(on(v[0])); }},
    {setting_id_t::direct_keys_prio, "set_direct_keys_prio", 1, {{{"PRIO", a::priority}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_direct_keys_prio(v[0]); }},
    {setting_id_t::direct_notes_prio, "set_direct_notes_prio", 1, {{{"PRIO", a::priority}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_direct_notes_prio(v[0]); }},
    {setting_id_t::midi_prio, "set_midi_prio", 1, {{{"PRIO", a::priority}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_midi_prio(v[0]); }},
    {setting_id_t::enable_midi_for_color, "set_enable_midi_for_color", 2, {{{"COLOR", a::colour}, {"ENABLE", a::flag}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_enable_midi_for_color(v[0], on(v[1])); }},
    {setting_id_t::channel_color, "set_channel_color", 2, {{{"CHANNEL", a::channel}, {"COLOR", a::colour}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_channel_color(v[0], v[1]); }},
    {setting_id_t::note_for_key, "set_note_for_key", 3, {{{"KEY", a::key}, {"NOTE", a::note}, {"FLAG", a::flag}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_note_for_key(v[0], v[1], on(v[2])); }},
    {setting_id_t::enable_direct_keys_for_color, "set_enable_direct_keys_for_color", 2,
     {{{"COLOR", a::colour}, {"ENABLE", a::flag}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_enable_direct_keys_for_color(v[0], on(v[1])); }},
    {setting_id_t::enable_direct_notes_for_color, "set_enable_direct_notes_for_color", 2,
     {{{"COLOR", a::colour}, {"ENABLE", a::flag}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_enable_direct_notes_for_color(v[0], on(v[1])); }},
    {setting_id_t::key, "set_key", 2, {{{"KEY", a::key}, {"COLOR", a::colour}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_key(v[0], v[1]); }},
    {setting_id_t::note, "set_note", 2, {{{"NOTE", a::note}, {"COLOR", a::colour}}},
     [](keyglow_t& k, const setting_args_t& v) { k.set_note(v[0], v[1]); }},
}};

} // namespace kg_agent

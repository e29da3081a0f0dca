// The agent's twelve settings as the host sees them: one table that every caller of the setters
// iterates (the scenario parser and runner, the validator, the fuzzer, the set-up applier), so
// that a setting is described once.
//
// kg_agent::setting_t is one setting of keyglow_plg::keyglow_t (plg_keyglow/src/keyglow.h): its
// name (the setter's, as scenarios write it), its arguments in order, each with a name for
// messages and a kind, and call, which calls the setter on an agent with arguments as a
// setting_args_t. A kind says what an argument is and the values the agent gives a meaning
// (meaningful_range): a signed number of semitones, a flag 0 or 1, or an unsigned number that
// is a priority, a colour code, a channel, a key or a note in the agent's numbering (one more
// than the MIDI number). The agent takes any value of an argument's type; those outside the
// range change nothing or clamp, as keyglow.h says. The exported class keeps its own setters,
// argument packs and trampolines; the table only calls them.
//
// Thread: the table is constant, [any thread]; call is as the setter it calls: [any thread]
// (it runs on the fast thread and returns once it has run).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keyglow_plg {
class keyglow_t;
}

namespace kg_agent {

// The settings, in the order of the table (the scenario format's).
enum class setting_id_t {
    transpose,
    enable,
    direct_keys_prio,
    direct_notes_prio,
    midi_prio,
    enable_midi_for_color,
    channel_color,
    note_for_key,
    enable_direct_keys_for_color,
    enable_direct_notes_for_color,
    key,
    note,
};

inline constexpr std::size_t setting_count = 12;

enum class arg_kind_t {
    semitones, // a signed number, carried as its 32-bit pattern
    flag,      // 0 or 1
    priority,  // of a source: the smaller wins, 0 acts as 1, 4 and above never show
    colour,    // a colour code, 0 unlit
    channel,   // a MIDI channel plus one
    key,       // a key of the keyboard
    note,      // a MIDI note plus one
};

struct arg_range_t {
    std::int64_t min = 0, max = 0;
};

// Returns: the values of an argument of kind that the agent gives a meaning, on a keyboard of
// keys keys: semitones -127 to 127 (further moves every note off the notes), flag 0 to 1,
// priority 1 to 4, colour 0 to 255, channel 1 to 16, key 1 to keys, note 1 to 128.
arg_range_t meaningful_range(arg_kind_t kind, std::uint32_t keys) noexcept;

// A call's arguments in the setting's order; a semitones argument as its 32-bit pattern, a flag
// as 0 or 1; the ones past the setting's arity are ignored.
using setting_args_t = std::array<std::uint32_t, 3>;

struct arg_t {
    std::string_view name; // as messages name it: "COLOR"
    arg_kind_t kind;
};

struct setting_t {
    setting_id_t id;
    std::string_view name; // the setter's: "set_channel_color"
    std::size_t arity;     // 1 to 3
    std::array<arg_t, 3> args;
    // Effects: calls the setter on agent with args.
    void (*call)(keyglow_plg::keyglow_t& agent, const setting_args_t& args);
};

// The table, one entry a setting, in setting_id_t's order.
extern const std::array<setting_t, setting_count> settings;

// Returns: the entry of id.
inline const setting_t& setting(setting_id_t id) noexcept { return settings[std::size_t(id)]; }

// Effects: calls setting id on agent with args.
inline void call(keyglow_plg::keyglow_t& agent, setting_id_t id, const setting_args_t& args)
{
    setting(id).call(agent, args);
}

} // namespace kg_agent

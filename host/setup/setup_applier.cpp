#include "host/setup/setup_applier.h"

#include "host/agent/agent_settings.h"
#include "plg_keyglow/src/keyglow.h"

#include <iterator>

#include <stdexcept>
#include <string>

namespace kg_setup {
namespace {

using kg_agent::setting_id_t;

// The settings of each source (by source_t): its per-colour enable and its priority.
constexpr setting_id_t enable_setting[] = {setting_id_t::enable_midi_for_color,
                                           setting_id_t::enable_direct_notes_for_color,
                                           setting_id_t::enable_direct_keys_for_color};
constexpr setting_id_t priority_setting[] = {setting_id_t::midi_prio, setting_id_t::direct_notes_prio,
                                             setting_id_t::direct_keys_prio};
static_assert(std::size(enable_setting) == sources.size() && std::size(priority_setting) == sources.size());

// A new agent's per-colour enables: codes 1 to 3 for every source, no other.
bool enabled_by_default(unsigned code) { return code >= 1 && code <= 3; }

// The agent's number of a MIDI note: one more. A key past the MIDI notes (above 127) gets a note
// that no MIDI note reaches.
unsigned agent_note(unsigned midi_note) { return midi_note + 1; }

} // namespace

setup_applier_t::setup_applier_t(keyglow_plg::keyglow_t& agent, unsigned keys) : agent_(agent)
{
    state_.key_note.assign(keys, 0);
}

void setup_applier_t::apply(const setup_t& setup, apply_part_t parts)
{
    if (setup.keys != state_.key_note.size())
        throw std::invalid_argument("the agent has " + std::to_string(state_.key_note.size()) +
                                    " keys; a set-up of " + std::to_string(setup.keys) + " keys needs a new agent");
    if (unsigned(parts) & unsigned(apply_part_t::layout))
        apply_layout(setup);
    if (unsigned(parts) & unsigned(apply_part_t::direct))
        apply_direct(setup);
}

void setup_applier_t::apply_layout(const setup_t& setup)
{
    // Keys to notes: every key whose note changed, re-deriving the key colours once, on the last.
    unsigned last_changed = 0;
    for (unsigned key = 1; key <= setup.keys; ++key)
        if (state_.key_note[key - 1] != agent_note(note_of_key(setup, key)))
            last_changed = key;
    for (unsigned key = 1; key <= last_changed; ++key) {
        const unsigned note = agent_note(note_of_key(setup, key));
        if (state_.key_note[key - 1] == note)
            continue;
        kg_agent::call(agent_, setting_id_t::note_for_key, {key, note, key == last_changed});
        state_.key_note[key - 1] = note;
        ++calls_;
    }

    // Enables before the colours that need them, so that no colour shows for a moment that the
    // set-up disables, nor hides one that it shows.
    for (const source_t s : sources) {
        const std::size_t i = std::size_t(s);
        std::set<unsigned> codes = codes_of(setup, s);
        codes.insert({1, 2, 3});
        codes.insert(setup.of(s).disabled.begin(), setup.of(s).disabled.end());
        for (const auto& [code, on] : state_.enabled[i])
            codes.insert(code);
        for (const unsigned code : codes) {
            const bool want = !setup.of(s).disabled.contains(code);
            const auto it = state_.enabled[i].find(code);
            const bool has = it != state_.enabled[i].end() ? it->second : enabled_by_default(code);
            if (want == has)
                continue;
            kg_agent::call(agent_, enable_setting[i], {code, want});
            state_.enabled[i][code] = want;
            ++calls_;
        }
        const unsigned priority = setup.of(s).priority;
        if (state_.priority[i] != priority) {
            kg_agent::call(agent_, priority_setting[i], {priority});
            state_.priority[i] = priority;
            ++calls_;
        }
    }

    for (unsigned channel = 1; channel <= channel_count; ++channel) {
        if (state_.channel[channel] == setup.channel_colour[channel])
            continue;
        kg_agent::call(agent_, setting_id_t::channel_color, {channel, setup.channel_colour[channel]});
        state_.channel[channel] = setup.channel_colour[channel];
        ++calls_;
    }
    if (state_.transpose != setup.transpose) {
        kg_agent::call(agent_, setting_id_t::transpose, {std::uint32_t(setup.transpose)});
        state_.transpose = setup.transpose;
        ++calls_;
    }
    if (state_.enable != setup.enable) {
        kg_agent::call(agent_, setting_id_t::enable, {setup.enable});
        state_.enable = setup.enable;
        ++calls_;
    }
}

void setup_applier_t::apply_direct(const setup_t& setup)
{
    // An entry that went is set to colour 0, then dropped; the others are set where they differ.
    auto update = [this](std::map<unsigned, unsigned>& given, const std::map<unsigned, unsigned>& wanted,
                         auto&& set) {
        for (auto it = given.begin(); it != given.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            set(it->first, 0u);
            ++calls_;
            it = given.erase(it);
        }
        for (const auto& [at, code] : wanted) {
            auto [it, added] = given.try_emplace(at, code);
            if (!added && it->second == code)
                continue;
            it->second = code;
            set(at, code);
            ++calls_;
        }
    };
    std::map<unsigned, unsigned> notes; // in the agent's numbering
    for (const auto& [note, code] : setup.scale)
        notes[agent_note(note)] = code;
    update(state_.notes, notes,
           [this](unsigned note, unsigned code) { kg_agent::call(agent_, setting_id_t::note, {note, code}); });
    update(state_.keys, setup.direct_keys,
           [this](unsigned key, unsigned code) { kg_agent::call(agent_, setting_id_t::key, {key, code}); });
}

} // namespace kg_setup

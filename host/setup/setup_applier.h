// Taking a set-up to an agent through its setters, at the start of a run and while it plays.
//
// kg_setup::setup_applier_t knows what it has given its agent (starting from a new agent's
// state) and, for a changed set-up, calls only the settings of what changed (through the
// agent's table of settings, host/agent/agent_settings.h): the key-to-note map
// (re-deriving once, on the last key changed), transposition, master enable, priorities, the
// channels' colours, direct notes and keys (an entry that goes is set to colour 0), and the
// per-colour enables (every code a source shows is enabled for it unless the set-up disables
// it; a disabled code is disabled). The key count cannot change on an agent: apply refuses a
// set-up of another key count. What the agent does not hold (sustain, the palette, the LED
// outputs) is left to the player and its frame sinks.
//
// Thread: the agent's setters are [any thread]: each runs on the host's fast thread through
// kuw::tsd_fastcall and returns once it has run (inline when called there). So apply may run
// on any thread, one call at a time, while the agent lives (a player serialises it: player.h).
// It allocates (what it has given is kept in maps) and, off the fast thread, waits for it: the
// player applies on the [consumer thread], but for the direct notes and keys at the start of
// its input event, which it applies on the [fast thread] while the consumer thread waits for
// the start (a set-up step, not the steady state).
#pragma once

#include "host/setup/setup.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace keyglow_plg {
class keyglow_t;
}

namespace kg_setup {

// The parts of a set-up to apply.
enum class apply_part_t : std::uint8_t {
    layout = 1,   // keys to notes, transposition, master enable, priorities, enables, channels
    direct = 2,   // direct notes and direct keys
    all = 3,
};

class setup_applier_t {
public:
    // agent must outlive the applier; keys is the key count it was made with. Nothing is set yet.
    setup_applier_t(keyglow_plg::keyglow_t& agent, unsigned keys);

    // Effects: calls the agent's setters for the parts of setup that differ from what was given
    // before. Throws std::invalid_argument, setting nothing, when setup.keys is not the agent's
    // key count.
    void apply(const setup_t& setup, apply_part_t parts = apply_part_t::all);

    // Returns: the number of setter calls made so far (a measure of the work a change took).
    std::uint64_t setter_calls() const noexcept { return calls_; }

private:
    // What the agent holds, in the agent's numbering (notes are MIDI notes + 1).
    struct agent_state_t {
        std::vector<unsigned> key_note; // by key - 1; 0: not mapped yet
        int transpose = 0;
        bool enable = true;
        std::array<unsigned, 3> priority{1, 2, 3};             // by source_t
        std::array<std::map<unsigned, bool>, 3> enabled;       // by source_t: code -> enable
        std::array<unsigned, channel_count + 1> channel{};     // by channel
        std::map<unsigned, unsigned> notes;                    // direct notes: note -> code
        std::map<unsigned, unsigned> keys;                     // direct keys: key -> code
    };

    void apply_layout(const setup_t& setup);
    void apply_direct(const setup_t& setup);

    keyglow_plg::keyglow_t& agent_;
    agent_state_t state_;
    std::uint64_t calls_ = 0;
};

} // namespace kg_setup

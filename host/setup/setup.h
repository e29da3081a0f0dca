// The lighting set-up: one host-side model of how keyglow-host lights keys and LEDs.
//
// kg_setup::setup_t holds, as plain values, everything that a set-up file, the command line of
// `play` and `live` or a web page may set: the keyboard (key count, the note of every key,
// transposition, master enable, sustain), the colours (of each MIDI channel, of the scale's
// direct notes and of direct keys, the sources' priorities and the colours each source may
// show, the palette that turns colour codes into RGB) and the LED outputs (where to, the
// layout of the strip, brightness, frame rate, fade). Every colour in the model is a colour
// code, as the agent takes it; colour_names.h turns names and #RRGGBB into codes through the
// model's palette.
//
// The model is filled from defaults, then a set-up file (setup_toml.h), then the command line,
// each later one overriding; a web page edits it with partial JSON documents (setup_json.h),
// and it goes to an agent through the agent's setters (setup_applier.h), to a playing one
// through kg_session::player_t::apply_setup (host/session/player.h). The LED outputs take their
// settings (leds) as they are, the palette through colour_names.h, the legend through
// setup_frames.h; of that, a run's LED outputs take changes of brightness and fade while they
// play (kg_leds::led_controls_t), the rest when they are set up. Every way in checks a value
// against the limits below and names the field and its accepted range when it is out.
//
// Thread: plain data; a setup_t is used by one thread at a time. The free functions are pure,
// [any thread].
#pragma once

#include "host/leds/led_options.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kg_setup {

// Limits of the model's values, as every way in checks them.
inline constexpr unsigned max_keys = 65536;
inline constexpr unsigned channel_count = 16;
inline constexpr unsigned max_code = 255;     // colour codes 0 (dark) to 255
inline constexpr int max_transpose = 127;     // semitones, either way
inline constexpr unsigned max_priority = 4;   // 1 to 3 rank the sources; 4: the source never shows
inline constexpr unsigned max_velocity = 127;
inline constexpr unsigned max_brightness = 100; // percent
inline constexpr unsigned max_fps = 1000;
inline constexpr unsigned max_fade_ms = 60000;
inline constexpr unsigned max_leds = 1u << 20;
inline constexpr double min_leds_per_key = 0.01;
inline constexpr double max_leds_per_key = 64;
inline constexpr unsigned max_outputs = 16;

// The channel that the default set-up leaves dark: drums in General MIDI, whose notes are
// instruments, not pitches.
inline constexpr unsigned drum_channel = 10;

// The colour code that a scale note takes when none is given.
inline constexpr unsigned default_scale_code = 4;

// The agent's three colour sources, in the order of its default priorities (midi 1, scale 2,
// keys 3: the smallest number wins).
enum class source_t { midi, scale, keys };
inline constexpr std::array<source_t, 3> sources{source_t::midi, source_t::scale, source_t::keys};

// "midi", "scale", "keys": the source's name in files, documents and on the command line.
const char* source_name(source_t source);

// A colour source as the set-up holds it.
struct source_setup_t {
    unsigned priority = 1;       // 1 to max_priority: the smallest wins (midi, then scale, then keys
                                 // on a tie); max_priority: the source never shows
    std::set<unsigned> disabled; // colour codes (1 to max_code) this source never shows
    friend bool operator==(const source_setup_t&, const source_setup_t&) = default;
};

// The colour that the set-up gives a colour code, instead of the default palette's.
struct palette_entry_t {
    std::uint32_t rgb = 0; // 0xRRGGBB
    unsigned velocity = 0; // 1 to max_velocity, for key lights over MIDI; 0: the code's default
    friend bool operator==(const palette_entry_t&, const palette_entry_t&) = default;
};

// The LED outputs of a run, as the outputs take them (host/leds/led_options.h): the targets
// (at most max_outputs, each parsed once: output_target.h), the MIDI channel (1 to 16) of key
// lights, where the LEDs of a strip sit along the keys (kg_leds::led_layout_t: leds 1 to
// max_leds, 0 for the LEDs up to the last key's; leds_per_key min_leds_per_key to
// max_leds_per_key; offset 0 to max_leds - 1), brightness 0 to max_brightness percent, fps 1 to
// max_fps, fade_ms 0 to max_fade_ms.
using leds_setup_t = kg_leds::led_output_options_t;

struct setup_t {
    // The keyboard.
    unsigned keys = 88;                       // 1 to max_keys
    unsigned lowest_note = 21;                // MIDI note (0 to 127) of key 1; key k plays lowest + k - 1
    std::map<unsigned, unsigned> key_notes;   // key (1 to keys) -> MIDI note, instead of lowest + k - 1
    int transpose = 0;                        // semitones, -max_transpose to max_transpose
    bool enable = true;                       // master enable: false shows every key dark
    bool sustain = false;                     // the sustain pedal holds keys lit

    // The colours, as colour codes (0: dark).
    std::array<unsigned, channel_count + 1> channel_colour = default_channel_colours(); // [1..16]; [0] unused
    std::map<unsigned, unsigned> scale;       // direct notes: MIDI note -> code (1 to max_code)
    std::map<unsigned, unsigned> direct_keys; // key (1 to keys) -> code (1 to max_code)
    std::array<source_setup_t, 3> source{{{1, {}}, {2, {}}, {3, {}}}}; // by source_t
    std::map<unsigned, palette_entry_t> palette; // codes (1 to max_code) coloured otherwise than by default

    leds_setup_t leds;

    // The default channel colours: channel n has code n, so each of the 16 channels has its own
    // colour of the default palette, but the drum channel is dark.
    static std::array<unsigned, channel_count + 1> default_channel_colours();

    source_setup_t& of(source_t s) { return source[std::size_t(s)]; }
    const source_setup_t& of(source_t s) const { return source[std::size_t(s)]; }

    friend bool operator==(const setup_t&, const setup_t&) = default;
};

// Returns: the MIDI note that key (1 to setup.keys) plays: its entry of key_notes, or
// lowest_note + key - 1; above 127 when the key reaches past the MIDI notes.
unsigned note_of_key(const setup_t& setup, unsigned key);

// Returns: the colour codes that source shows in setup: the channels' codes (midi), the scale's
// (scale) or the direct keys' (keys), without 0.
std::set<unsigned> codes_of(const setup_t& setup, source_t source);

// Returns: whether setup uses code anywhere (a channel, the scale, a direct key) or colours
// it in its palette.
bool code_in_use(const setup_t& setup, unsigned code);

} // namespace kg_setup

// The command-line options that `keyglow-host play` and `keyglow-host live` share.
//
// Both run MIDI through the agent with the same key layout, colours and view: --keys,
// --lowest, --channel-color, --transpose, --scale, --sustain, --log and --quiet. parse_agent_option reads
// one of them from the command line into agent_options_t; a bad value raises usage_error, whose
// text the subcommand prints after "keyglow-host: NAME: " before it exits with status 2.
//
// Thread: the program's main thread (set-up code; it allocates and throws).
#pragma once

#include "host/midi/demo_piece.h"
#include "host/session/player.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The help lines of the shared options for the help texts of play and live: the key layout
// and colours, and where the log and the view go. String literals, so that the help texts they
// are part of stay constants.
#define KGHOST_LAYOUT_OPTIONS_HELP \
    "  --keys N               number of keys (default 88)\n" \
    "  --lowest NOTE          MIDI note of key 1 (default 21)\n" \
    "  --channel-color CH=C   colour code C for MIDI channel CH, 1 to 16 (repeatable;\n" \
    "                         default: channel n gets ((n-1) mod 3) + 1)\n" \
    "  --transpose N          semitones\n" \
    "  --scale NOTES          direct notes: MIDI notes separated by commas, each optionally\n" \
    "                         =COLOUR (default colour 4), e.g. 60,64=2,67\n" \
    "  --sustain              the sustain pedal (controller 64) holds keys lit while down\n"
#define KGHOST_OUTPUT_OPTIONS_HELP \
    "  --log FILE             the agent's log lines (default: counted and discarded)\n" \
    "  --quiet                no live view\n"

namespace kghost {

// Bad usage or a bad value on the command line.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns: text as a number from min to max. Throws usage_error naming what otherwise.
template <class T>
T parse_number(std::string_view text, T min, T max, const char* what)
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw usage_error(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

struct agent_options_t {
    khost_play::player_config_t config; // channel colours preset to their defaults
    std::optional<std::string> log_path;
    bool scale_given = false;
    bool quiet = false;

    agent_options_t();
};

// Returns: the notes of a --scale value: MIDI notes separated by commas, each optionally
// =COLOUR (default kg_play::demo_scale_colour). Throws usage_error.
std::vector<kg_play::scale_note_t> parse_scale(std::string_view text);

// Effects: when argv[i] is one of the shared options, reads it, and its value from argv[i + 1]
// (advancing i past it), into options. Returns: whether argv[i] was a shared option.
// Throws usage_error for a missing or bad value.
bool parse_agent_option(int argc, char** argv, int& i, agent_options_t& options);

} // namespace kghost

// The settings of the LED outputs of `keyglow-host play` and `live`, as plain data.
//
// kg_leds::led_output_options_t holds where the LED frames go (output_target_t: DDP, E1.31,
// Adalight or MIDI key lights), how a strip lies along the keys (led_layout.h) and how the
// outputs send (frames a second, brightness, fade). set_led_option applies one setting by
// name and value as text: the command line gives "--NAME VALUE", a set-up file may give
// "NAME = VALUE", and both go through it, so they take the same names, ranges and defaults.
// The names (see set_led_option) and their texts:
//
//   out            ddp://HOST[:PORT]                 DDP over UDP, port 4048
//                  sacn://HOST[:PORT][/UNIVERSE]     E1.31 over UDP, port 5568, universe 1;
//                                                    HOST "multicast": 239.255.U.U per universe
//                  adalight:DEVICE[@BAUD]            a serial port, 115200 baud
//                  midi:PORT                         key lights over MIDI out (name or number)
//   out-channel    1 to 16 (default 1): the MIDI channel of key lights
//   leds, leds-per-key, led-offset, led-reverse      the layout (led_layout.h)
//   color          CODE=#RRGGBB[/VELOCITY] (palette.h): also the views' colours
//   brightness     0 to 100 percent (default 100), of the strip outputs
//   fps            1 to 1000 (default 60): the most frames an output sends a second
//   fade           0 to 60000 ms (default 0): how long a key that goes dark fades out
//
// Pure functions, [any thread]; a bad value raises std::invalid_argument with a message that
// names the setting by the label the caller gives (e.g. "--fps").
#pragma once

#include "host/leds/led_layout.h"
#include "host/colour/palette.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kg_leds {

enum class output_kind_t { ddp, sacn, adalight, midi };

struct output_target_t {
    output_kind_t kind = output_kind_t::ddp;
    std::string text;       // as given, to name the output in messages
    std::string host;       // ddp, sacn: a host name or address; sacn: "multicast"
    std::uint16_t port = 0; // ddp, sacn
    unsigned universe = 1;  // sacn: the first universe, 1 to 63999
    std::string device;     // adalight: the serial device
    unsigned baud = 115200; // adalight
    std::string midi_port;  // midi: a port's number or name, as `live --port` takes it
};

inline constexpr std::uint16_t ddp_default_port = 4048;
inline constexpr std::uint16_t sacn_default_port = 5568;
inline constexpr unsigned sacn_max_universe = 63999;
inline constexpr std::size_t max_outputs = 16;

struct led_output_options_t {
    std::vector<output_target_t> outputs; // at most max_outputs
    unsigned out_channel = 1;
    led_layout_t layout;
    unsigned fps = 60;
    unsigned brightness = 100;
    unsigned fade_ms = 0;
};

// Returns: the output that text names (see the file's comment). Throws std::invalid_argument.
output_target_t parse_output_target(std::string_view text, std::string_view label);

// Returns: whether name is one of the settings (see the file's comment).
bool is_led_option(std::string_view name);

// Returns: whether the setting name takes no value (led-reverse).
bool is_led_flag(std::string_view name);

// Effects: applies the setting name (see the file's comment) with value (ignored for a flag)
// to options, or to palette for color. Returns: false, changing nothing, when name is none of
// them. Throws std::invalid_argument, changing nothing, for a bad value.
bool set_led_option(led_output_options_t& options, kg_colour::palette_t& palette, std::string_view name,
                    std::string_view value, std::string_view label);

} // namespace kg_leds

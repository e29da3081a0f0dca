// The settings of the LED outputs of a run, as plain data.
//
// kg_leds::led_output_options_t holds where the LED frames go (the targets, output_target.h, each
// parsed through the table of output kinds: output_scheme.h), how a strip lies along the keys
// (led_layout.h), the MIDI channel of key lights, how the outputs send (frames a second,
// brightness, fade, gamma) and the chips of a strip on SPI (spi_strip.h). The set-up model
// holds these settings as they are (kg_setup::setup_t's leds), and checks every value against
// its range on the way in (host/setup/setup.h).
//
// Thread: plain data.
#pragma once

#include "host/leds/led_layout.h"
#include "host/leds/output_target.h"
#include "host/leds/spi_strip.h"

#include <string>
#include <vector>

namespace kg_leds {

struct led_output_options_t {
    std::vector<output_target_t> outputs; // parsed targets
    unsigned out_channel = 1;             // the MIDI channel (1 to 16) of key lights
    led_layout_t layout;
    unsigned brightness = 100; // percent, of the strip outputs
    unsigned fps = 60;         // the most frames an output sends a second
    unsigned fade_ms = 0;      // a key that goes dark fades out over this long
    double gamma = 1;          // of the strip outputs, after the brightness (1: none)
    strip_type_t strip = strip_type_t::ws2812; // the chips of the strips on SPI
    std::string colour_order{}; // of the strips on SPI: "GRB"; empty: the chips' own
    friend bool operator==(const led_output_options_t&, const led_output_options_t&) = default;
};

} // namespace kg_leds

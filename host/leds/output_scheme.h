// The kinds of LED output, one table from the scheme a user types to the code that reads and
// builds it.
//
// Each kind of output defines, in its own file, one kg_leds::output_scheme_t: its scheme (the
// start of a target's text: "ddp://", "sacn://", "adalight:", "midi:"), its form and a line of
// help for messages and --help, whether it lights a strip (pixels laid out along the keys) or
// the keys themselves, its parser (what follows the scheme, into an address of its own:
// output_target.h) and its factory (the device, opened and resolved: led_output.h). The table
// (output_schemes.cpp) lists every kind once; everything else goes through it: parsing a
// target, the forms in messages and help, building a run's outputs. Nothing else knows a kind
// by name, so a new kind is one new file and one row of the table.
//
// make_led_outputs builds every output of a set-up through the table, before anything plays.
//
// Thread: the table is constant, [any thread]; parsers are pure, [any thread]; factories and
// make_led_outputs are set-up code on the [consumer thread] (they resolve hosts and open
// ports; they throw).
#pragma once

#include "host/colour/palette.h"
#include "host/leds/led_options.h"
#include "host/leds/led_output.h"
#include "host/leds/output_target.h"
#include "host/leds/spi_strip.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kg_leds {

class midi_out_ports_t;

// What a factory gets besides its target: the run's keyboard and the settings all outputs share.
struct output_context_t {
    std::size_t keys = 0;          // of the keyboard
    std::size_t leds = 0;          // of the strip, as the layout lays out keys; 0 for a scheme
                                   // that lights keys
    unsigned lowest_note = 21;     // the MIDI note of key 1
    unsigned out_channel = 1;      // the MIDI channel of key lights
    strip_type_t strip = strip_type_t::ws2812; // the chips of a strip on SPI
    std::string colour_order{};    // of a strip on SPI, as letters; empty: the chips' own
    const kg_colour::palette_t* palette = nullptr; // never null
    midi_out_ports_t* midi_ports = nullptr;        // the program's MIDI output ports; null: none
};

struct output_scheme_t {
    std::string_view scheme; // the start of a target's text: "ddp://"
    std::string_view form;   // "ddp://HOST[:PORT]"
    std::string_view help;   // "DDP controller (port 4048)"
    bool strip;              // lights a strip (needs the layout's LEDs); false: the keys

    // Returns: the address that rest (the text after scheme) names; text is the whole target,
    // for messages. Throws std::invalid_argument (target_text.h's refuse_target) naming label.
    std::shared_ptr<const output_address_t> (*parse)(std::string_view rest, std::string_view text,
                                                     std::string_view label);

    // Returns: the device of target, ready to send. Throws output_setup_error, its what()
    // naming the target's text.
    std::unique_ptr<led_device_t> (*make)(const output_target_t& target, const output_context_t& context);
};

// Returns: every kind of output, in the order --help lists them.
std::span<const output_scheme_t* const> output_schemes();

// Returns: every output of options, each its device made through its scheme with keys keys
// from lowest_note, coloured by palette, reading controls (which must outlive them). Throws
// output_setup_error naming the output, having made none, when one cannot be set up (a layout
// that does not fit the strip included).
std::vector<std::unique_ptr<led_output_t>> make_led_outputs(const led_output_options_t& options,
                                                            const kg_colour::palette_t& palette, std::size_t keys,
                                                            unsigned lowest_note, const led_controls_t& controls,
                                                            midi_out_ports_t* midi_ports);

} // namespace kg_leds

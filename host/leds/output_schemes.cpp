/*
 * Finds the kind of output for a target's text by its prefix and later builds the device through
 * that same row. parse_output_target stores the row in the target, so make_led_outputs needs no
 * second lookup, but it does need targets that came from the parser, as it follows target.scheme
 * unchecked.
 */
#include "host/leds/output_scheme.h"

#include "host/leds/adalight_output.h"
#include "host/leds/ddp_output.h"
#include "host/leds/midi_key_lights.h"
#include "host/leds/sacn_output.h"
#include "host/leds/spi_output.h"
#include "host/leds/target_text.h"

#include <stdexcept>

namespace kg_leds {
namespace {

// The table: every kind of output, one row each.
const output_scheme_t* const schemes[] = {
    &ddp_scheme,
    &sacn_scheme,
    &adalight_scheme,
    &midi_key_lights_scheme,
    &spi_scheme,
};

} // namespace

std::span<const output_scheme_t* const> output_schemes() { return schemes; }

std::string output_target_forms()
{
    std::string forms;
    // The last form is joined with " or " and the ones between with a comma: five rows read "A, B,
    // C, D or E".
    for (std::size_t i = 0; i < std::size(schemes); ++i)
        forms += (i == 0 ? "" : i + 1 == std::size(schemes) ? " or " : ", ") + std::string(schemes[i]->form);
    return forms;
}

output_target_t parse_output_target(std::string_view text, std::string_view label)
{
    output_target_t target;
    target.text = std::string(text);
    for (const output_scheme_t* scheme : schemes) {
        if (!text.starts_with(scheme->scheme))
            continue;
        target.scheme = scheme;
        target.address = scheme->parse(text.substr(scheme->scheme.size()), text, label);
        return target;
    }
    refuse_target(label, "takes " + output_target_forms() + ", not '" + target.text + "'");
}

std::vector<std::unique_ptr<led_output_t>> make_led_outputs(const led_output_options_t& options,
                                                            const kg_colour::palette_t& palette, std::size_t keys,
                                                            unsigned lowest_note, const led_controls_t& controls,
                                                            midi_out_ports_t* midi_ports)
{
    std::vector<std::unique_ptr<led_output_t>> outputs;
    for (const output_target_t& target : options.outputs) {
        // Made anew for each target, so leds stays 0 for a scheme that lights keys even after a
        // strip.
        output_context_t context;
        context.keys = keys;
        context.lowest_note = lowest_note;
        context.out_channel = options.out_channel;
        context.palette = &palette;
        context.midi_ports = midi_ports;
        context.strip = options.strip;
        context.colour_order = options.colour_order;
        if (target.scheme->strip) {
            // A layout that does not fit raises std::invalid_argument; it becomes the set-up error
            // callers expect, with the target named. Outputs already made are destroyed as the
            // vector unwinds.
            try {
                context.leds = led_map_t(options.layout, keys).leds();
            } catch (const std::invalid_argument& e) {
                throw output_setup_error(target.text + ": " + e.what());
            }
        }
        outputs.push_back(std::make_unique<led_output_t>(target.text, target.scheme->make(target, context), keys,
                                                         options.layout, palette, options.fps, options.gamma,
                                                         controls));
    }
    return outputs;
}

} // namespace kg_leds

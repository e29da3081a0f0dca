#include "host/run/run_leds.h"

#include "host/setup/colour_names.h"
#include "host/setup/setup_frames.h"
#include "host/leds/adalight_output.h"
#include "host/leds/ddp_output.h"
#include "host/leds/midi_key_lights.h"
#include "host/leds/sacn_output.h"
#include "host/live/midi_port.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace kg_run {

namespace {

// The key lights device of a midi: output: its port found and opened.
std::unique_ptr<kg_leds::led_device_t> make_midi_device(const kg_leds::output_target_t& target,
                                                          std::optional<kg_live::port_scan_t>& scan,
                                                          const kg_colour::palette_t& palette,
                                                          const kg_leds::led_output_options_t& options,
                                                          unsigned keys, unsigned lowest_note)
{
    try {
        if (!scan)
            scan = kg_live::scan_output_ports();
        const kg_live::midi_port_t port = kg_live::select_output_port(*scan, target.midi_port);
        return kg_leds::make_key_lights_device(std::make_unique<kg_live::midi_output_t>(port), keys, palette,
                                                 options.out_channel, lowest_note);
    } catch (const kg_live::midi_port_error& e) {
        throw kg_leds::output_setup_error(target.text + ": " + e.what(), e.no_system() ? 1 : 2);
    }
}

} // namespace

void add_led_outputs(run_sinks_t& sinks, const kg_setup::setup_t& setup)
{
    const kg_leds::led_output_options_t options = kg_setup::led_options_of(setup);
    const kg_colour::palette_t palette = kg_setup::palette_of(setup);
    const unsigned keys = setup.keys;
    sinks.controls.brightness.store(options.brightness);
    sinks.controls.fade_ms.store(options.fade_ms);
    std::optional<kg_live::port_scan_t> scan;
    std::vector<std::unique_ptr<kg_leds::led_output_t>> outputs;
    for (const kg_leds::output_target_t& target : options.outputs) {
        std::size_t leds = 0; // of a strip
        if (target.kind != kg_leds::output_kind_t::midi) {
            try {
                leds = kg_leds::led_map_t(options.layout, keys).leds();
            } catch (const std::invalid_argument& e) {
                throw kg_leds::output_setup_error(target.text + ": " + e.what());
            }
        }
        std::unique_ptr<kg_leds::led_device_t> device;
        switch (target.kind) {
        case kg_leds::output_kind_t::ddp: device = kg_leds::make_ddp_device(target); break;
        case kg_leds::output_kind_t::sacn: device = kg_leds::make_sacn_device(target, leds); break;
        case kg_leds::output_kind_t::adalight: device = kg_leds::make_adalight_device(target, leds); break;
        case kg_leds::output_kind_t::midi: device = make_midi_device(target, scan, palette, options, keys, setup.lowest_note); break;
        }
        outputs.push_back(std::make_unique<kg_leds::led_output_t>(target.text, std::move(device), keys, options.layout,
                                                                    palette, options.fps, sinks.controls));
    }
    for (std::unique_ptr<kg_leds::led_output_t>& output : outputs)
        sinks.add(std::move(output));
}

} // namespace kg_run

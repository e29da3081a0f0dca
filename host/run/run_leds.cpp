/*
 * Turns the LED part of a set-up into sinks of the run. Failures to find or open a MIDI port are
 * rethrown as the LED set-up error, so both kinds of output fail with one type.
 */
#include "host/run/run_leds.h"

#include "host/leds/midi_key_lights.h"
#include "host/leds/output_scheme.h"
#include "host/live/midi_port.h"
#include "host/setup/colour_names.h"

#include <optional>
#include <string>

namespace kg_run {
namespace {

// The program's MIDI output ports for key lights, over RtMidi: scanned once, when the first is
// opened.
class rtmidi_out_ports_t final : public kg_leds::midi_out_ports_t {
public:
    std::unique_ptr<kg_leds::midi_sender_t> open(const std::string& selector) override
    {
        try {
            // A scan that throws leaves scan_ empty, so a later open would scan again.
            if (!scan_)
                scan_ = kg_live::scan_output_ports();
            return std::make_unique<kg_live::midi_output_t>(kg_live::select_output_port(*scan_, selector));
        } catch (const kg_live::midi_port_error& e) {
            throw kg_leds::output_setup_error(e.what(), e.no_system() ? 1 : 2);
        }
    }

private:
    std::optional<kg_live::port_scan_t> scan_;
};

} // namespace

void add_led_outputs(run_sinks_t& sinks, const kg_setup::setup_t& setup)
{
    const kg_leds::led_output_options_t& options = setup.leds;
    // Stored before the outputs are made, since they are handed these same controls.
    sinks.controls.brightness.store(options.brightness);
    sinks.controls.fade_ms.store(options.fade_ms);
    // Lives only for this call, so no output may hold on to it.
    rtmidi_out_ports_t midi_ports;
    // The whole list is made before the first add, so a throw while making it leaves sinks without
    // any of them.
    for (std::unique_ptr<kg_leds::led_output_t>& output :
         kg_leds::make_led_outputs(options, kg_setup::palette_of(setup), setup.keys, setup.lowest_note,
                                   sinks.controls, &midi_ports))
        sinks.add(std::move(output));
}

} // namespace kg_run

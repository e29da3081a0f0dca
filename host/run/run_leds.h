// The LED outputs of a run: every output of the set-up set up before anything plays.
//
// add_led_outputs resolves each output's host, opens its serial port or MIDI port, and adds the
// outputs to the run's sinks with the set-up's palette, layout and timing, reading the sinks'
// controls.
//
// Thread: the [consumer thread] (set-up code; it allocates and throws).
#pragma once

#include "host/run/run_sinks.h"
#include "host/setup/setup.h"

namespace kg_run {

// Effects: sets up the LED outputs of setup and adds them to sinks, with their brightness and
// fade in sinks.controls. Throws kg_leds::output_setup_error when one cannot be set up (its
// status: 2, or 1 for a missing MIDI system), having added none.
void add_led_outputs(run_sinks_t& sinks, const kg_setup::setup_t& setup);

} // namespace kg_run

// The frame sinks of a run of `keyglow-host play` or `keyglow-host live`, and its LED outputs.
//
// kg_app::run_sinks_t owns the sinks of a run and the LED outputs' run-time controls;
// add_led_outputs sets up every LED output of the set-up (hosts resolved, ports opened) before
// anything plays, with the set-up's palette, layout and timing.
//
// Thread: the program's main thread (set-up code; it allocates and throws).
#pragma once

#include "host/frames/frame_sink.h"
#include "host/leds/led_options.h"
#include "host/leds/led_output.h"
#include "host/colour/palette.h"
#include "host/setup/setup.h"

#include <memory>
#include <span>
#include <vector>

namespace kg_app {

// Contract: owns the sinks added; the controls outlive them. Not copyable.
class run_sinks_t {
public:
    run_sinks_t() = default;
    run_sinks_t(const run_sinks_t&) = delete;
    run_sinks_t& operator=(const run_sinks_t&) = delete;

    void add(std::unique_ptr<kg_frames::frame_sink_t> sink);
    std::span<kg_frames::frame_sink_t* const> sinks() const noexcept { return sinks_; }

    // The LED outputs' brightness and fade, which another thread may change while they play.
    kg_leds::led_controls_t controls;

private:
    std::vector<std::unique_ptr<kg_frames::frame_sink_t>> owned_;
    std::vector<kg_frames::frame_sink_t*> sinks_;
};

// Effects: sets up the LED outputs of setup and adds them to sinks, with their brightness and
// fade in sinks.controls. Throws kg_leds::output_setup_error when one cannot be set up (its
// status: 2, or 1 for a missing MIDI system), having added none.
void add_led_outputs(run_sinks_t& sinks, const kg_setup::setup_t& setup);

} // namespace kg_app

// The LED output options that `keyglow-host play` and `keyglow-host live` share, and the frame
// sinks of a run.
//
// parse_led_option reads one of --out, --out-channel, --leds, --leds-per-key, --led-offset,
// --led-reverse, --color, --brightness, --fps and --fade from the command line into
// led_args_t, through kg_frames::set_led_option (led_options.h), so a set-up file may take
// the same settings; a bad value raises usage_error. kghost::run_sinks_t owns the sinks of a
// run and the LED outputs' run-time controls; add_led_outputs sets up every --out output
// (hosts resolved, ports opened) before anything plays.
//
// Thread: the program's main thread (set-up code; it allocates and throws).
#pragma once

#include "host/frames/frame_sink.h"
#include "host/frames/led_options.h"
#include "host/frames/led_output.h"
#include "host/frames/palette.h"

#include <memory>
#include <span>
#include <vector>

// The help lines of the LED options, for the help texts of play and live.
#define KGHOST_LED_OPTIONS_HELP \
    "  --out SPEC             light LEDs (repeatable, up to 16):\n" \
    "                           ddp://HOST[:PORT]              DDP controller (port 4048)\n" \
    "                           sacn://HOST[:PORT][/UNIVERSE]  E1.31 controller (port 5568,\n" \
    "                                                          universe 1; HOST multicast)\n" \
    "                           adalight:DEVICE[@BAUD]         serial strip (115200 baud)\n" \
    "                           midi:PORT                      key lights over MIDI out\n" \
    "  --out-channel N        MIDI channel of key lights, 1 to 16 (default 1)\n" \
    "  --leds N               LEDs on the strip (default: the LEDs up to the last key's)\n" \
    "  --leds-per-key X       LEDs a key takes, 0.01 to 64 (default 1)\n" \
    "  --led-offset N         the LED where key 1 begins (default 0)\n" \
    "  --led-reverse          the strip runs from the top key down\n" \
    "  --color CODE=#RRGGBB[/VELOCITY]\n" \
    "                         colour of a colour code 1 to 255 everywhere, and its velocity\n" \
    "                         1 to 127 for key lights (repeatable; default: 16 colours)\n" \
    "  --brightness PERCENT   of the strips, 0 to 100 (default 100)\n" \
    "  --fps N                most frames an output sends a second, 1 to 1000 (default 60)\n" \
    "  --fade MS              a key that goes dark fades out over MS ms, 0 to 60000\n" \
    "                         (default 0)\n"

namespace kghost {

struct led_args_t {
    kg_frames::led_output_options_t options;
    kg_frames::palette_t palette = kg_frames::default_palette();
};

// Effects: when argv[i] is one of the LED options, reads it, and its value from argv[i + 1]
// (advancing i past it), into args. Returns: whether argv[i] was one. Throws usage_error for a
// missing or bad value.
bool parse_led_option(int argc, char** argv, int& i, led_args_t& args);

// Contract: owns the sinks added; the controls outlive them. Not copyable.
class run_sinks_t {
public:
    run_sinks_t() = default;
    run_sinks_t(const run_sinks_t&) = delete;
    run_sinks_t& operator=(const run_sinks_t&) = delete;

    void add(std::unique_ptr<kg_frames::frame_sink_t> sink);
    std::span<kg_frames::frame_sink_t* const> sinks() const noexcept { return sinks_; }

    // The LED outputs' brightness and fade, which another thread may change while they play.
    kg_frames::led_controls_t controls;

private:
    std::vector<std::unique_ptr<kg_frames::frame_sink_t>> owned_;
    std::vector<kg_frames::frame_sink_t*> sinks_;
};

// Effects: sets up the LED outputs of args for keys keys from MIDI note lowest_note and adds
// them to sinks, with their brightness and fade in sinks.controls. Throws
// kg_frames::output_setup_error when one cannot be set up (its status: 2, or 1 for a missing
// MIDI system), having added none.
void add_led_outputs(run_sinks_t& sinks, const led_args_t& args, unsigned keys, unsigned lowest_note);

} // namespace kghost

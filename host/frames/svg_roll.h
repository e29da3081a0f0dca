// A piano-roll picture of the LED matrix over time, as SVG, for `keyglow-host play --svg FILE`.
//
// Keys run across (key 1 at the left), time runs down. Each lit run — a maximal stretch of time
// in which one key holds the same non-zero colour code — is one rectangle of class "cell" in
// the code's palette colour (palette.h), carrying data-key and data-code attributes. Behind the
// cells, the lanes of black keys are shaded and each C is labelled; a time axis in seconds runs
// down the left; a legend above lists every colour code the picture uses. The result is a
// well-formed standalone SVG document; the title is escaped. Pure functions, [any thread].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/frames/led_frame.h"

namespace kg_frames {

// A lit run: key (1-based) shows code over [start_us, end_us), start_us < end_us.
struct led_run_t {
    size_t key = 0;
    uint8_t code = 0;
    uint64_t start_us = 0;
    uint64_t end_us = 0;
    friend bool operator==(const led_run_t&, const led_run_t&) = default;
};

// The lit runs of a sequence of frames. Each frame's matrix holds from its time until the next
// frame's, the last one until end_us (or its own time, if later). A cell missing from a short
// matrix counts as unlit. Runs that last no time (two frames at one instant) are left out. Runs
// are ordered by start time, then key. Throws std::invalid_argument when frame times decrease.
std::vector<led_run_t> led_runs(const std::vector<led_frame_t>& frames, uint64_t end_us);

struct svg_roll_options_t {
    unsigned lowest_note = 21;      // MIDI note of key 1, for the shading and labels
    uint64_t start_us = 0;          // time at the top edge; the axis counts from here
    double pixels_per_second = 40;
    double key_width = 10;
    std::string title = "LED matrix";
};

// The SVG document for the frames, from options.start_us down to end_us. The key count is that
// of the longest matrix. Throws std::invalid_argument when frame times decrease.
std::string render_svg_roll(const std::vector<led_frame_t>& frames, uint64_t end_us,
                            const svg_roll_options_t& options = {});

} // namespace kg_frames

// A piano-roll picture of the LED matrix over time, as SVG, for `keyglow-host play --svg FILE`.
//
// Keys run across (key 1 at the left), time runs down. Each lit run — a maximal stretch of time
// in which one key holds the same non-zero colour code — is one rectangle of class "cell" in
// the code's colour in the palette (palette.h; options.palette), carrying data-key and
// data-code attributes. Behind the cells, the lanes of black keys are shaded and each C is
// labelled; a labelled time axis runs down the left, in the song's time (host time scaled by
// options.time_scale, the speed it was played at); a legend above lists every colour code the
// picture uses, with what it stands for when options.legend says, and what stays dark (its
// code 0 entry, "dark: ch 10 Drums", by an empty swatch). The picture fits the song:
// 40 pixels a second, or fewer, so that the roll is at most options.max_height pixels high. A
// picture without a lit key says so (options.remark, or "no key was lit"). A piece's bars and
// beats (options.bar_lines_us, beat_lines_us) are lines across the roll behind the cells, the
// bars darker and numbered; each kind only when its lines lie 4 pixels apart or more on average,
// so that a long piece squeezed into the height is not buried under them. The result is a
// well-formed standalone SVG document; the texts are escaped.
// Pure functions, [any thread], but for led_runs_builder_t, which builds runs as frames come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/frames/led_frame.h"
#include "host/colour/palette.h"

namespace kg_frames {

// A lit run: key (1-based) shows code over [start_us, end_us), start_us < end_us.
struct led_run_t {
    size_t key = 0;
    uint8_t code = 0;
    uint64_t start_us = 0;
    uint64_t end_us = 0;
    friend bool operator==(const led_run_t&, const led_run_t&) = default;
};

// The lit runs of a sequence of frames, given one at a time, so that a run's frames need not be
// kept: its memory follows the runs. Each frame's matrix holds from its time until the next
// frame's, the last one until the end (or its own time, if later). A cell missing from a short
// matrix counts as unlit. Runs that last no time (two frames at one instant) are left out.
// Thread: one at a time.
class led_runs_builder_t {
public:
    // Effects: takes the next frame. Throws std::invalid_argument, taking nothing, when its time
    // is before the previous frame's.
    void add(const led_frame_t& frame);

    // Returns: the runs, ordered by start time, then key, the last ones ending at end_us (or at
    // the last frame's time, if later). The builder is then empty of runs.
    std::vector<led_run_t> finish(uint64_t end_us);

    // Returns: the keys of the longest matrix so far.
    size_t key_count() const noexcept { return code_.size(); }
    // Returns: the time of the last frame (0 before the first).
    uint64_t last_time() const noexcept { return last_us_; }

private:
    void close(size_t key_index, uint64_t now);

    std::vector<led_run_t> runs_;
    std::vector<uint8_t> code_;   // by key index: the code of the open run (0: none)
    std::vector<uint64_t> since_; // and its start
    uint64_t last_us_ = 0;
};

// The lit runs of frames (led_runs_builder_t), ending at end_us. Throws std::invalid_argument
// when frame times decrease.
std::vector<led_run_t> led_runs(const std::vector<led_frame_t>& frames, uint64_t end_us);

// The roll's most height, in pixels, by default: image tools take it, a song of any length fits.
inline constexpr unsigned svg_default_max_height = 4000;

struct svg_roll_options_t {
    unsigned lowest_note = 21;      // MIDI note of key 1, for the shading and labels
    uint64_t start_us = 0;          // time at the top edge; the axis counts from here
    double time_scale = 1;          // song microseconds per host microsecond (the speed)
    double pixels_per_second = 40;  // at most; fewer when the song would be higher than max_height
    unsigned max_height = svg_default_max_height;
    double key_width = 10;
    std::string title = "LED matrix";
    std::string remark;             // a line under the title (e.g. "the file holds no notes")
    std::vector<kg_colour::legend_entry_t> legend; // labels by code (a code without one is "colour N"); 0: dark
    kg_colour::palette_t palette = kg_colour::default_palette();
    // Where the piece's bars and beats start, in the song's time from start_us (bar_map.h);
    // empty: none drawn (live input, a practice, whose time is not the song's).
    std::vector<uint64_t> bar_lines_us, beat_lines_us;
};

// The SVG document for the frames, from options.start_us down to end_us. The key count is that
// of the longest matrix. Throws std::invalid_argument when frame times decrease.
std::string render_svg_roll(const std::vector<led_frame_t>& frames, uint64_t end_us,
                            const svg_roll_options_t& options = {});

// The SVG document for the runs (of led_runs_builder_t) of keys keys, from options.start_us
// down to end_us.
std::string render_svg_roll(const std::vector<led_run_t>& runs, size_t keys, uint64_t end_us,
                            const svg_roll_options_t& options);

} // namespace kg_frames

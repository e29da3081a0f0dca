/*
 * Gathers a run's LED frames into lit runs and, when the run ends, renders them as one SVG text,
 * writes it and closes the file, keeping the close's result for the outcome.
 */
#include "host/frames/svg_file.h"

#include <algorithm>
#include <utility>

namespace kg_frames {

svg_file_t::svg_file_t(output_file_t file, svg_roll_options_t options)
    : file_(std::move(file)), options_(std::move(options))
{
}

void svg_file_t::frame(const led_frame_t& frame) { runs_.add(frame); }

void svg_file_t::finish(const run_end_t& end)
{
    options_.start_us = end.start_host_time;
    const std::size_t keys = runs_.key_count();
    // A frame stamped after the run's end stretches the picture to hold it.
    const std::uint64_t end_us = std::max(end.end_host_time, runs_.last_time());
    file_.write(render_svg_roll(runs_.finish(end_us), keys, end_us, options_));
    failure_ = file_.close();
}

sink_outcome_t svg_file_t::outcome() const { return {{}, failure_, failure_.empty() ? 0 : 2}; }

} // namespace kg_frames

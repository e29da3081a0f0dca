// The --svg output: the piano roll of a run's LED frames (svg_roll.h), a frame sink.
//
// kg_frames::svg_file_t takes every frame into the roll's lit runs as it comes (so it holds
// the runs, not the frames) and writes the document to an output file at the run's end, from
// the input event's start down to its end. Its outcome names the file when a write failed.
#pragma once

#include "host/frames/frame_sink.h"
#include "host/frames/output_file.h"
#include "host/frames/svg_roll.h"

#include <string>

namespace kg_frames {

// Thread: [consumer thread], as frame_sink_t.
class svg_file_t final : public frame_sink_t {
public:
    // Effects: a sink that writes the roll drawn with options (its start_us is the run's) to
    // file (created, not written yet).
    svg_file_t(output_file_t file, svg_roll_options_t options);

    bool wants_every_frame() const noexcept override { return true; }
    void frame(const led_frame_t& frame) override;
    void finish(const run_end_t& end) override;
    sink_outcome_t outcome() const override;

private:
    output_file_t file_;
    svg_roll_options_t options_;
    led_runs_builder_t runs_;
    std::string failure_;
};

} // namespace kg_frames

// The frame sinks of a run, which one owner holds from set-up to the run's end.
//
// kg_run::run_sinks_t owns every sink of a run (the terminal view, the --frames and --svg
// files, the LED outputs, the web page's feed) in the order the run added them, which is the
// order in which the loop feeds them and the summary names them; and the LED outputs'
// run-time controls (brightness and fade), which the web page may change while they play and
// which outlive the outputs.
//
// Thread: the [consumer thread]: set-up code adds sinks; the loop calls them (frame_sink.h).
#pragma once

#include "host/frames/frame_sink.h"
#include "host/leds/led_output.h"

#include <memory>
#include <span>
#include <vector>

namespace kg_run {

// Contract: owns the sinks added; the controls outlive them. Not copyable.
class run_sinks_t {
public:
    run_sinks_t() = default;
    run_sinks_t(const run_sinks_t&) = delete;
    run_sinks_t& operator=(const run_sinks_t&) = delete;

    // Effects: adds sink after the others.
    void add(std::unique_ptr<kg_frames::frame_sink_t> sink);
    // Effects: adds sink, which its owner keeps and which outlives these sinks, after the others.
    void add_borrowed(kg_frames::frame_sink_t& sink) { sinks_.push_back(&sink); }
    // Returns: the sinks, in the order added.
    std::span<kg_frames::frame_sink_t* const> sinks() const noexcept { return sinks_; }

    // The LED outputs' brightness and fade, which another thread may change while they play.
    kg_leds::led_controls_t controls;

private:
    std::vector<kg_frames::frame_sink_t*> sinks_;
    std::vector<std::unique_ptr<kg_frames::frame_sink_t>> owned_; // destroyed before controls
};

} // namespace kg_run

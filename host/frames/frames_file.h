// The --frames output: every LED frame of a run as CSV (frames_csv.h), a frame sink.
//
// kg_frames::frames_file_t takes every frame and writes its row to an output file in blocks of
// about 64 KiB, on the consumer thread (it wants every frame, so the hand-over's ring, not a
// thread of its own, takes up the slack of a slow disk). Its outcome names the file when a
// write failed.
#pragma once

#include "host/frames/frame_sink.h"
#include "host/frames/output_file.h"

#include <cstddef>
#include <string>

namespace kg_frames {

// Thread: [consumer thread], as frame_sink_t.
class frames_file_t final : public frame_sink_t {
public:
    // Effects: a sink of frames of keys keys that writes to file (created, not written yet).
    frames_file_t(output_file_t file, std::size_t keys);

    bool wants_every_frame() const noexcept override { return true; }
    void start() override;
    void frame(const led_frame_t& frame) override;
    void finish(const run_end_t& end) override;
    sink_outcome_t outcome() const override;

private:
    output_file_t file_;
    std::size_t keys_;
    std::string text_; // rows not written yet
    std::string failure_;
};

} // namespace kg_frames

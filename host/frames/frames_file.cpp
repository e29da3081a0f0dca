/*
 * Collects CSV rows in memory and writes them out in large blocks, starting with the header and
 * flushing the rest at the end.
 */
#include "host/frames/frames_file.h"

#include "host/frames/frames_csv.h"

#include <utility>

namespace kg_frames {
namespace {

constexpr std::size_t block_size = 64 * 1024;

} // namespace

frames_file_t::frames_file_t(output_file_t file, std::size_t keys) : file_(std::move(file)), keys_(keys) {}

void frames_file_t::start() { text_ = frames_csv_header(keys_); }

void frames_file_t::frame(const led_frame_t& frame)
{
    append_frames_csv_row(text_, frame, keys_);
    // Tested after a whole row is added, so a block ends on a row boundary and may exceed the
    // limit.
    if (text_.size() >= block_size) {
        file_.write(text_);
        text_.clear();
    }
}

void frames_file_t::finish(const run_end_t&)
{
    file_.write(text_);
    text_.clear();
    // Write failures surface only here, so outcome is meaningful after finish.
    failure_ = file_.close();
}

sink_outcome_t frames_file_t::outcome() const { return {{}, failure_, failure_.empty() ? 0 : 2}; }

} // namespace kg_frames

/*
 * Formats LED frames as CSV text: the constructor puts out the header, write adds a row, and
 * write_frames_csv runs both over a finished list.
 */
#include "host/play/frames_csv.h"

#include <stdexcept>
#include <string>

namespace kg_play {

frames_csv_writer_t::frames_csv_writer_t(std::ostream& out, size_t key_count)
    : out_(out), key_count_(key_count)
{
    std::string line = "time_us";
    for (size_t k = 1; k <= key_count_; ++k)
        line += ",key" + std::to_string(k);
    line += '\n';
    out_ << line;
}

void frames_csv_writer_t::write(const led_frame_t& frame)
{
    // Checked before any output, so a refused frame leaves no partial row in the stream.
    if (frame.matrix.size() != key_count_)
        throw std::invalid_argument("LED frame of " + std::to_string(frame.matrix.size()) +
                                    " cells for " + std::to_string(key_count_) + " keys");
    std::string line = std::to_string(frame.time_us);
    for (uint8_t cell : frame.matrix)
        line += ',' + std::to_string(unsigned(cell));
    line += '\n';
    // The row goes out in one piece, without a flush.
    out_ << line;
}

void write_frames_csv(std::ostream& out, size_t key_count, const std::vector<led_frame_t>& frames)
{
    frames_csv_writer_t writer(out, key_count);
    for (const led_frame_t& frame : frames)
        writer.write(frame);
}

} // namespace kg_play

// LED frames as CSV, for `keyglow-host play --frames FILE`.
//
// The text is a header line "time_us,key1,key2,...,keyN" and then one line per LED blob: the
// host time in microseconds and the N colour codes, all in decimal, separated by commas, lines
// ended by "\n". Set-up and consumer-side code, never the fast thread: it writes to a stream.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "host/play/led_frame.h"

namespace kg_play {

// Writes frames one at a time as they arrive. The header is written on construction.
// Thread: one thread at a time; the stream must outlive the writer.
class frames_csv_writer_t {
public:
    frames_csv_writer_t(std::ostream& out, size_t key_count);

    // Appends one row. Throws std::invalid_argument when the matrix does not hold key_count
    // cells: the agent's blobs always hold one cell per key.
    void write(const led_frame_t& frame);

private:
    std::ostream& out_;
    size_t key_count_;
};

// The header and every frame, in the order given.
void write_frames_csv(std::ostream& out, size_t key_count, const std::vector<led_frame_t>& frames);

} // namespace kg_play

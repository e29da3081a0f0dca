// LED frames as CSV, for `keyglow-host play --frames FILE`.
//
// The text is a header line "time_us,key1,key2,...,keyN" and then one line per LED blob: the
// host time in microseconds and the N colour codes, all in decimal, separated by commas, lines
// ended by "\n". Pure functions that build the text, [any thread]; writing it is the caller's.
#pragma once

#include <cstddef>
#include <string>

#include "host/frames/led_frame.h"

namespace kg_frames {

// The header line of key_count keys, with its "\n".
std::string frames_csv_header(size_t key_count);

// Effects: appends the row of frame, with its "\n", to text. Throws std::invalid_argument,
// appending nothing, when the matrix does not hold key_count cells: the agent's blobs always
// hold one cell per key.
void append_frames_csv_row(std::string& text, const led_frame_t& frame, size_t key_count);

} // namespace kg_frames

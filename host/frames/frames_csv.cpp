/*
 * Builds the CSV text of LED frames, a header and then one row per frame, in a string the caller
 * owns.
 */
#include "host/frames/frames_csv.h"

#include <charconv>
#include <stdexcept>

namespace kg_frames {

std::string frames_csv_header(size_t key_count)
{
    std::string line = "time_us";
    for (size_t k = 1; k <= key_count; ++k)
        line += ",key" + std::to_string(k);
    line += '\n';
    return line;
}

void append_frames_csv_row(std::string& text, const led_frame_t& frame, size_t key_count)
{
    // Checked before anything is appended, so a throw leaves text as it was.
    if (frame.matrix.size() != key_count)
        throw std::invalid_argument("LED frame of " + std::to_string(frame.matrix.size()) + " cells for " +
                                    std::to_string(key_count) + " keys");
    char number[24];
    text.append(number, std::to_chars(number, number + sizeof number, frame.time_us).ptr);
    for (uint8_t cell : frame.matrix) {
        // The comma shares the buffer with the digits, so each cell is one append; cells 0 and 3
        // add ",0,3".
        number[0] = ',';
        text.append(number, std::to_chars(number + 1, number + sizeof number, unsigned(cell)).ptr);
    }
    text += '\n';
}

} // namespace kg_frames

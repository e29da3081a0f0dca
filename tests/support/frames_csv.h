// A --frames file as the tests read it: a header line ("time_us,key1,key2,..."), then a row a
// frame, its host time and the colour code of each key.
//
// Thread: any; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kg_test {

struct frames_row_t {
    std::uint64_t time_us = 0;
    std::vector<unsigned> codes; // key 1 first; 0: dark
};

// Returns: the rows of csv after its header line, as they are (the header is not looked at).
// Throws std::invalid_argument for a cell that is not a number.
std::vector<frames_row_t> frames_rows(const std::string& csv);

// Returns: the key codes of each row of csv, without the times.
std::vector<std::vector<unsigned>> frames_codes(const std::string& csv);

} // namespace kg_test

/*
 * Splits the text of a frames file into rows of numbers, and can then drop the times.
 */
#include "tests/support/frames_csv.h"

#include "tests/support/test_files.h"

#include <sstream>

namespace kg_test {

std::vector<frames_row_t> frames_rows(const std::string& csv)
{
    std::vector<frames_row_t> rows;
    const std::vector<std::string> lines = lines_of(csv);
    // Starts at 1 to pass over the header, so a text with only a header gives no rows.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream row(lines[i]);
        std::string cell;
        std::getline(row, cell, ',');
        // The first cell is the time; a blank line throws here.
        frames_row_t frame{std::stoull(cell), {}};
        while (std::getline(row, cell, ','))
            frame.codes.push_back(unsigned(std::stoul(cell)));
        rows.push_back(std::move(frame));
    }
    return rows;
}

std::vector<std::vector<unsigned>> frames_codes(const std::string& csv)
{
    std::vector<std::vector<unsigned>> codes;
    for (frames_row_t& row : frames_rows(csv))
        codes.push_back(std::move(row.codes));
    return codes;
}

} // namespace kg_test

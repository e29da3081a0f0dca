// What a practice says of how it went: a line for each passage played, and the history file
// that keeps one row a passage so that progress shows over days.
//
// score_line is the summary's line of a passage ("loop 2, bars 1-8, right hand, tempo 80%: 24 of
// 24 steps, 46 notes right, 2 wrong, 0 missed, accuracy 95.8%, 41.2 s"; follow mode adds the
// timing: "timing: median 12 ms late, 90% within 45 ms").
//
// kg_practice::history_file_t appends rows to a CSV file (history_header, then one row a
// passage: date, piece, bars, hands, mode, tempo, steps, right, wrong, missed, accuracy,
// seconds). A file that is there already must be such a history (its first line the header) or
// empty; anything else is refused before the run, so that no file of the user's is written
// into. Each row is written and flushed as its passage ends; a failed write is kept and
// reported, never taken for success.
//
// Thread: the [consumer thread]; set-up code that allocates and throws.
#pragma once

#include "host/practice/practice_engine.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kg_practice {

// Returns: the summary's line of a passage.
std::string score_line(const loop_score_t& score);

// Returns: "right hand", "left hand" or "both hands".
std::string hands_words(hands_t hands);

// The first line of a history file, with its "\n".
extern const char* const history_header;

// Returns: the row of score, with its "\n": date (as given), piece (quoted when it must be).
std::string history_row(const loop_score_t& score, const std::string& date, const std::string& piece);

// Returns: the local date and time now, "YYYY-MM-DD HH:MM:SS".
std::string local_date_now();

// A history file that cannot be used. what() names the file and says why.
class history_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns: the last max_rows rows of the history file at path, oldest first, each split into its
// fields (history_header's, in its order; a quoted field unquoted); of its last max_bytes bytes
// only, so that a file of years costs no more than that. A row cut off by max_bytes, or not
// ended yet (a row being written), is left out; no rows when there is no file. Throws
// history_error when the file cannot be read or is not a history.
std::vector<std::vector<std::string>> read_history(const std::string& path, std::size_t max_rows,
                                                   std::size_t max_bytes);

class history_file_t {
public:
    history_file_t() = default;
    history_file_t(const history_file_t&) = delete;
    history_file_t& operator=(const history_file_t&) = delete;
    ~history_file_t();

    // Effects: opens path to append rows (writing the header when the file is new or empty).
    // Throws history_error when it is something else or cannot be opened.
    void open(const std::string& path);

    // Effects: appends a row. A failure is kept (failure()).
    void append(const std::string& row);

    // Effects: closes the file. Returns: the first failure, naming the file; empty: none.
    std::string close();

    bool is_open() const noexcept { return file_ != nullptr; }
    const std::string& path() const noexcept { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string failure_;
};

} // namespace kg_practice

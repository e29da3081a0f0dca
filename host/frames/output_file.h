// The output files of `keyglow-host play` and `live`, and their standard output: created before
// anything plays, never put over a file the user would lose, and closed with every write
// checked.
//
// create_output_files checks every path first and refuses, with nothing created, a path that
// names an input of the run, another output of the run, or an existing file that the MIDI
// reader plays (a Standard MIDI File, starting with "MThd", or an RMID file, a RIFF file of type
// "RMID": most likely a piece given to an option by mistake); then it opens every file,
// creating those that do not exist and emptying none, and when one cannot be opened it removes
// those it created and throws, so that a failed start changes no existing file; only once all
// are open are the existing ones emptied. output_file_t::close and close_standard_output flush and
// close, and tell whether any write since the start failed, so that a full disk, /dev/full or
// a broken device never passes for success.
//
// Thread: the [consumer thread] (set-up and end of a run); writes to an open file may come
// from any one thread at a time (a log's [drain thread], a [sink thread]), all of them finished
// before close.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kg_frames {

// An output file that must not or cannot be created. what() is "PATH: REASON", ready to show.
class output_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Contract: an open file from construction to close (or destruction, which closes it
// unchecked), or no file at all (an output not asked for); movable, not copyable.
class output_file_t {
public:
    output_file_t(std::string path, std::FILE* file) noexcept;
    output_file_t(output_file_t&& other) noexcept;
    output_file_t& operator=(output_file_t&& other) noexcept;
    ~output_file_t();

    output_file_t(const output_file_t&) = delete;
    output_file_t& operator=(const output_file_t&) = delete;

    const std::string& path() const noexcept { return path_; }
    // Returns: the open file; nullptr once closed, or for no file.
    std::FILE* get() const noexcept { return file_; }

    // Effects: writes text to the file, keeping the reason of the first failure for close.
    // Returns: whether it was written. Thread: one at a time.
    bool write(std::string_view text) noexcept;

    // Effects: flushes and closes the file. Returns: empty when every write to it succeeded,
    // otherwise "PATH: cannot write: REASON". Idempotent (empty once closed).
    std::string close();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int write_error_ = 0; // errno of the first write that failed
};

// Returns: the files at paths, created (or emptied) for writing, in the order of paths; an
// empty path gives an output_file_t without a file. inputs are the files the run reads.
// Throws output_error, having created nothing and changed no file, when a path is an input,
// another of paths (a device such as /dev/null excepted), or an existing file that the MIDI
// reader plays, or cannot be opened for writing.
std::vector<output_file_t> create_output_files(const std::vector<std::string>& paths,
                                               const std::vector<std::string>& inputs);

// Effects: flushes and closes standard output. Returns: empty when every write to it
// succeeded, otherwise "standard output: cannot write: REASON".
std::string close_standard_output();

// Effects: when message (of a close above) is not empty, prints it on standard error after
// "keyglow-host SUBCOMMAND: " and sets status to 2.
void report_output_failure(const char* subcommand, const std::string& message, int& status);

} // namespace kg_frames

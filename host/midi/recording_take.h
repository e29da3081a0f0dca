// Numbered takes for `keyglow-host live --record`: take-001.mid, take-002.mid, ..., never one
// put over another.
//
// A record name that is empty, or whose file name holds "%N", names a numbered take: "%N"
// stands for the take's number, three digits at least (take-%N.mid for an empty name, in the
// current folder). create_take creates the next take of such a name, exclusively: its number is
// one past the highest that a file of the name already has in its folder (so the takes sort in
// the order they were played, even after some were deleted), and a file that appears meanwhile
// is stepped over, never truncated.
//
// Thread: set-up code on the [consumer thread]: it reads the folder, creates a file,
// allocates and throws.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kg_midi {

// A record name that cannot name takes. what() is ready to show after the option's name.
class take_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns: whether name names a numbered take (empty, or "%N" in it).
bool is_numbered_take(std::string_view name);

// Returns: the path of take number of name ("%N" written as number, three digits at least).
// Throws take_error when name's folder holds "%N", or its file name holds "%N" more than once.
std::string take_path(std::string_view name, unsigned number);

// A take's file, created and open for writing; the caller owns file and closes it.
struct take_file_t {
    std::string path;
    std::FILE* file = nullptr;
    unsigned number = 0;
};

// Effects: creates the next take of name (see the file's comment). Throws take_error for a
// name take_path refuses, and when the file cannot be created (the text names it and says why).
take_file_t create_take(std::string_view name);

} // namespace kg_midi

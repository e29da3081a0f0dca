// Warnings of one kind told a few times, then counted: a damaged file can give the same warning
// for each of thousands of tracks, which would bury everything else a run says.
//
// Two warnings are of one kind when they differ only in their numbers ("track 4 has no
// end-of-track event", "track 5 ..."). fold_repeated_warnings keeps the first `shown` of each
// kind, in their order among the others, and says on the last one kept how many more of its
// kind there were.
//
// Thread: any; a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kg_run {

// How many warnings of one kind are told before the rest are counted.
inline constexpr std::size_t warnings_shown = 3;

// Returns: warnings with, of each kind, the first shown ones, the last of those ending in
// " (and N more like it)" when N more followed.
std::vector<std::string> fold_repeated_warnings(const std::vector<std::string>& warnings,
                                                std::size_t shown = warnings_shown);

} // namespace kg_run

/*
 * Folds warnings in two passes: the first keeps the early ones of each kind and counts them all,
 * the second adds the count to the last one kept.
 */
#include "host/run/repeated_warnings.h"

#include <map>

namespace kg_run {
namespace {

// Returns: text with each run of digits as one '#': the kind of a warning.
std::string kind_of(const std::string& text)
{
    // "track 12 has 3 defects" becomes "track # has # defects", so numbers of different lengths
    // still give the same key.
    std::string kind;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit)
            kind += c;
        else if (kind.empty() || kind.back() != '#')
            kind += '#';
    }
    return kind;
}

} // namespace

std::vector<std::string> fold_repeated_warnings(const std::vector<std::string>& warnings, std::size_t shown)
{
    struct kind_count_t {
        std::size_t seen = 0;
        std::size_t last_kept = 0; // in folded
    };
    std::map<std::string, kind_count_t> kinds;
    std::vector<std::string> folded;
    for (const std::string& warning : warnings) {
        kind_count_t& kind = kinds[kind_of(warning)];
        if (kind.seen++ < shown) {
            // An index and not a pointer, because folded may reallocate as it grows.
            kind.last_kept = folded.size();
            folded.push_back(warning);
        }
    }
    // With 10 seen and 3 shown, the third ends in "(and 7 more like it)".
    for (const auto& [text, kind] : kinds)
        if (kind.seen > shown)
            folded[kind.last_kept] += " (and " + std::to_string(kind.seen - shown) + " more like it)";
    return folded;
}

} // namespace kg_run

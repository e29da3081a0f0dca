/*
 * Finds the next number for a take and creates its file. pattern_of splits the name around its
 * mark, highest_taken scans the folder for files that fit the two parts, and numbered joins the
 * parts again around a number. The scan only picks where to start; the exclusive open in
 * create_take settles who gets a number.
 */
#include "host/midi/recording_take.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace kg_midi {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view number_mark = "%N";
constexpr std::string_view default_name = "take-%N.mid";
// How many taken numbers create_take steps over before it gives up: files appearing as fast as
// it creates them.
constexpr unsigned max_attempts = 1000;

// A name split around its mark: folder / (prefix NUMBER suffix).
struct pattern_t {
    fs::path folder;
    std::string prefix, suffix;
};

pattern_t pattern_of(std::string_view name)
{
    const fs::path path(std::string(name.empty() ? default_name : name));
    const std::string file = path.filename().string();
    if (path.parent_path().string().find(number_mark) != std::string::npos)
        throw take_error("'" + std::string(name) + "': %N may stand in the file's name only, not in its folder");
    const std::size_t at = file.find(number_mark);
    if (at == std::string::npos)
        throw take_error("'" + std::string(name) + "' holds no %N");
    if (file.find(number_mark, at + number_mark.size()) != std::string::npos)
        throw take_error("'" + std::string(name) + "' holds %N more than once");
    return {path.parent_path(), file.substr(0, at), file.substr(at + number_mark.size())};
}

std::string numbered(const pattern_t& p, unsigned number)
{
    std::string digits = std::to_string(number);
    // Padding only widens: 7 becomes 007, while 1000 keeps its four digits.
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return (p.folder / (p.prefix + digits + p.suffix)).string();
}

// Returns: the highest number that a file of the pattern has in its folder; 0 for none.
unsigned highest_taken(const pattern_t& p)
{
    // A folder that cannot be read ends the scan without throwing, with the highest number seen so
    // far. For a missing folder that is 0, and the open in create_take then reports the reason.
    std::error_code ec;
    fs::directory_iterator it(p.folder.empty() ? fs::path(".") : p.folder, ec);
    unsigned highest = 0;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // At least one character must remain between prefix and suffix, so the two cannot overlap:
        // take-.mid is passed over.
        if (file.size() <= p.prefix.size() + p.suffix.size() || !file.starts_with(p.prefix) ||
            !file.ends_with(p.suffix))
            continue;
        const char* first = file.data() + p.prefix.size();
        const char* last = file.data() + file.size() - p.suffix.size();
        unsigned number = 0;
        // The whole middle must be a number that fits unsigned: take-12b.mid is ignored, while
        // take-7.mid counts as 7.
        const auto [ptr, error] = std::from_chars(first, last, number);
        if (error == std::errc() && ptr == last && *first >= '0' && *first <= '9')
            highest = std::max(highest, number);
    }
    return highest;
}

} // namespace

// Searches the folder part too, so a mark there counts as numbered here and pattern_of then
// refuses it.
bool is_numbered_take(std::string_view name)
{
    return name.empty() || name.find(number_mark) != std::string_view::npos;
}

std::string take_path(std::string_view name, unsigned number) { return numbered(pattern_of(name), number); }

take_file_t create_take(std::string_view name)
{
    const pattern_t pattern = pattern_of(name);
    const unsigned first = highest_taken(pattern) + 1;
    for (unsigned number = first; number < first + max_attempts; ++number) {
        const std::string path = numbered(pattern, number);
        // O_EXCL makes check and creation one step: a file that appeared after the scan gives
        // EEXIST, and the next number is tried.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw take_error(path + ": cannot create: " + std::strerror(errno));
        std::FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            // Saved first, because close and unlink may change errno before the message is built.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw take_error(path + ": cannot create: " + std::strerror(error));
        }
        return {path, file, number};
    }
    throw take_error(numbered(pattern, first) + " and the " + std::to_string(max_attempts - 1) +
                     " takes after it exist already");
}

} // namespace kg_midi

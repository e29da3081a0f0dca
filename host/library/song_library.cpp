/*
 * Keeps a folder of MIDI songs, with their titles in a JSON index beside them. The folder decides
 * what exists: operations list it again through scan, which reuses cached descriptions of
 * unchanged files and lays titles_ over them. Uploads and the index reach the disk through
 * write_atomically. The operations on a built library take mutex_ first; scan, find and
 * write_index rely on that and do not lock. Most failures surface as library_error, whose fault
 * http_status turns into a status code.
 */
#include "host/library/song_library.h"

#include "host/midi/midi_file.h"
#include "host/text/ascii_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace kg_library {
namespace {

namespace fs = std::filesystem;

constexpr const char* index_name = "library.json";
// The leading dot makes is_song_file_name refuse an unfinished file, and the constructor finds
// leftovers by this prefix.
constexpr const char* temp_prefix = ".upload-";
// The index is small (a title a song); a larger one is not ours and is read as empty.
constexpr std::size_t max_index_size = std::size_t(4) << 20;

// Length of the valid UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t utf8_length(std::string_view text)
{
    // text must not be empty. The top bits of the first byte give the length: 0xC3 starts with
    // 110, so 2.
    const auto b = static_cast<unsigned char>(text[0]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte sequences start at 0xC2.
    // A sequence cut off by the end of text is refused too.
    if (n == 0 || n > text.size() || (n == 2 && b < 0xC2))
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    return n;
}

std::string title_from_file_name(std::string_view name)
{
    // Either separator ends the folder part: "songs/My_Song-1.mid" becomes "My Song 1".
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    // A dot in first place starts no extension, so ".mid" stays whole.
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::string title = clean_title(spaced);
    return title.empty() ? "untitled" : title;
}

std::string new_song_name()
{
    std::random_device random;
    char name[64];
    // Nothing from the client goes into the stored name. The prefix, 16 hex digits, ".mid" and the
    // terminator take 26 bytes.
    std::snprintf(name, sizeof name, "song-%08x%08x.mid", unsigned(random()), unsigned(random()));
    return name;
}

library_error io_error(const std::string& what, int error)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return library_error(library_fault_t::io, what + ": no space left for it");
    return library_error(library_fault_t::io, what + ": " + std::strerror(error));
}

// Effects: writes bytes to a new temporary file in folder, flushed to the disk, and renames it
// to target. On any failure the temporary file is removed and the target is as it was.
void write_atomically(const fs::path& folder, const fs::path& target, std::string_view bytes, const std::string& what)
{
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp puts the real name over the X's in temp.
    std::string temp = (folder / (std::string(temp_prefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw io_error(what, errno);
    // error arrives by value, so close and unlink may change errno without losing the reason.
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return io_error(what, error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a full disk; trying again could loop for ever.
        if (n <= 0)
            throw fail(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    // mkstemp opens the file to its owner alone, hence 0644. fsync comes before the rename so that
    // the target's name does not pass to data still unwritten.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
        throw fail(errno);
    // A descriptor must not be closed again after a failed close, so fail is not used from here
    // on.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw io_error(what, error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw io_error(what, error);
    }
}

bool contains_every_word(const song_t& song, const std::vector<std::string>& words)
{
    // The newlines keep a word from matching across two fields, since list splits the search at
    // white space. words must already be in lower case; an empty list matches every song.
    std::string haystack = kg_text::ascii_lower(song.title) + "\n" + kg_text::ascii_lower(song.id);
    for (const auto& name : song.track_names)
        haystack += "\n" + kg_text::ascii_lower(name);
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
}

} // namespace

int http_status(library_fault_t fault)
{
    switch (fault) {
    case library_fault_t::not_found: return 404;
    case library_fault_t::too_large: return 413;
    case library_fault_t::not_midi: return 415;
    case library_fault_t::full: return 507;
    case library_fault_t::bad_title: return 400;
    case library_fault_t::io: return 500;
    }
    // Reached only by a value that is none of the enumerators.
    return 500;
}

bool is_song_file_name(std::string_view name)
{
    // Refuses hidden names and anything beyond a single path component, which also filters the ids
    // read from the index.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    const std::string l = kg_text::ascii_lower(name);
    for (const char* ext : {".mid", ".midi", ".rmi", ".kar"}) {
        const std::size_t n = std::strlen(ext);
        if (l.size() > n && l.compare(l.size() - n, n, ext) == 0)
            return true;
    }
    return false;
}

std::string clean_title(std::string_view text, std::size_t max_bytes)
{
    std::string out;
    bool space = false;
    // Each round takes at least one byte off text. A run of spaces and control characters becomes
    // one pending space, added only when another character follows, so both ends are trimmed: "
    // A\t\tB " gives "A B".
    while (!text.empty()) {
        const std::size_t n = utf8_length(text);
        if (n == 0) { // not UTF-8: left out
            text.remove_prefix(1);
            continue;
        }
        const auto b = static_cast<unsigned char>(text[0]);
        const bool control = n == 1 && (b < 0x20 || b == 0x7F);
        if (control || b == ' ') {
            space = !out.empty();
        } else {
            if (space && out.size() + 1 + n <= max_bytes)
                out += ' ';
            space = false;
            // Stops before the first character that does not fit, so a multi-byte one is never cut
            // in half.
            if (out.size() + n > max_bytes)
                break;
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

song_library_t::song_library_t(std::filesystem::path folder, library_limits_t limits, hands_finder_t find_hands)
    : folder_(std::move(folder)), limits_(limits), find_hands_(std::move(find_hands))
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // Whether the folder is there decides, not what create_directories reported, so an existing
    // folder will do.
    if (!fs::is_directory(folder_, ec))
        throw library_error(library_fault_t::io, folder_.string() + ": cannot make the song folder" + (ec ? ": " + ec.message() : ""));
    // Clears temporary files left by a write that was interrupted before its rename.
    for (const auto& entry : fs::directory_iterator(folder_, ec))
        if (entry.path().filename().string().rfind(temp_prefix, 0) == 0)
            fs::remove(entry.path(), ec);

    std::ifstream in(folder_ / index_name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > max_index_size)
        return;
    // Parses without exceptions: a missing, empty or damaged index gives a value that is no
    // object, and titles_ stays empty, so scan falls back to file names. contains must come before
    // index["titles"], since a const object may not be asked for an absent key.
    const auto index = nlohmann::json::parse(text, nullptr, false);
    if (index.is_object() && index.contains("titles") && index["titles"].is_object())
        for (const auto& [id, title] : index["titles"].items())
            if (title.is_string() && is_song_file_name(id))
                titles_[id] = clean_title(title.get<std::string>());
}

song_t song_library_t::describe(const fs::path& file, std::uint64_t size)
{
    // Reading and parsing the file is the costly part that scan's cache avoids. The title is left
    // to scan, so a rename needs no new parse.
    song_t song;
    song.id = file.filename().string();
    song.size = size;
    try {
        const auto piece = kg_midi::load_midi_file(file);
        song.duration_us = piece.duration_us;
        song.tracks = piece.track_count;
        for (const auto& name : piece.track_names)
            if (!name.empty())
                song.track_names.push_back(clean_title(name));
        if (find_hands_)
            song.hands = clean_title(find_hands_(piece));
    } catch (const kg_midi::midi_file_error&) {
        // A file that does not parse is still listed, with its id and size.
        song.readable = false;
    }
    return song;
}

std::vector<song_t> song_library_t::scan()
{
    std::vector<song_t> songs;
    // Collects only the files present now; putting it in place of cache_ at the end forgets the
    // deleted ones.
    std::map<std::string, cached_t> seen;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code fec;
        if (!is_song_file_name(name) || !entry.is_regular_file(fec))
            continue;
        const auto size = entry.file_size(fec);
        const auto mtime = entry.last_write_time(fec);
        if (fec)
            continue;
        auto cached = cache_.find(name);
        // A description is reused while both time and size match; a change in either parses the
        // file again.
        cached_t item = cached != cache_.end() && cached->second.mtime == mtime && cached->second.size == size
                            ? cached->second
                            : cached_t{mtime, size, describe(entry.path(), size)};
        const auto title = titles_.find(name);
        // Set on every scan, cached or not, because a title can change while its file does not.
        item.song.title = title != titles_.end() ? title->second : title_from_file_name(name);
        songs.push_back(item.song);
        seen.emplace(name, std::move(item));
    }
    // When the folder cannot be opened the loop has no entries. Throwing before the assignment
    // keeps the old cache.
    if (ec)
        throw library_error(library_fault_t::io, folder_.string() + ": cannot read the song folder: " + ec.message());
    cache_ = std::move(seen);
    std::sort(songs.begin(), songs.end(), [](const song_t& a, const song_t& b) {
        const auto la = kg_text::ascii_lower(a.title), lb = kg_text::ascii_lower(b.title);
        // Equal titles fall back to the id, unique in the folder, so the order is the same each
        // time.
        return la != lb ? la < lb : a.id < b.id;
    });
    return songs;
}

fs::path song_library_t::find(std::string_view id)
{
    // The id is compared with the folder's own names; it never builds a path by itself.
    for (const auto& song : scan())
        if (song.id == id)
            return folder_ / song.id;
    throw library_error(library_fault_t::not_found, "no song \"" + clean_title(id, 80) + "\" in the library");
}

void song_library_t::write_index()
{
    // Rewrites the whole index from titles_, which callers change first. Titles of files that have
    // left the folder by other means are written too, as scan does not prune them.
    nlohmann::json index;
    index["titles"] = nlohmann::json::object();
    for (const auto& [id, title] : titles_)
        index["titles"][id] = title;
    // With replace, dump writes a substitute for bytes that are not UTF-8 instead of throwing.
    write_atomically(folder_, folder_ / index_name, index.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                     (folder_ / index_name).string());
}

std::vector<song_t> song_library_t::list(std::string_view search)
{
    std::lock_guard lock(mutex_);
    // A blank search gives no words and so keeps every song.
    std::vector<std::string> words;
    std::istringstream in{kg_text::ascii_lower(search)};
    for (std::string word; in >> word;)
        words.push_back(word);
    auto songs = scan();
    std::erase_if(songs, [&](const song_t& s) { return !contains_every_word(s, words); });
    return songs;
}

song_t song_library_t::song(std::string_view id)
{
    std::lock_guard lock(mutex_);
    for (auto& song : scan())
        if (song.id == id)
            return song;
    throw library_error(library_fault_t::not_found, "no song \"" + clean_title(id, 80) + "\" in the library");
}

fs::path song_library_t::path_of(std::string_view id)
{
    std::lock_guard lock(mutex_);
    return find(id);
}

song_t song_library_t::add(std::string_view bytes, std::string_view client_name)
{
    const std::string title = title_from_file_name(client_name);
    if (bytes.size() > limits_.max_file_size)
        throw library_error(library_fault_t::too_large, title + ": " + std::to_string(bytes.size()) + " bytes, more than the " +
                                                            std::to_string(limits_.max_file_size >> 20) + " MiB a song may have");
    // Parsed before the lock is taken, so a long parse does not hold up other calls. The result is
    // dropped; scan reads the stored file again.
    try {
        kg_midi::load_midi_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), title);
    } catch (const kg_midi::midi_file_error& e) {
        throw library_error(library_fault_t::not_midi, std::string("not a MIDI file that can be played: ") + e.what());
    }

    std::lock_guard lock(mutex_);
    const auto songs = scan();
    std::uint64_t total = 0;
    for (const auto& s : songs)
        total += s.size;
    // Both limits are checked before anything is written and under the lock the write keeps, so
    // two uploads through this object cannot both take the last place. A song that brings the
    // total exactly to max_total_size is accepted.
    if (songs.size() >= limits_.max_songs)
        throw library_error(library_fault_t::full, "the library is full: it holds " + std::to_string(songs.size()) + " songs, the most it keeps");
    if (total + bytes.size() > limits_.max_total_size)
        throw library_error(library_fault_t::full, "the library is full: " + title + " would take it past " +
                                                       std::to_string(limits_.max_total_size >> 20) + " MiB");
    std::string name = new_song_name();
    std::error_code ec;
    while (fs::exists(folder_ / name, ec))
        name = new_song_name();

    // The file goes first, then the index. If the index cannot be written, title and file are both
    // taken back, so a failed upload leaves no song behind.
    write_atomically(folder_, folder_ / name, bytes, title);
    titles_[name] = title;
    try {
        write_index();
    } catch (const library_error&) {
        titles_.erase(name);
        fs::remove(folder_ / name, ec);
        throw;
    }
    // Scanning again returns the song as list shows it, duration and tracks included.
    for (auto& song : scan())
        if (song.id == name)
            return song;
    throw library_error(library_fault_t::io, title + ": kept, but gone from the folder at once");
}

song_t song_library_t::rename(std::string_view id, std::string_view title)
{
    const std::string clean = clean_title(title);
    // The length is measured on the trimmed input, not on the cleaned text, so an overlong title
    // is refused instead of shortened.
    if (clean.empty() || kg_text::trimmed(title).size() > max_title_bytes)
        throw library_error(library_fault_t::bad_title, "a title must have 1 to " + std::to_string(max_title_bytes) + " bytes of text");
    std::lock_guard lock(mutex_);
    // Only the title changes; the file name, and with it the id, stays.
    const std::string name = find(id).filename().string();
    const auto old = titles_.find(name);
    // Copied before the next line overwrites it, to undo a failed index write. None means that the
    // title came from the file name.
    const std::optional<std::string> before = old != titles_.end() ? std::optional(old->second) : std::nullopt;
    titles_[name] = clean;
    try {
        write_index();
    } catch (const library_error&) {
        if (before)
            titles_[name] = *before;
        else
            titles_.erase(name);
        throw;
    }
    for (auto& song : scan())
        if (song.id == name)
            return song;
    throw library_error(library_fault_t::not_found, "no song \"" + clean_title(id, 80) + "\" in the library");
}

void song_library_t::remove(std::string_view id)
{
    std::lock_guard lock(mutex_);
    const fs::path file = find(id);
    // The file goes first: when that fails, title and index are left untouched.
    if (::unlink(file.c_str()) != 0)
        throw io_error(file.string(), errno);
    if (titles_.erase(file.filename().string()) > 0)
        write_index();
    cache_.erase(file.filename().string());
}

} // namespace kg_library

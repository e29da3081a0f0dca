// The song library of `keyglow-host serve`: a folder of MIDI files that the page lists, plays,
// uploads, renames and deletes.
//
// kg_library::song_library_t keeps its songs as files in one folder and their titles in an
// index file beside them ("library.json"). A song's id is its file's name in the folder. Songs
// come in two ways: uploaded through the library (add), stored under a name the library makes
// ("song-" and 16 random hex digits, ".mid"), never one from the client; or copied into the
// folder by hand, listed under the name they were given. An id from a request is only ever
// looked up among the names that the folder holds: it never becomes part of a path on its own.
//
// Every upload is read by the MIDI reader before it is kept, is bounded (max_file_size a file,
// max_total_size and max_songs for the whole library), and is written to a temporary file in
// the folder, flushed, and renamed into place: a refused file, a full disk or a failed write
// leaves nothing of it behind. The index is written the same way, so a crash leaves the old
// index or the new one, never half of one. Temporary files that a crash left are removed when
// the library opens.
//
// What the MIDI reader finds of a song (its length, tracks and track names) is kept while its
// file stays as it is; so are its hands, as the finder that the library is given finds them
// (the service's: the practice's finder, in short), which the index does not hold: an index of
// any version loads, and the hands are found again as the library opens.
//
// Thread: [server thread] — every member may be called from several threads at once; one mutex
// serialises them. Never called on the fast thread; a call reads or writes files.
#pragma once

#include "host/midi/midi_sequence.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kg_library {

// Why a library operation was refused. Each maps to one HTTP status (http_status).
enum class library_fault_t {
    not_found,  // no song of that id
    too_large,  // the file passes max_file_size
    not_midi,   // the MIDI reader cannot read it
    full,       // the library would pass max_total_size or max_songs
    bad_title,  // an empty title, or one over max_title_bytes
    io,         // the folder could not be read or written (a full disk, no permission)
};

// A refused operation; what() says why in words for the user ("song-…: not a MIDI file: …").
class library_error : public std::runtime_error {
public:
    library_error(library_fault_t fault, const std::string& what) : std::runtime_error(what), fault(fault) {}
    library_fault_t fault;
};

// Returns: the HTTP status of a fault: 404, 413, 415, 507, 400, 500.
int http_status(library_fault_t fault);

struct library_limits_t {
    std::size_t max_file_size = std::size_t(16) << 20;   // 16 MiB a file
    std::size_t max_total_size = std::size_t(1) << 30;   // 1 GiB in all
    std::size_t max_songs = 2000;
};

inline constexpr std::size_t max_title_bytes = 200;

// One song as the page lists it.
struct song_t {
    std::string id;                       // the file's name in the folder
    std::string title;                    // the stored title, else one made from the file name
    std::uint64_t duration_us = 0;
    unsigned tracks = 0;
    std::vector<std::string> track_names; // the named tracks, in file order
    std::string hands;                    // the hands found, in short; empty: none found
    std::uint64_t size = 0;               // bytes
    bool readable = true;                 // false: the MIDI reader refuses the file (listed, not playable)
};

// Returns: the hands of a song that the MIDI reader read, in short ("right: RH (track 2), left:
// LH (track 3)"); empty when it finds none. Called once a version of a file, under the
// library's mutex, on the thread that lists; it must not call the library.
using hands_finder_t = std::function<std::string(const kg_midi::midi_sequence_t& piece)>;

// Contract: see the file's comment. Thread: any, serialised inside.
class song_library_t {
public:
    // Effects: opens the library in folder, creating it when missing, and removes the temporary
    // files of unfinished uploads; songs' hands are found by find_hands (none: no hands listed).
    // Throws library_error (io) when the folder cannot be made.
    explicit song_library_t(std::filesystem::path folder, library_limits_t limits = {}, hands_finder_t find_hands = {});

    // Returns: the songs whose title, file name or track names contain every word of search
    // (any case), sorted by title; all of them for an empty search.
    std::vector<song_t> list(std::string_view search = {});

    // Returns: the song of id. Throws library_error (not_found).
    song_t song(std::string_view id);

    // Returns: the path of the song's file, for the player. Throws library_error (not_found).
    std::filesystem::path path_of(std::string_view id);

    // Effects: keeps bytes as a new song, titled from client_name (the uploaded file's name:
    // its stem, with '_' and '-' read as spaces; only ever a title). Returns: the new song.
    // Throws library_error (too_large, not_midi, full, io); nothing is kept then.
    song_t add(std::string_view bytes, std::string_view client_name);

    // Effects: gives the song a new title (trimmed; control characters removed). Throws
    // library_error (not_found, bad_title, io); the title is unchanged then.
    song_t rename(std::string_view id, std::string_view title);

    // Effects: deletes the song's file and its title. Throws library_error (not_found, io).
    void remove(std::string_view id);

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct cached_t {
        std::filesystem::file_time_type mtime;
        std::uint64_t size = 0;
        song_t song;
    };

    std::vector<song_t> scan();
    song_t describe(const std::filesystem::path& file, std::uint64_t size);
    std::filesystem::path find(std::string_view id);
    void write_index();

    const std::filesystem::path folder_;
    const library_limits_t limits_;
    const hands_finder_t find_hands_;
    std::mutex mutex_;
    std::map<std::string, std::string> titles_;  // id -> title, as the index holds them
    std::map<std::string, cached_t> cache_;      // id -> what the MIDI reader found
};

// Returns: whether name is one that the library lists: a plain file name (no separators, not
// hidden) ending in .mid, .midi, .rmi or .kar, any case.
bool is_song_file_name(std::string_view name);

// Returns: text with control characters removed, runs of white space made one space, trimmed,
// cut to at most max_bytes on a UTF-8 character boundary.
std::string clean_title(std::string_view text, std::size_t max_bytes = max_title_bytes);

} // namespace kg_library

// What a run does around playing besides the sinks' work: the warnings that say what would
// surprise (once each, through the command line's warn, before the run), and the views and
// piano roll made to fit the set-up and the piece.
//
//  - The terminal is too narrow for the keyboard, so the view leaves keys out at both ends.
//  - --frames is about to write more than large_frames_bytes: how much, and how to keep it
//    smaller (play works it out from the piece; live says so when the file passes the size).
//
// Thread: the [consumer thread] (set-up code).
#pragma once

#include "host/frames/frame_sink.h"
#include "host/run/run_input.h"
#include "host/colour/palette.h"
#include "host/frames/svg_roll.h"
#include "host/midi/midi_sequence.h"
#include "host/setup/setup.h"
#include "host/setup/setup_frames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kg_run {

// The size of a --frames file that deserves a warning.
inline constexpr std::uint64_t large_frames_bytes = 100u << 20;

// Returns: the channels (1 to 16) on which piece plays notes, in order.
std::vector<unsigned> piece_channels(const kg_midi::midi_sequence_t& piece);

// Returns: the lowest and the highest note piece plays; {1, 0} when it plays none.
std::pair<unsigned, unsigned> piece_note_range(const kg_midi::midi_sequence_t& piece);

// Returns: the names of piece's channels: the name of the track whose notes a channel plays
// (the first such track that has a name).
kg_setup::channel_names_t piece_channel_names(const kg_midi::midi_sequence_t& piece);

// Returns: whether piece has note ons, and whether one of them lights a key of setup.
struct notes_on_keys_t {
    bool any_note = false;
    bool any_on_keyboard = false;
};
notes_on_keys_t notes_on_keys(const kg_midi::midi_sequence_t& piece, const kg_setup::setup_t& setup);

// Returns: the bytes of a --frames file of frames rows of keys keys, about.
std::uint64_t frames_file_bytes(std::uint64_t frames, unsigned keys);

// Effects: warns when frames rows of keys keys come to more than large_frames_bytes.
void warn_when_frames_are_large(const warn_t& warn, const std::string& path, unsigned keys,
                                std::uint64_t frames);

// Returns: the terminal view of a run (live or a piece) of setup, having warned when it leaves
// keys out.
std::unique_ptr<kg_frames::frame_sink_t> make_terminal_view(const warn_t& warn, bool live,
                                                            const kg_setup::setup_t& setup,
                                                            const kg_colour::palette_t& palette,
                                                            const std::vector<kg_colour::legend_entry_t>& legend);

// Returns: the options of the piano roll: titled title (a file's name, with the names of its
// tracks when it has them), in song time (time_scale: the speed played at), at most max_height
// high, with the piece's bars and beats (bar_map.h), saying so when piece holds no notes or
// none on the keyboard (piece: nullptr for an input whose time is not the piece's: live input,
// a practice).
kg_frames::svg_roll_options_t svg_options(const kg_setup::setup_t& setup, const kg_colour::palette_t& palette,
                                          const std::vector<kg_colour::legend_entry_t>& legend,
                                          const std::string& title, const kg_midi::midi_sequence_t* piece,
                                          double time_scale, unsigned max_height);

} // namespace kg_run

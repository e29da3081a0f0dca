/*
 * Looks over the piece and the set-up around playing and answers with plain values, with
 * ready-made options, or with text passed to the caller's warn. The channel list, the note range
 * and the keyboard test share one definition of a note on, so they agree on which messages count.
 * The keyboard test also supplies the remark of the piano roll options. No state is kept between
 * calls, so the functions can be called in any order.
 */
#include "host/run/run_checks.h"

#include "host/frames/keyboard_view.h"
#include "host/frames/piano_keys.h"
#include "host/frames/terminal_view.h"
#include "host/midi/bar_map.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>

namespace kg_run {
namespace {

// In MIDI a note on with velocity 0 means note off, so the third byte must be nonzero, and the
// size is checked before that byte is trusted to be part of the message. The mask drops the
// channel: 0x93 passes as well as 0x90.
bool is_note_on(const kg_midi::timed_midi_t& m) { return (m.bytes[0] & 0xF0) == 0x90 && m.size >= 3 && m.bytes[2]; }

std::size_t terminal_columns()
{
    winsize size{};
    // The call fails when standard output is not a terminal, and a terminal may report 0 columns;
    // both cases end at the 80 below.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0)
        return size.ws_col;
    return 80;
}

std::string size_text(std::uint64_t bytes)
{
    char text[32];
    // Units are binary: 3 * 2^29 bytes give "1.5 GB", while one byte under 2^30 still gives "1024
    // MB".
    if (bytes >= (std::uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1u << 30));
    else
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / double(1u << 20));
    return text;
}

} // namespace

std::vector<unsigned> piece_channels(const kg_midi::midi_sequence_t& piece)
{
    // Indexed by channel number, so bit 0 stays clear: status 0x90 sets bit 1 and 0x9F sets bit
    // 16.
    std::bitset<17> used;
    for (const kg_midi::timed_midi_t& m : piece.messages)
        if (is_note_on(m))
            used.set((m.bytes[0] & 0x0F) + 1u);
    std::vector<unsigned> channels;
    for (unsigned channel = 1; channel <= 16; ++channel)
        if (used.test(channel))
            channels.push_back(channel);
    return channels;
}

std::pair<unsigned, unsigned> piece_note_range(const kg_midi::midi_sequence_t& piece)
{
    // Starts inverted so that the first note sets both ends: a lone note 60 gives {60, 60}. With
    // no note it stays at 127 over 0, which the return turns into {1, 0}.
    std::pair<unsigned, unsigned> range{127, 0};
    for (const kg_midi::timed_midi_t& m : piece.messages)
        if (is_note_on(m)) {
            range.first = std::min<unsigned>(range.first, m.bytes[1]);
            range.second = std::max<unsigned>(range.second, m.bytes[1]);
        }
    return range.first <= range.second ? range : std::pair<unsigned, unsigned>{1, 0};
}

kg_setup::channel_names_t piece_channel_names(const kg_midi::midi_sequence_t& piece)
{
    kg_setup::channel_names_t names;
    // Channels count from 1 in the result but from 0 in the piece's array.
    for (unsigned channel = 1; channel <= 16; ++channel)
        names[channel] = piece.channel_names[channel - 1];
    return names;
}

notes_on_keys_t notes_on_keys(const kg_midi::midi_sequence_t& piece, const kg_setup::setup_t& setup)
{
    // The MIDI notes that some key plays.
    std::bitset<128> on_keys;
    // Ends early once all 128 notes are covered. A key whose note is above 127 is skipped, since
    // setting a bit beyond the set would throw.
    for (unsigned key = 1; key <= setup.keys && on_keys.count() < 128; ++key)
        if (const unsigned note = kg_setup::note_of_key(setup, key); note <= 127)
            on_keys.set(note);
    notes_on_keys_t result;
    for (const kg_midi::timed_midi_t& m : piece.messages) {
        if (!is_note_on(m))
            continue;
        result.any_note = true;
        // Signed arithmetic, because a transposition down can pass below 0: note 5 with -12 gives
        // -7, which must be rejected before the conversion to an index.
        const int note = int(m.bytes[1]) + setup.transpose;
        if (note >= 0 && note <= 127 && on_keys.test(std::size_t(note))) {
            result.any_on_keyboard = true;
            // One hit settles both answers, as any_note is already set, so the rest of the piece
            // need not be read.
            break;
        }
    }
    return result;
}

// With 88 keys a row is 12 + 176 = 188 bytes, so large_frames_bytes is passed at 557,754 frames.
std::uint64_t frames_file_bytes(std::uint64_t frames, unsigned keys)
{
    // A row: the time (about 10 digits) and a comma, and a code and a comma for each key (most
    // of them a single 0).
    return frames * (12 + 2 * std::uint64_t(keys));
}

void warn_when_frames_are_large(const warn_t& warn, const std::string& path, unsigned keys,
                                std::uint64_t frames)
{
    const std::uint64_t bytes = frames_file_bytes(frames, keys);
    // A file of exactly the limit stays without a warning.
    if (bytes <= large_frames_bytes)
        return;
    warn("--frames " + path + " will take up to about " + size_text(bytes) + " (" +
                                   std::to_string(frames) + " frames of " + std::to_string(keys) +
                                   " keys); fewer --keys, or --svg alone, keep it smaller");
}

std::unique_ptr<kg_frames::frame_sink_t> make_terminal_view(const warn_t& warn, bool live,
                                                            const kg_setup::setup_t& setup,
                                                            const kg_colour::palette_t& palette,
                                                            const std::vector<kg_colour::legend_entry_t>& legend)
{
    if (kg_frames::terminal_view_t::draws_keyboard()) {
        const std::size_t columns = terminal_columns();
        const auto [first, last] = kg_frames::shown_keys(setup.keys, columns);
        // Keys count from 1, so anything but 1 to setup.keys means that some are left out.
        if (first != 1 || last != setup.keys)
            warn("the terminal is " + std::to_string(columns) + " columns wide: the view shows keys " +
                                           std::to_string(first) + " to " + std::to_string(last) + " of " +
                                           std::to_string(setup.keys) + " (a wider terminal shows them all)");
    }
    return std::make_unique<kg_frames::terminal_view_t>(live, setup.lowest_note, setup.keys, palette, legend);
}

kg_frames::svg_roll_options_t svg_options(const kg_setup::setup_t& setup, const kg_colour::palette_t& palette,
                                          const std::vector<kg_colour::legend_entry_t>& legend,
                                          const std::string& title, const kg_midi::midi_sequence_t* piece,
                                          double time_scale, unsigned max_height)
{
    kg_frames::svg_roll_options_t options;
    options.lowest_note = setup.lowest_note;
    options.title = title;
    options.palette = palette;
    options.legend = legend;
    options.time_scale = time_scale;
    options.max_height = max_height;
    if (piece) {
        std::string tracks;
        // Unnamed tracks leave no gap: "Left", "" and "Right" become "Left, Right", and the title
        // gets its colon only when some name was found.
        for (const std::string& name : piece->track_names)
            if (!name.empty())
                tracks += (tracks.empty() ? "" : ", ") + name;
        if (!tracks.empty())
            options.title += ": " + tracks;
        const kg_midi::bar_map_t bars = kg_midi::count_bars(*piece);
        options.bar_lines_us = bars.bars;
        options.beat_lines_us = bars.beats;
        const notes_on_keys_t notes = notes_on_keys(*piece, setup);
        // Tested first, because a piece without notes also has none on the keyboard. The remarks
        // use the bare title, without the track names appended above.
        if (!notes.any_note)
            options.remark = title + " holds no notes";
        else if (!notes.any_on_keyboard)
            options.remark = "no note of " + title + " falls on the keyboard";
    }
    return options;
}

} // namespace kg_run

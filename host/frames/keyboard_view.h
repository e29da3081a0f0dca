// The live view of `keyglow-host play` and `keyglow-host live`: one row of keys drawn as a
// keyboard, as text.
//
// render_key_rows draws for a terminal: two text rows, where white keys fill both rows and black
// keys only the upper one (dark when unlit), and every lit key takes its colour code's colour
// in the palette (palette.h) through ANSI 256-colour or truecolor escapes. Within a width budget it
// never wraps: one column per key when the keys fit (neighbouring white keys parted by a thin
// line), two keys per column in half blocks when half of them fit, and otherwise the middle
// keys that fit two to a column. render_keyboard adds a third row, a progress bar with the
// elapsed and total time. render_summary_line is the form for output that is not a terminal:
// one line without escape codes. All are pure functions of the matrix and the times,
// [any thread]; redrawing, cursor movement and terminal handling are the caller's.
#pragma once

#include "host/colour/palette.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kg_frames {

enum class colour_mode_t { xterm256, truecolor };

// The columns that render_key_rows takes for key_count keys within columns (0: no limit).
size_t key_rows_width(size_t key_count, size_t columns);

// Two lines, each ended by "\n" and each resetting its colours before the newline, so the
// terminal is left in its default colours. Key k (1-based) is matrix[k-1] and plays MIDI note
// lowest_note + k - 1. No line is wider than columns (0: no limit), nor than key_rows_width.
std::string render_key_rows(std::span<const uint8_t> matrix, unsigned lowest_note,
                            colour_mode_t mode, size_t columns = 0,
                            const kg_colour::palette_t& palette = kg_colour::default_palette());

// render_key_rows and a progress bar: three lines. The bar is 10 cells wide, or the width of
// the key rows less 20 when they are wider than 30 columns, followed by "elapsed / total" and
// transport, when there is one (transport_text); so for 88 keys on one column each no line is
// wider than the keyboard. Within columns (0: no limit) the bar shrinks to fit the line, and
// goes when not even the times fit beside it.
std::string render_keyboard(std::span<const uint8_t> matrix, unsigned lowest_note,
                            uint64_t elapsed_us, uint64_t total_us, colour_mode_t mode,
                            size_t columns = 0, const kg_colour::palette_t& palette = kg_colour::default_palette(),
                            std::string_view transport = {});

// What a transport that a person drives shows beside the times: "paused", "tempo 80%",
// "paused, tempo 80%"; "" when it plays at 100% (or tempo_percent is 0: it has no tempo).
std::string transport_text(bool paused, unsigned tempo_percent);

// The lit keys in key order, named by note: "lit 3: G2=2 C4=3 E5=1", or "lit 0".
std::string lit_keys_text(std::span<const uint8_t> matrix, unsigned lowest_note);

// One line, no newline and no escape codes: the times, transport when there is one, the
// percentage played and lit_keys_text, for example "0:12.3 / 0:26.0  47%  lit 3: G2=2 C4=3
// E5=1" or "0:12.3 / 0:26.0  paused  47%  lit 0".
std::string render_summary_line(std::span<const uint8_t> matrix, unsigned lowest_note,
                                uint64_t elapsed_us, uint64_t total_us, std::string_view transport = {});

// The legend for a terminal: a coloured swatch and the label of each entry, and "dark: " and
// the label of code 0 (the channels that stay dark), in lines that wrap between entries at
// columns (0: no limit; an entry wider than the columns is cut), each ended by "\n" with the
// colours reset. Labels count a column a character.
std::string render_legend(const std::vector<kg_colour::legend_entry_t>& legend, const kg_colour::palette_t& palette,
                          colour_mode_t mode, size_t columns = 0);

// The legend as plain text, no newline: "colours: 1 ch 1 Piano, 2 ch 2, 4 scale; dark: ch 10".
std::string legend_text(const std::vector<kg_colour::legend_entry_t>& legend);

// Returns: the keys (1-based, first and last) that render_key_rows shows of key_count keys
// within columns: all of them unless they do not fit even two to a column.
std::pair<size_t, size_t> shown_keys(size_t key_count, size_t columns);

// Elapsed or total time as "m:ss.t" (tenths, truncated), for example "1:05.3".
std::string format_play_time(uint64_t us);

} // namespace kg_frames

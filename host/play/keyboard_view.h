// The live view of `keyglow-host play`: one row of keys drawn as a keyboard, as text.
//
// render_keyboard draws for a terminal: two text rows with one column per key, where white
// keys fill both rows and black keys only the upper one (dark when unlit), neighbouring white
// keys are parted by a thin line, and every lit key takes its colour code's palette colour
// (palette.h) through ANSI 256-colour or truecolor escapes; a third row is a progress bar with
// the elapsed and total time. render_summary_line is the form for output that is not a
// terminal: one line without escape codes. Both are pure functions of the matrix and the times,
// [any thread]; redrawing, cursor movement and terminal handling are the caller's.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kg_play {

enum class colour_mode_t { xterm256, truecolor };

// Three lines, each ended by "\n"; each line resets its colours before the newline, so the
// terminal is left in its default colours. Key k (1-based) is matrix[k-1] and plays MIDI note
// lowest_note + k - 1. The key rows are one column per key; the progress bar is 10 cells wide,
// or the key count less 20 for more than 30 keys, followed by "elapsed / total", so for 88 keys
// no line is wider than the keyboard.
std::string render_keyboard(std::span<const uint8_t> matrix, unsigned lowest_note,
                            uint64_t elapsed_us, uint64_t total_us, colour_mode_t mode);

// One line, no newline and no escape codes, for example
// "0:12.3 / 0:26.0  47%  lit 3: G2=2 C4=3 E5=1", lit keys in key order named by note.
std::string render_summary_line(std::span<const uint8_t> matrix, unsigned lowest_note,
                                uint64_t elapsed_us, uint64_t total_us);

// Elapsed or total time as "m:ss.t" (tenths, truncated), for example "1:05.3".
std::string format_play_time(uint64_t us);

} // namespace kg_play

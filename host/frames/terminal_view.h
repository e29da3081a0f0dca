// The live view of `keyglow-host play` and `live` on standard output: a frame sink.
//
// kg_frames::terminal_view_t shows the newest LED matrix while a run plays: on a terminal, a
// legend of the colours (what each stands for, and what stays dark, in as many lines as the
// terminal's width takes), then the keyboard (keyboard_view.h) fitted to
// the terminal's width, its progress and, while a person's keys have paused the piece or
// changed its tempo, "paused" and the tempo (run_status_t), redrawn in place at most 30 times
// a second, with the cursor hidden
// meanwhile; plain (no escape codes: on output that is not a terminal, with NO_COLOR set and not
// empty, or with TERM=dumb), the legend as a line and then one summary line a second. It is a
// threaded_sink_t: a terminal that takes its text slowly holds up only the view. At the run's
// end it draws the final state and shows the cursor again. Writes go to standard output, whose
// errors the program checks when it closes it; nothing else may write there while the view runs
// (from start to finish).
//
// show_cursor_after_signal is for a signal handler that ends the process while the view may
// have hidden the cursor.
#pragma once

#include "host/colour/palette.h"
#include "host/frames/threaded_sink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kg_frames {

// Contract: as threaded_sink_t. Thread: the drawing runs on the view's thread.
class terminal_view_t final : public threaded_sink_t {
public:
    // Effects: a view of keys keys from MIDI note lowest_note in the colours of palette, with
    // legend (what the codes stand for), which hides the cursor on a terminal; live: the status
    // shows the time since the start and the MIDI messages received instead of the progress
    // through a piece.
    terminal_view_t(bool live, unsigned lowest_note, std::size_t keys, const kg_colour::palette_t& palette,
                    std::vector<kg_colour::legend_entry_t> legend = {});

    // Returns: whether a view on standard output draws the keyboard (a terminal that takes
    // escape codes and colours: not NO_COLOR, not TERM=dumb), or prints plain lines.
    static bool draws_keyboard();
    ~terminal_view_t() override;

private:
    clock_t::time_point work(const update_t& update, clock_t::time_point now) override;
    void end_work(const update_t& update, const run_end_t& end) override;

    void draw_terminal(const run_status_t& status);
    void print_line(const run_status_t& status);
    void show_cursor();

    const bool live_;
    const unsigned lowest_;
    const kg_colour::palette_t palette_;
    const std::vector<kg_colour::legend_entry_t> legend_;
    std::vector<std::uint8_t> matrix_;
    bool terminal_ = false;
    bool truecolor_ = false;
    bool legend_printed_ = false;   // plain lines: the legend's line
    std::size_t drawn_columns_ = 0; // terminal width of the last drawing; 0: none yet
    std::chrono::steady_clock::time_point last_{};
};

// Effects: shows the cursor when a view has hidden it. Async-signal-safe.
void show_cursor_after_signal() noexcept;

} // namespace kg_frames

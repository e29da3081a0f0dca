/*
 * Shows the LED matrix on standard output, as a keyboard redrawn in place or as plain lines, a
 * choice made in the constructor. The sink's thread calls work, which keeps a new frame in matrix_
 * and draws once the period has passed; end_work draws the last state whatever the period. The
 * cursor's state is shared with a signal handler through g_cursor_hidden, so the flag and the
 * escape codes are written in a fixed order.
 */
#include "host/frames/terminal_view.h"

#include "host/frames/keyboard_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kg_frames {
namespace {

using namespace std::chrono_literals;

// Whether a view has hidden the cursor, for a signal handler that ends the process.
std::atomic<bool> g_cursor_hidden{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may touch only lock-free atomics");

const char show_cursor_text[] = "\x1b[?25h";
const char hide_cursor_text[] = "\x1b[?25l";

constexpr auto redraw_period = 33ms;
constexpr auto line_period = 1s;

// The width of the terminal on standard output; 80 when it cannot be told.
std::size_t terminal_columns()
{
    winsize size{};
    // A successful call can still report zero columns, which takes the fallback too.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0)
        return size.ws_col;
    return 80;
}

std::string live_status(const run_status_t& status)
{
    const std::string transport = transport_text(status.paused, status.tempo_percent);
    return format_play_time(status.elapsed_us) + "  " + std::to_string(status.messages) + " MIDI messages" +
           (transport.empty() ? "" : "  " + transport);
}

} // namespace

void show_cursor_after_signal() noexcept
{
    if (g_cursor_hidden.load()) {
        // Unlike stdio, write may be called in a signal handler. sizeof counts the closing NUL, so
        // 7 - 1 = 6 bytes go out.
        const ssize_t ignored = ::write(STDOUT_FILENO, show_cursor_text, sizeof show_cursor_text - 1);
        (void)ignored;
    }
}

bool terminal_view_t::draws_keyboard()
{
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // An empty NO_COLOR counts as unset, and a missing TERM does not rule the keyboard out.
    return ::isatty(STDOUT_FILENO) && !(no_color && *no_color) && !(term && std::strcmp(term, "dumb") == 0);
}

terminal_view_t::terminal_view_t(bool live, unsigned lowest_note, std::size_t keys, const kg_colour::palette_t& palette,
                                 std::vector<kg_colour::legend_entry_t> legend)
    : live_(live), lowest_(lowest_note), palette_(palette), legend_(std::move(legend)), matrix_(keys, 0)
{
    terminal_ = draws_keyboard();
    const char* colorterm = std::getenv("COLORTERM");
    truecolor_ = colorterm && (std::strstr(colorterm, "truecolor") || std::strstr(colorterm, "24bit"));
    if (terminal_) {
        // Set before the code is written: a signal in between merely shows a cursor that is still
        // visible, while the other order could leave it hidden.
        g_cursor_hidden.store(true);
        std::fputs(hide_cursor_text, stdout); // while drawing
        std::fflush(stdout);
    }
}

terminal_view_t::~terminal_view_t()
{
    // Joined first, so that no drawing still runs while show_cursor writes and changes terminal_.
    stop_thread();
    show_cursor();
}

threaded_sink_t::clock_t::time_point terminal_view_t::work(const update_t& update, clock_t::time_point now)
{
    if (update.frame)
        matrix_ = update.frame->matrix;
    if (terminal_) {
        // A frame that comes too early is kept in matrix_ but not drawn: after a drawing at 0 ms,
        // a call at 10 ms returns 33 ms, when the matrix that is newest by then is drawn.
        if (now - last_ >= redraw_period) {
            draw_terminal(update.status);
            last_ = now;
        }
        return last_ + redraw_period;
    }
    // With last_ at 10.0 s, a call at 11.2 s prints and moves last_ to 11.0 s, so the next line is
    // due at 12.0 s; a call at 15.0 s moves it to 15.0 s.
    if (now >= last_ + line_period) {
        print_line(update.status);
        // Whole seconds apart, without drifting by the wake-up's lateness; no burst after a stall.
        last_ = now - last_ < 2 * line_period ? last_ + line_period : now;
    }
    return last_ + line_period;
}

void terminal_view_t::end_work(const update_t& update, const run_end_t& end)
{
    if (update.frame)
        matrix_ = update.frame->matrix;
    if (terminal_)
        draw_terminal(end.status);
    else
        print_line(end.status);
    show_cursor();
}

void terminal_view_t::draw_terminal(const run_status_t& status)
{
    const std::size_t columns = terminal_columns();
    std::string text;
    if (drawn_columns_ == 0 && !legend_.empty()) // once, above the keyboard
        text = render_legend(legend_, palette_, truecolor_ ? colour_mode_t::truecolor : colour_mode_t::xterm256,
                             columns);
    if (drawn_columns_ != 0) {
        text = "\x1b[3F"; // back to the first of the three lines
        if (columns != drawn_columns_)
            text += "\x1b[J"; // a resized terminal may have reflowed them: clear to the end
    }
    const auto mode = truecolor_ ? colour_mode_t::truecolor : colour_mode_t::xterm256;
    // The live status is cut to the width because a wrapped line would take another row, and the
    // next move up by three would stop too low. The erase code removes what a longer status left
    // behind.
    if (live_)
        text += render_key_rows(matrix_, lowest_, mode, columns, palette_) + live_status(status).substr(0, columns) +
                "\x1b[K\n";
    else
        text += render_keyboard(matrix_, lowest_, status.elapsed_us, status.total_us, mode, columns, palette_,
                                transport_text(status.paused, status.tempo_percent));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    drawn_columns_ = columns;
}

void terminal_view_t::print_line(const run_status_t& status)
{
    if (!legend_printed_) {
        legend_printed_ = true;
        if (!legend_.empty())
            std::printf("%s\n", legend_text(legend_).c_str());
    }
    const std::string line = live_ ? live_status(status) + "  " + lit_keys_text(matrix_, lowest_)
                                   : render_summary_line(matrix_, lowest_, status.elapsed_us, status.total_us,
                                                         transport_text(status.paused, status.tempo_percent));
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void terminal_view_t::show_cursor()
{
    if (terminal_) {
        std::fputs(show_cursor_text, stdout);
        std::fflush(stdout);
        // Cleared after the flush, so that a signal arriving earlier still shows the cursor.
        g_cursor_hidden.store(false);
        terminal_ = false;
    }
}

} // namespace kg_frames

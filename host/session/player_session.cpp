/*
 * Runs one playing session from start to figures, drawing the keys on the terminal while it lasts.
 * run_session starts the player, then polls it from the calling thread: each round takes the new
 * frames, passes them to the view and, if the player keeps them, moves them into the result.
 * Ctrl-C reaches the loop through an atomic counter that the signal handler raises, and the loop
 * turns it into one stop_early. The view must be closed before anything else is printed, and
 * finish comes last because it tears the player's graph down.
 */
#include "host/session/player_session.h"

#include "host/frames/keyboard_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

namespace kghost {
namespace {

// Stop requests from SIGINT and SIGTERM, which any thread of the process may take.
std::atomic<int> g_stop_requests{0};
// Whether the view has hidden the cursor, for a second Ctrl-C that gives up at once.
std::atomic<bool> g_cursor_hidden{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may touch only lock-free atomics");

const char show_cursor[] = "\x1b[?25h";
const char hide_cursor[] = "\x1b[?25l";

// The first signal asks to stop; a second one ends the process by that signal at once, after
// showing the cursor again. Async-signal-safe.
void on_stop_signal(int sig)
{
    // fetch_add returns the count before the call: 0 for the first signal, which is left to the
    // polling loop, and 1 for the second, which goes on to end the process. SIGINT and SIGTERM
    // share the counter, so one of each also counts as two.
    if (g_stop_requests.fetch_add(1) == 0)
        return;
    if (g_cursor_hidden.load()) {
        const ssize_t ignored = ::write(STDOUT_FILENO, show_cursor, sizeof show_cursor - 1);
        (void)ignored;
    }
    std::signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so the raised one stays pending and takes
    // the default action once the handler returns.
    std::raise(sig);
}

// Installs on_stop_signal for SIGINT and SIGTERM while it lives.
class stop_signals_t {
public:
    stop_signals_t()
    {
        // Clears requests left from an earlier session, which would otherwise stop this one at
        // once.
        g_stop_requests.store(0);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~stop_signals_t()
    {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    stop_signals_t(const stop_signals_t&) = delete;
    stop_signals_t& operator=(const stop_signals_t&) = delete;

    static bool requested() noexcept { return g_stop_requests.load() != 0; }

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// The width of the terminal on standard output; 80 when it cannot be told.
std::size_t terminal_columns()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0)
        return size.ws_col;
    return 80;
}

std::string live_status(const view_status_t& status)
{
    return kg_frames::format_play_time(status.elapsed_us) + "  " + std::to_string(status.messages) + " MIDI messages";
}

} // namespace

live_view_t::live_view_t(bool quiet, bool live, unsigned lowest_note, std::size_t keys)
    : live_(live), lowest_(lowest_note), matrix_(keys, 0)
{
    // At most one of terminal_ and lines_ is set: redrawing in place on a terminal, plain lines
    // into a pipe or file, neither when quiet.
    terminal_ = !quiet && ::isatty(STDOUT_FILENO);
    lines_ = !quiet && !terminal_;
    const char* colorterm = std::getenv("COLORTERM");
    truecolor_ = colorterm && (std::strstr(colorterm, "truecolor") || std::strstr(colorterm, "24bit"));
    if (terminal_) {
        // Set before the cursor is hidden, so that a signal arriving between the two steps still
        // shows it again.
        g_cursor_hidden.store(true);
        std::fputs(hide_cursor, stdout); // while drawing
        std::fflush(stdout);
    }
}

live_view_t::~live_view_t() { close(); }

void live_view_t::show(const std::vector<kg_frames::led_frame_t>& frames, const view_status_t& status, bool force)
{
    // An empty batch leaves the last matrix in place, so the time moves on while the keys stay as
    // they were.
    if (!frames.empty())
        matrix_ = frames.back().matrix;
    const auto now = std::chrono::steady_clock::now();
    if (terminal_ && (force || now - last_ >= std::chrono::milliseconds(33))) {
        draw_terminal(status);
        // Example: with last_ at 10.0 s and a poll at 11.004 s, last_ becomes 11.0 and the next
        // line is due at 12.0. A poll at 13.5 s is over the two-second limit, so last_ becomes
        // 13.5 and the missed lines are skipped.
        last_ = now;
    } else if (lines_ && (force || now >= last_ + std::chrono::seconds(1))) {
        print_line(status);
        // Whole seconds apart, without drifting by the poll's lateness; no burst after a stall.
        last_ = now - last_ < std::chrono::seconds(2) ? last_ + std::chrono::seconds(1) : now;
    }
}

void live_view_t::draw_terminal(const view_status_t& status)
{
    const std::size_t columns = terminal_columns();
    std::string text;
    // Zero means nothing has been drawn yet, so there is nothing to move back over;
    // terminal_columns never returns 0.
    if (drawn_columns_ != 0) {
        text = "\x1b[3F"; // back to the first of the three lines
        if (columns != drawn_columns_)
            text += "\x1b[J"; // a resized terminal may have reflowed them: clear to the end
    }
    const auto mode = truecolor_ ? kg_frames::colour_mode_t::truecolor : kg_frames::colour_mode_t::xterm256;
    // Each drawing must take up exactly three lines, or the next move back lands on the wrong one.
    // The status is therefore cut to the width so that it can't wrap, and the rest of its line is
    // erased in case the previous text was longer.
    if (live_)
        text += kg_frames::render_key_rows(matrix_, lowest_, mode, columns) + live_status(status).substr(0, columns) +
                "\x1b[K\n";
    else
        text += kg_frames::render_keyboard(matrix_, lowest_, status.elapsed_us, status.total_us, mode, columns);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    drawn_columns_ = columns;
}

void live_view_t::print_line(const view_status_t& status)
{
    const std::string line = live_ ? live_status(status) + "  " + kg_frames::lit_keys_text(matrix_, lowest_)
                                   : kg_frames::render_summary_line(matrix_, lowest_, status.elapsed_us, status.total_us);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// May be called repeatedly: terminal_ is cleared the first time, so the destructor's call after
// run_session's does nothing.
void live_view_t::close()
{
    if (terminal_) {
        std::fputs(show_cursor, stdout);
        std::fflush(stdout);
        g_cursor_hidden.store(false);
        terminal_ = false;
    }
}

session_result_t run_session(khost_play::player_t& player, live_view_t& view, const khost_play::midi_inbox_t* inbox,
                             const std::function<void()>& stop_input)
{
    const auto wall_start = std::chrono::steady_clock::now();
    const stop_signals_t signals;
    session_result_t result;
    std::vector<kg_frames::led_frame_t> batch;
    auto status = [&] {
        return view_status_t{player.elapsed_us(), player.total_us(), inbox ? inbox->received() : 0};
    };
    // The view reads the batch before its frames are moved out. The clear is needed because
    // take_frames appends: without it, old frames would be shown and kept again.
    auto take = [&](bool force) {
        player.take_frames(batch);
        view.show(batch, status(), force);
        if (player.keeps_frames())
            result.frames.insert(result.frames.end(), std::make_move_iterator(batch.begin()),
                                 std::make_move_iterator(batch.end()));
        batch.clear();
    };

    // As fast as possible, start returns only after the whole piece, so the loop is normally
    // skipped and the final take collects the frames.
    player.start();
    while (!player.finished()) {
        // The interrupted flag lets the stop go through once, though the request stays set; the
        // loop then keeps polling until the player reports its end.
        if (stop_signals_t::requested() && !result.interrupted) {
            result.interrupted = true;
            if (stop_input)
                stop_input();
            player.stop_early();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        take(false);
    }
    // Fetches what arrived after the last poll, and forces a drawing so that the final state shows
    // whatever the rate limit says.
    take(true);
    view.close();
    result.start_host_time = player.start_host_time();
    result.end_host_time = player.end_host_time();
    result.stats = player.finish();
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return result;
}

void print_summary(const session_result_t& result)
{
    const khost_play::player_stats_t& stats = result.stats;
    std::printf("MIDI messages delivered: %llu\n", static_cast<unsigned long long>(stats.messages_delivered));
    std::printf("blobs received: %llu\n", static_cast<unsigned long long>(stats.blobs));
    std::printf("notes still sounding: %llu\n", static_cast<unsigned long long>(stats.notes_sounding));
    std::printf("log lines: %llu\n", static_cast<unsigned long long>(stats.log_lines));
    std::printf("log lines dropped: %llu\n", static_cast<unsigned long long>(stats.log_lines_dropped));
    if (stats.frames_dropped)
        std::printf("LED frames lost: %llu\n", static_cast<unsigned long long>(stats.frames_dropped));
    std::printf("wall time: %.3f s\n", result.wall_seconds);
}

} // namespace kghost

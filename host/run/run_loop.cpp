#include "host/session/player_session.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace kg_session {
namespace {

// Stop requests from SIGINT and SIGTERM, which any thread of the process may take, and what to
// run before a second one ends the process.
std::atomic<int> g_stop_requests{0};
std::atomic<void (*)() noexcept> g_give_up{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void (*)() noexcept>::is_always_lock_free,
              "the signal handler may touch only lock-free atomics");

// The first signal asks to stop; a second one ends the process by that signal at once, after
// the give-up function. Async-signal-safe.
void on_stop_signal(int sig)
{
    if (g_stop_requests.fetch_add(1) == 0)
        return;
    if (void (*give_up)() noexcept = g_give_up.load())
        give_up();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Installs on_stop_signal for SIGINT and SIGTERM while it lives.
class stop_signals_t {
public:
    explicit stop_signals_t(void (*give_up)() noexcept)
    {
        g_stop_requests.store(0);
        g_give_up.store(give_up);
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
        g_give_up.store(nullptr);
    }
    stop_signals_t(const stop_signals_t&) = delete;
    stop_signals_t& operator=(const stop_signals_t&) = delete;

    static bool requested() noexcept { return g_stop_requests.load() != 0; }

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

} // namespace

bool sinks_want_every_frame(std::span<kg_frames::frame_sink_t* const> sinks)
{
    for (const kg_frames::frame_sink_t* sink : sinks)
        if (sink->wants_every_frame())
            return true;
    return false;
}

session_result_t run_session(player_t& player, std::span<kg_frames::frame_sink_t* const> sinks,
                             const midi_inbox_t* inbox, const std::function<void()>& stop_input,
                             void (*give_up)() noexcept)
{
    const auto wall_start = std::chrono::steady_clock::now();
    const stop_signals_t signals(give_up);
    session_result_t result;
    std::vector<kg_frames::led_frame_t> batch;
    auto status = [&] {
        return kg_frames::run_status_t{player.elapsed_us(), player.total_us(), inbox ? inbox->received() : 0};
    };
    auto take = [&] {
        player.take_recording(result.recording);
        player.take_frames(batch);
        const kg_frames::run_status_t now = status();
        for (kg_frames::frame_sink_t* sink : sinks) {
            if (sink->wants_every_frame()) {
                for (const kg_frames::led_frame_t& frame : batch)
                    sink->frame(frame);
            } else if (!batch.empty()) {
                sink->frame(batch.back());
            }
            sink->poll(now);
        }
        batch.clear();
    };

    for (kg_frames::frame_sink_t* sink : sinks)
        sink->start();
    player.start();
    while (!player.finished()) {
        if (stop_signals_t::requested() && !result.interrupted) {
            result.interrupted = true;
            if (stop_input)
                stop_input();
            player.stop_early();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        take();
    }
    take();
    const kg_frames::run_end_t end{player.start_host_time(), player.end_host_time(), result.interrupted, status()};
    result.start_host_time = end.start_host_time;
    result.end_host_time = end.end_host_time;
    for (kg_frames::frame_sink_t* sink : sinks) {
        sink->finish(end);
        result.outcomes.push_back(sink->outcome());
    }
    result.stats = player.finish();
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return result;
}

void print_summary(const session_result_t& result)
{
    const player_stats_t& stats = result.stats;
    std::printf("MIDI messages delivered: %llu\n", static_cast<unsigned long long>(stats.messages_delivered));
    std::printf("blobs received: %llu\n", static_cast<unsigned long long>(stats.blobs));
    std::printf("notes still sounding: %llu\n", static_cast<unsigned long long>(stats.notes_sounding));
    std::printf("log lines: %llu\n", static_cast<unsigned long long>(stats.log_lines));
    std::printf("log lines dropped: %llu\n", static_cast<unsigned long long>(stats.log_lines_dropped));
    if (stats.frames_dropped)
        std::printf("LED frames lost: %llu\n", static_cast<unsigned long long>(stats.frames_dropped));
    for (const kg_frames::sink_outcome_t& outcome : result.outcomes)
        if (!outcome.summary.empty())
            std::printf("%s\n", outcome.summary.c_str());
    std::printf("wall time: %.3f s\n", result.wall_seconds);
}

int report_outcomes(const char* subcommand, const session_result_t& result)
{
    int status = 0;
    for (const kg_frames::sink_outcome_t& outcome : result.outcomes) {
        if (outcome.failure.empty())
            continue;
        std::fprintf(stderr, "keyglow-host %s: %s\n", subcommand, outcome.failure.c_str());
        status = std::max(status, outcome.status);
    }
    return status;
}

} // namespace kg_session

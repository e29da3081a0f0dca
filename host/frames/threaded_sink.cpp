/*
 * Runs a derived sink's work on its own thread and hands it frames and statuses through slots that
 * keep the newest value. Each waiting loop takes a signal's ticket, checks its flags and then
 * waits on that ticket, so a notification between the check and the wait is not lost; for the same
 * reason flags are set before notify. The thread leaves its loop through stopping_, or through
 * ending_ after end_work, and sets ended_ either way.
 */
#include "host/frames/threaded_sink.h"

namespace kg_frames {

threaded_sink_t::threaded_sink_t() = default;

threaded_sink_t::~threaded_sink_t() { stop_thread(); }

void threaded_sink_t::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { thread_main(); });
}

void threaded_sink_t::frame(const led_frame_t& frame)
{
    led_frame_t& back = frames_.back();
    back.time_us = frame.time_us;
    back.matrix.assign(frame.matrix.begin(), frame.matrix.end());
    frames_.publish();
    changed_.notify();
}

void threaded_sink_t::poll(const run_status_t& status)
{
    statuses_.back() = status;
    statuses_.publish();
}

void threaded_sink_t::wake()
{
    woken_.store(true, std::memory_order_release);
    changed_.notify();
}

void threaded_sink_t::finish(const run_end_t& end)
{
    poll(end.status);
    // end_ is a plain member: the release store of ending_ after it makes it visible to the
    // thread, which reads it after an acquire load.
    end_ = end;
    ending_.store(true, std::memory_order_release);
    changed_.notify();
}

bool threaded_sink_t::wait_finished(clock_t::time_point deadline)
{
    if (!thread_.joinable())
        return true;
    deadline = ends_by(deadline);
    bool in_time = true;
    while (!ended_.load(std::memory_order_acquire)) {
        const std::uint32_t ticket = ended_signal_.ticket();
        if (ended_.load(std::memory_order_acquire))
            break;
        // ended_ is read again after a timeout, so that a thread ending right at the deadline
        // still counts as in time.
        if (!ended_signal_.wait_until(ticket, deadline) && !ended_.load(std::memory_order_acquire)) {
            in_time = false;
            abandoned_.store(true, std::memory_order_release);
            changed_.notify();
            cancel_work();
            break;
        }
    }
    thread_.join();
    return in_time;
}

bool threaded_sink_t::sleep_until(clock_t::time_point time) noexcept
{
    for (;;) {
        const std::uint32_t ticket = changed_.ticket();
        if (abandoned())
            return false;
        if (clock_t::now() >= time)
            return true;
        // Frames notify changed_ too, so a wake-up proves nothing by itself and the loop checks
        // the flag and the time again.
        changed_.wait_until(ticket, time);
    }
}

void threaded_sink_t::stop_thread() noexcept
{
    stopping_.store(true, std::memory_order_release);
    changed_.notify();
    if (thread_.joinable())
        thread_.join();
}

void threaded_sink_t::thread_main() noexcept
{
    clock_t::time_point due = clock_t::now(); // the first work, at the start
    run_status_t status;
    for (;;) {
        // The ticket first: whatever is handed over after it wakes the wait below.
        const std::uint32_t ticket = changed_.ticket();
        if (stopping_.load(std::memory_order_acquire))
            break;
        const bool taken = frames_.take();
        if (statuses_.take())
            status = statuses_.front();
        // Read and cleared in one step; several wake calls before this lead to one call of work.
        const bool woken = woken_.exchange(false, std::memory_order_acq_rel);
        const update_t update{taken ? &frames_.front() : nullptr, status};
        if (ending_.load(std::memory_order_acquire)) {
            end_work(update, end_);
            break;
        }
        const clock_t::time_point now = clock_t::now();
        if (taken || woken || now >= due) {
            due = work(update, now);
            continue;
        }
        changed_.wait_until(ticket, due);
    }
    ended_.store(true, std::memory_order_release);
    ended_signal_.notify();
}

} // namespace kg_frames

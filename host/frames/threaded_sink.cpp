/*
 * Passes the newest frame, status and requests from the calling threads to one worker through
 * members guarded by a mutex. Each caller sets its flag under the lock and then notifies, except
 * poll, whose status waits for the next wake-up. The worker takes what is there and unlocks before
 * it runs work or end_work.
 */
#include "host/frames/threaded_sink.h"

#include <utility>

namespace kg_frames {

threaded_sink_t::~threaded_sink_t() { stop_thread(); }

void threaded_sink_t::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { thread_main(); });
}

void threaded_sink_t::frame(const led_frame_t& frame)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.time_us = frame.time_us;
        pending_.matrix.assign(frame.matrix.begin(), frame.matrix.end());
        fresh_ = true;
    }
    changed_.notify_one();
}

void threaded_sink_t::poll(const run_status_t& status)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

void threaded_sink_t::wake()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_one();
}

void threaded_sink_t::finish(const run_end_t& end)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        end_ = end;
        status_ = end.status;
        ending_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void threaded_sink_t::stop_thread() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the change cannot slip between the worker's check and its
        // wait and be missed.
        stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void threaded_sink_t::thread_main() noexcept
{
    clock_t::time_point due = clock_t::now(); // the first work, at the start
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto ready = [this] { return fresh_ || woken_ || ending_ || stopping_; };
        // The maximum time stands for no deadline, hence the wait without one.
        if (due == clock_t::time_point::max())
            changed_.wait(lock, ready);
        else
            changed_.wait_until(lock, due, ready);
        // Stopping is tested before ending, so it wins when both are set, and an untaken frame is
        // dropped.
        if (stopping_)
            return;
        const bool taken = std::exchange(fresh_, false);
        const bool woken = std::exchange(woken_, false);
        // Swapping exchanges the buffers without copying the matrix. Only this thread touches
        // taken_, so it can be read after unlocking.
        if (taken)
            std::swap(pending_, taken_);
        const update_t update{taken ? &taken_ : nullptr, status_};
        if (ending_) {
            const run_end_t end = end_;
            lock.unlock();
            end_work(update, end);
            return;
        }
        lock.unlock();
        const clock_t::time_point now = clock_t::now();
        if (taken || woken || now >= due)
            due = work(update, now);
        // Flags set while work ran are seen by the next wait's check, so no request is lost.
        lock.lock();
    }
}

} // namespace kg_frames

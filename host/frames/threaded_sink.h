// A frame sink that does its work on a thread of its own, fed the newest frame.
//
// kg_frames::threaded_sink_t is the base of the sinks whose work can block: a serial port, a
// network, a slow terminal. The consumer thread's calls (frame, poll, wake) only copy into a
// latest-value slot under a mutex that the sink's thread holds no longer than to swap the slot
// with its own buffer, never while it works; so however slow the device, the consumer thread
// never waits for it, the frames in between are overwritten, and what the sink's thread takes
// is always the newest frame. finish hands the run's end over and joins the thread, which ends
// with end_work on the final frame: a slow device delays only itself and never loses the final
// state.
//
// Derived classes implement work and end_work, both run on the sink's thread, and call
// stop_thread first in their destructor (the thread calls their members).
#pragma once

#include "host/frames/frame_sink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kg_frames {

// Contract: start starts the thread once; finish ends it once, after start. Without finish,
// stop_thread (from the derived destructor) ends it without end_work.
// Thread: frame, poll, start and finish are [consumer thread]; wake is [any thread]; work and
// end_work are [the sink's thread].
class threaded_sink_t : public frame_sink_t {
public:
    using clock_t = std::chrono::steady_clock;

    ~threaded_sink_t() override;

    void start() final;
    // Effects: makes frame the newest, and wakes the sink's thread. Allocates only while the
    // slot has less room than the frame's matrix.
    void frame(const led_frame_t& frame) final;
    // Effects: makes status the newest progress; does not wake the sink's thread.
    void poll(const run_status_t& status) final;
    // Effects: hands end over and waits until the sink's thread has run end_work and ended.
    void finish(const run_end_t& end) final;

    // Effects: has work called soon with no new frame (after a change of what the sink shows,
    // such as a brightness set from another thread). [any thread]
    void wake();

protected:
    threaded_sink_t() = default;

    // What the sink's thread takes from the slot.
    struct update_t {
        const led_frame_t* frame = nullptr; // the newest frame when one came since last time
        run_status_t status;                // the newest progress
    };

    // Effects: the sink's work once when its thread starts, then when a frame came, when wake
    // was called, or at the time that the previous call returned; update.frame is valid during
    // the call. Returns: when to be called again if no frame comes before
    // (clock_t::time_point::max(): not before one comes). Must not throw. [the sink's thread]
    virtual clock_t::time_point work(const update_t& update, clock_t::time_point now) = 0;

    // Effects: the sink's last work, for the run's end: update.frame is the final frame when it
    // was not taken yet. Must not throw. [the sink's thread]
    virtual void end_work(const update_t& update, const run_end_t& end) = 0;

    // Effects: when the thread runs, stops and joins it without end_work. Idempotent.
    // [consumer thread]
    void stop_thread() noexcept;

private:
    void thread_main() noexcept;

    std::mutex mutex_;
    std::condition_variable changed_;
    led_frame_t pending_;     // the newest frame, while fresh_; guarded by mutex_
    bool fresh_ = false;      // pending_ holds a frame the sink's thread has not taken
    bool woken_ = false;      // wake was called since the sink's thread last looked
    run_status_t status_;     // guarded by mutex_
    run_end_t end_;           // guarded by mutex_, valid while ending_
    bool ending_ = false;     // finish asked for end_work
    bool stopping_ = false;   // stop_thread asked to end without it
    led_frame_t taken_;       // the sink's thread's buffer, swapped with pending_
    std::thread thread_;
};

} // namespace kg_frames

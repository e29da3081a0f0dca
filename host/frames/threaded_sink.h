// A frame sink that does its work on a thread of its own, fed the newest frame.
//
// kg_frames::threaded_sink_t is the base of the sinks whose work can block: a serial port, a
// network, a slow terminal. The [consumer thread]'s calls (frame, poll) only copy into
// latest-value slots (kg_handover::latest_slot_t) and wake the [sink thread]
// (kg_handover::wake_signal_t); they never wait for it, and however slow the device, what the
// [sink thread] takes is always the newest frame: the frames in between are overwritten.
// finish hands the run's end over and returns; the [sink thread] then ends with end_work on the
// final frame, and wait_finished waits for it, until a deadline that the run gives every sink
// alike, so that all of a run's sinks end together, a slow device delaying only itself. A sink
// that has not ended by the deadline is given up (abandoned): it waits no more, neither in its
// own sleeps (sleep_until) nor for its device (cancel_work: a device's blocking write returns),
// so end_work does at once what it still can, and the thread is joined.
//
// Derived classes implement work and end_work, both run on the [sink thread], and call
// stop_thread first in their destructor (the thread calls their members).
#pragma once

#include "host/frames/frame_sink.h"
#include "host/handover/latest_slot.h"
#include "host/handover/wake_signal.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kg_frames {

// Contract: start starts the thread once; finish hands the end over once, after start, and
// wait_finished then ends the thread. Without them, stop_thread (from the derived destructor)
// ends it without end_work.
// Thread: frame, poll, start, finish and wait_finished are [consumer thread]; wake is [any
// thread]; work and end_work are [sink thread]. frame and poll are wait-free apart from a
// wake-up call, and allocate only while a slot has less room than the frame's matrix.
class threaded_sink_t : public frame_sink_t {
public:
    using clock_t = std::chrono::steady_clock;

    ~threaded_sink_t() override;

    void start() final;
    // Effects: makes frame the newest, and wakes the [sink thread].
    void frame(const led_frame_t& frame) final;
    // Effects: makes status the newest progress; does not wake the [sink thread].
    void poll(const run_status_t& status) final;
    // Effects: hands end over to the [sink thread], which runs end_work and ends.
    void finish(const run_end_t& end) final;
    // Effects: waits until the [sink thread] has ended, or until deadline (later for a sink
    // that still warms up: ends_by), when the sink is given up (see the file's comment) and the
    // thread joined once its work returns.
    // Returns: whether it ended by the deadline.
    bool wait_finished(clock_t::time_point deadline) final;

    // Effects: has work called soon with no new frame (after a change of what the sink shows,
    // such as a brightness set from another thread). [any thread]
    void wake();

protected:
    threaded_sink_t();

    // What the [sink thread] takes from the slots.
    struct update_t {
        const led_frame_t* frame = nullptr; // the newest frame when one came since last time
        run_status_t status;                // the newest progress
    };

    // Effects: the sink's work once when its thread starts, then when a frame came, when wake
    // was called, or at the time that the previous call returned; update.frame is valid during
    // the call. Returns: when to be called again if no frame comes before
    // (clock_t::time_point::max(): not before one comes). Must not throw. [sink thread]
    virtual clock_t::time_point work(const update_t& update, clock_t::time_point now) = 0;

    // Effects: the sink's last work, for the run's end: update.frame is the final frame when it
    // was not taken yet. Waits only through sleep_until and cancellable calls, so that it ends
    // at once once given up. Must not throw. [sink thread]
    virtual void end_work(const update_t& update, const run_end_t& end) = 0;

    // Returns: the deadline the sink ends by, given the run's: later for a sink whose device
    // still warms up. Default: deadline. [consumer thread]
    virtual clock_t::time_point ends_by(clock_t::time_point deadline) const noexcept { return deadline; }

    // Effects: the sink is given up: makes the [sink thread]'s blocking calls return at once (a
    // device's write), now and later. Default: nothing. [consumer thread], while the sink's
    // thread works.
    virtual void cancel_work() noexcept {}

    // Returns: whether the sink was abandoned at the run's end. [any thread]
    bool abandoned() const noexcept { return abandoned_.load(std::memory_order_acquire); }

    // Effects: sleeps until time, or until the sink is abandoned. Returns: false when it was.
    // [sink thread]
    bool sleep_until(clock_t::time_point time) noexcept;

    // Effects: when the thread runs, stops and joins it without end_work. Idempotent.
    // [consumer thread]
    void stop_thread() noexcept;

private:
    void thread_main() noexcept;

    // The consumer thread's to fill, the [sink thread]'s to take.
    kg_handover::latest_slot_t<led_frame_t> frames_;
    kg_handover::latest_slot_t<run_status_t> statuses_;
    std::atomic<bool> woken_{false};     // wake was called since the [sink thread] last looked
    run_end_t end_;                      // written before ending_ is set
    std::atomic<bool> ending_{false};    // finish asked for end_work
    std::atomic<bool> stopping_{false};  // stop_thread asked to end without it
    std::atomic<bool> abandoned_{false}; // the deadline passed before the end
    kg_handover::wake_signal_t changed_; // any of the above; and abandoned_ for sleep_until
    std::atomic<bool> ended_{false};     // the [sink thread] is done
    kg_handover::wake_signal_t ended_signal_;
    std::thread thread_;
};

} // namespace kg_frames

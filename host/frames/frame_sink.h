// Frame sinks: everything that consumes the LED frames of a run.
//
// A run of `keyglow-host play` or `live` hands the agent's LED frames (time, matrix) from the
// fast thread to the consumer side, and there to its frame sinks: the terminal view, the CSV
// and SVG files, the LED outputs. The session knows them only through kg_frames::frame_sink_t;
// a new output is a new sink. The session calls every sink on one thread, the consumer thread,
// never the fast thread:
//
//   start                 once, before the first frame;
//   frame                 for the frames in time order: every one to a sink that
//                         wants_every_frame (the hand-over then keeps them all, counting those
//                         it could not keep), the newest since the last call to the others;
//   poll                  about every 10 ms, with the run's progress;
//   finish                once, at the end (the piece's end, the input's stop, Ctrl-C): the
//                         sink shows or writes its final state and ends its work, or a sink
//                         with a thread hands the end over to it; then
//   wait_finished         once, with one deadline for every sink of the run: a sink with a
//                         thread waits for it to end, and gives up what is left at the deadline
//                         (so that the sinks end together, and a stalled device delays the end
//                         by no more than the deadline); then
//   outcome               what the run's summary and exit status say about the sink.
//
// Thread: the consumer thread for every call. A sink's calls must not wait for a device: a sink
// whose work can block (a serial port, a network, a slow terminal) does it on a thread of its
// own and takes the newest frame when it is ready (threaded_sink.h), so a slow device delays
// only itself; the files that want every frame write on the consumer thread, which the
// hand-over's ring then buffers for.
#pragma once

#include "host/frames/led_frame.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kg_frames {

// The run's progress, for the views.
struct run_status_t {
    std::uint64_t elapsed_us = 0; // the play position: the piece's time, or the time since the start
    std::uint64_t total_us = 0;   // a piece's length; 0 for live input
    std::uint64_t messages = 0;   // live input: MIDI messages received so far
    bool paused = false;          // the input's transport is paused
    unsigned tempo_percent = 0;   // the input's transport's tempo, in percent; 0: it has none
};

// The run's end, for finish.
struct run_end_t {
    std::uint64_t start_host_time = 0; // the input event's start, host microseconds
    std::uint64_t end_host_time = 0;   // and its end
    bool interrupted = false;          // stopped early by Ctrl-C
    run_status_t status;               // the last progress
    bool fast = false;                 // played as fast as possible (--fast): its host time is
                                       // not the wall clock's, and nothing waits at its end
};

// What a sink's run comes to, for the summary and the exit status.
struct sink_outcome_t {
    std::string summary; // one line for the run's summary; empty: none
    std::string failure; // a failure to report on standard error; empty: none
    int status = 0;      // the exit status the failure calls for (0 without a failure)
};

// Contract: see the file's comment for the order of the calls. Not copyable.
// Thread: every member is [consumer thread].
class frame_sink_t {
public:
    frame_sink_t() = default;
    virtual ~frame_sink_t() = default;
    frame_sink_t(const frame_sink_t&) = delete;
    frame_sink_t& operator=(const frame_sink_t&) = delete;

    // Returns: whether the sink takes every frame (a file of the run's frames); false: the
    // newest is enough (a view, an LED output). Constant for the sink's life.
    virtual bool wants_every_frame() const noexcept { return false; }

    // Effects: the run is about to begin; a sink with a thread starts it here.
    virtual void start() {}

    // Effects: takes a frame. Never waits for a device.
    virtual void frame(const led_frame_t& frame) = 0;

    // Effects: takes the run's progress. Never waits for a device.
    virtual void poll(const run_status_t&) {}

    // Effects: shows or writes the final state (the last frame given) and ends the sink's work;
    // a sink with a thread hands the end over to it. Called once.
    virtual void finish(const run_end_t& end) = 0;

    // Effects: waits until the sink's work has ended, at most until deadline, when it gives up
    // what is left. Called once, after finish. Returns: whether it ended by the deadline.
    virtual bool wait_finished(std::chrono::steady_clock::time_point deadline)
    {
        (void)deadline;
        return true;
    }

    // Returns: the outcome of the run for this sink. After finish.
    virtual sink_outcome_t outcome() const { return {}; }
};

} // namespace kg_frames

// The player: MIDI through the key-lighting agent, on the embedded host.
//
// kg_session::player_t builds the whole graph around one agent: the agent itself
// (keyglow_plg::keyglow_t) with its keys mapped to notes and its colours set; one input source
// offered to the agent's cookie, on which the input is one input event; a feeder clock sink,
// upstream of the agent's clock sink, that writes each message into the event's signal-1 queue
// on the fast thread just ahead of the clock (so a datum is never overwritten before it is
// delivered); and an output consumer that hands the LED blobs, with their host time, to the
// [consumer thread]: every one, to record them (keep_frames), or only the newest, to show it (the
// frames in between are then overwritten, and a run holds no more than one). The newest goes
// through a latest-frame slot (latest_frame.h); kept frames go from the fast thread through a
// frame ring in real time (frame_ring.h; a frame that finds it full is counted as dropped),
// and as fast as possible straight to the [consumer thread], which is then the fast thread
// (a frame that finds no memory is counted as dropped). The lighting set-up (kg_setup::setup_t)
// goes to the agent through its setters (setup_applier.h): the keyboard and the colours before
// the input starts, the direct notes and keys once the event has started, so that they show
// from its start, before any MIDI note. apply_setup takes a changed set-up to the agent while
// it plays (a web page's edits).
//
// The input is a piece, live input, or an input driven on the fast thread:
//  - a piece (midi_sequence.h), played in one of two ways: in real time, on a threaded host (a
//    real fast thread and a 1 ms clock; data timestamped in host microseconds, scaled by the
//    speed), or as fast as possible, on a manual host that the calling thread drives from one
//    message time to the next (host time is then the piece's own time, so frames are
//    deterministic);
//  - live input: the messages that the [MIDI input thread] puts into a midi_inbox_t (midi_inbox.h),
//    in real time, each stamped with the end of the tick in which the feeder takes it, until
//    stop_early;
//  - a fast input (fast_input_t: a practice session), which the feeder hands every tick and
//    which writes what the agent is to get and sets its direct notes itself, in real time or,
//    on the manual host, from one tick it asks for to the next, until it ends or stop_early.
// Either way every message goes to the agent through the note bookkeeping (note_release.h): All
// Notes Off and its kin end the notes of their channel as note offs, the sustain pedal holds keys
// lit when the set-up's sustain is set, and when the input ends (at the piece's end, or on
// stop_early) every note still sounding gets its note off, in the input event, before it ends.
//
// Thread: construct, run and read the player on one thread (the [consumer thread]). In real time,
// the agent's callbacks, the feeder and the consumer run on the host's fast thread.
#pragma once

#include "host/frames/led_frame.h"
#include "host/midi/demo_piece.h"
#include "host/midi/midi_sequence.h"
#include "host/session/midi_inbox.h"
#include "host/setup/setup.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace keyglow_plg {
class keyglow_t;
}

namespace kg_session {

// Something that takes every message of the input as the feeder writes it for the agent, with
// the host time it is stamped with (a MIDI output that plays the song). Contract: fed never
// blocks, locks or allocates; it runs on the [fast thread], in time order.
class message_tap_t {
public:
    virtual ~message_tap_t() = default;
    virtual void fed(std::uint64_t host_time, const std::uint8_t* bytes, std::size_t size) noexcept = 0;
};

// An input that decides on the fast thread what the agent gets (a practice session, which
// follows what a player plays): the feeder calls it on every tick with the tick's end, and it
// writes MIDI messages into the input event and calls the agent's setters (which run inline
// there) through the port it is given. Contract: started once, when the input event has
// started and the set-up's direct notes and keys are lit; then ticked; then ended once, when
// the event ends (its own end, or stop_early), before every note still sounding is released.
// Every member runs on the [fast thread] but length_us ([any thread]); none may block, lock
// or allocate once started has returned (started may, once).
class fast_input_t {
public:
    // What a fast input may do in the event, at the time of the call it is given to.
    class port_t {
    public:
        // Effects: writes a MIDI message (1 to 3 bytes) into the input event, through the note
        // bookkeeping; left out when the input queue has no room.
        virtual void write(const std::uint8_t* bytes, std::size_t size) noexcept = 0;
        // Returns: the agent, whose setters run inline on the fast thread.
        virtual keyglow_plg::keyglow_t& agent() noexcept = 0;

    protected:
        ~port_t() = default;
    };

    virtual ~fast_input_t() = default;
    virtual void started(std::uint64_t start, port_t& port) noexcept = 0;
    // Returns: false when the input has ended: the event then ends at to.
    virtual bool ticked(std::uint64_t to, port_t& port) noexcept = 0;
    virtual void ended(std::uint64_t time, port_t& port) noexcept = 0;
    // Returns: as fast as possible, the host time of the next tick the input needs, at or after
    // now (the time of the last tick), which must move it on; UINT64_MAX when it needs none
    // (the event then ends).
    virtual std::uint64_t next_tick(std::uint64_t now) noexcept = 0;
    // Returns: the play position and the length, in the piece's microseconds, for the views.
    virtual std::uint64_t position_us() const noexcept = 0;
    virtual std::uint64_t length_us() const noexcept = 0;
};

struct player_config_t {
    kg_setup::setup_t setup;  // the keyboard and the colours (the LED outputs are the sinks')
    message_tap_t* tap = nullptr; // takes every message fed, as it came (before the note
                                  // bookkeeping); nullptr: none. Outlives the player.
    double speed = 1.0;
    bool fast = false;
    bool keep_frames = false; // take_frames hands out every frame; false: only the newest
    bool record = false;      // live input: take_recording hands out every message fed
    std::FILE* log_file = nullptr; // the agent's log lines; nullptr: counted and discarded
};

// The most messages a live recording keeps (16 bytes each): hours of playing.
inline constexpr std::size_t max_recorded_messages = std::size_t(8) << 20;

struct player_stats_t {
    std::uint64_t messages_delivered = 0; // data the agent's wire took from the input queue
    std::uint64_t blobs = 0;              // LED blobs the consumer received
    std::uint64_t frames_dropped = 0;     // kept frames lost: the [consumer thread] fell behind
    std::uint64_t notes_sounding = 0;     // (note, channel) pairs left on by what was delivered: 0
                                          // once the input has ended, every note being released
    std::uint64_t log_lines = 0;          // the agent's log lines
    std::uint64_t log_lines_dropped = 0;  // lines the non-blocking logger had to drop
    std::uint64_t recorded_dropped = 0;   // live messages the recording lost (its hand-over full,
                                          // or max_recorded_messages reached)
};

class player_t {
public:
    // A piece; it must outlive the player.
    player_t(const player_config_t& config, const kg_midi::midi_sequence_t& piece);
    // Live input from inbox, which must outlive the player. Real time only: throws
    // std::invalid_argument when config.fast is set.
    player_t(const player_config_t& config, midi_inbox_t& inbox);
    // A fast input, which must outlive the player; config.record does not apply.
    player_t(const player_config_t& config, fast_input_t& input);
    ~player_t();

    player_t(const player_t&) = delete;
    player_t& operator=(const player_t&) = delete;

    // Effects: real time: starts the host and the input and returns. Fast: plays the whole
    // piece before it returns.
    void start();

    // Returns: whether the piece has been played to its end, or the input stopped.
    bool finished() const noexcept;

    // Effects: gives the agent what setup changes from the set-up it has (the configuration's
    // at first), through its setters (setup_applier.h), each of which waits for the fast
    // thread. Returns: false, doing nothing, before start() or after finish(). Throws
    // std::invalid_argument, changing nothing, for a set-up of another key count; the agent
    // does not hold the set-up's sustain, palette and LED settings, which change nothing here.
    // Thread: in real time [any thread] but the fast thread, one call at a time with the
    // player's own (a mutex serialises them); as fast as possible, only the [consumer thread].
    bool apply_setup(const kg_setup::setup_t& setup);

    // Effects: ends the input now (Ctrl-C, or the end of live input): live messages still in
    // the inbox are fed, every note still sounding is released, and the input event ends at
    // the current host time (or at the latest message already written ahead of it).
    void stop_early();

    // Effects: waits until a frame is handed over (or the input ends) after the previous call
    // returned, or until deadline: the consumer sleeps between frames and wakes for each.
    // [consumer thread]; blocks.
    void wait_for_frames(std::chrono::steady_clock::time_point deadline);

    // Effects: appends the frames received since the last call, oldest first; without
    // keep_frames, only the newest of them. [consumer thread]
    void take_frames(std::vector<kg_frames::led_frame_t>& out);

    // Effects: appends to out the live messages fed to the agent since the last call (with
    // config.record), each with its time from the input event's start, oldest first, while out
    // holds fewer than max_recorded_messages (the rest are counted as dropped). [the viewing
    // thread]
    void take_recording(std::vector<kg_midi::timed_midi_t>& out);

    // Returns: whether take_frames hands out every frame (config.keep_frames).
    bool keeps_frames() const noexcept;
    // Returns: whether the player plays as fast as possible (config.fast).
    bool fast() const noexcept;

    // Returns: the host times at which the input event started (known once started) and ended
    // (known once finished(): the piece's end, or the moment of stop_early).
    std::uint64_t start_host_time() const noexcept;
    std::uint64_t end_host_time() const noexcept;

    // Returns: the play position and the piece's length, in the piece's microseconds. Live:
    // the time since the start, and 0.
    std::uint64_t elapsed_us() const noexcept;
    std::uint64_t total_us() const noexcept;

    // Returns: the host's time now, in microseconds: the clock of the input's messages (0
    // before start). [any thread]
    std::uint64_t host_time() const noexcept;

    // Effects: tears the graph down (agent first, host last) and returns the figures.
    // Call once, after finished() or stop_early().
    player_stats_t finish();

private:
    struct graph_t;
    std::unique_ptr<graph_t> graph_;
    // Serialises apply_setup with start and finish, which build and tear down the agent.
    std::mutex apply_mutex_;
};

} // namespace kg_session

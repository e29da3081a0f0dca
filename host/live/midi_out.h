// The song audible: the messages a run feeds the agent, sent to a MIDI output port in time, so
// that an instrument plays what the lights show (`keyglow-host play --midi-out PORT`).
//
// kg_live::midi_out_t takes each message from the fast thread as the player's feeder writes it
// for the agent, stamped with the same host time, and sends it on a thread of its own, the
// [MIDI output thread], when the host clock reaches that time (the feeder writes a little
// ahead of the clock, so a message is there before it is due). The fast thread only copies the
// message into a ring allocated at construction (kg_handover::spsc_ring_t) and, when the [MIDI
// output thread] sleeps with nothing queued, wakes it (kg_handover::wake_signal_t): it never
// waits for the port. A channel list
// (parse_midi_channels, `--midi-out-channels 1,3-4`) limits what is sent to some channels.
// What was sent is remembered, and the run's end (the piece's end, a stop, Ctrl-C) sends,
// after whatever was queued, a note off for every note still sounding, the sustain pedal up
// where it is down, and All Notes Off on every channel used, so that nothing keeps sounding.
//
// It is one of the run's outputs: a frame sink (frame_sink.h) that takes no frame but starts
// and ends with the run, and says in the run's summary what it sent; and the player's message
// tap (player.h), which the feeder gives every message.
//
// Thread: construct, set_clock, start, finish and outcome on the [consumer thread]; push (fed)
// on the [fast thread]; the port's send on the [MIDI output thread].
#pragma once

#include "host/frames/frame_sink.h"
#include "host/handover/spsc_ring.h"
#include "host/handover/wake_signal.h"
#include "host/leds/midi_key_lights.h"
#include "host/session/player.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kg_live {

// Every MIDI channel: bit c - 1 is channel c.
inline constexpr std::uint16_t all_midi_channels = 0xFFFF;

// Returns: the channels of text, a list of channels 1 to 16 and ranges ("1,3-4,10"), as a mask
// (bit c - 1: channel c). Throws std::invalid_argument with a message that names label for an
// empty list, a channel out of range or a range that runs backwards. [any thread]
std::uint16_t parse_midi_channels(std::string_view text, std::string_view label);

// Contract: set_clock, start once, then pushes from one fast thread, then finish once after the
// last push (the player's input has ended), while the clock still reads. Without finish, the
// destructor ends the thread, sending nothing more. Thread: see the file's comment.
class midi_out_t final : public kg_frames::frame_sink_t, public kg_session::message_tap_t {
public:
    // Returns: the host time in microseconds, the clock of the pushes' times. [any thread]
    using host_clock_t = std::function<std::uint64_t()>;

    // The most messages queued ahead of the port: far more than the feeder writes ahead.
    static constexpr std::size_t default_capacity = 8192;

    // Effects: an output named name (the port, in messages) sending to port the messages of
    // channels (a mask, see parse_midi_channels). Allocates the ring of capacity messages.
    midi_out_t(std::string name, std::unique_ptr<kg_leds::midi_sender_t> port, std::uint16_t channels,
               std::size_t capacity = default_capacity);
    ~midi_out_t() override;

    // Effects: the [MIDI output thread] reads the host time from clock, until finish. Before start.
    void set_clock(host_clock_t clock) { clock_ = std::move(clock); }

    // Effects: starts the [MIDI output thread]. [consumer thread]
    void start() override;
    // Effects: nothing: the output takes messages, not frames.
    void frame(const kg_frames::led_frame_t&) override {}

    // Effects: queues the message of size bytes (1 to 3) to be sent at host time time; a
    // message of a channel not sent is left out, and one that finds the ring full is counted
    // and lost. Times must not go backwards from one push to the next. [fast thread]
    // Wait-free apart from one non-blocking futex wake; no allocation, no lock.
    void push(std::uint64_t time, const std::uint8_t* bytes, std::size_t size) noexcept;
    // Effects: push. [fast thread]
    void fed(std::uint64_t host_time, const std::uint8_t* bytes, std::size_t size) noexcept override
    {
        push(host_time, bytes, size);
    }

    // Effects: sends what is queued, each at its time, then ends every sound (see the file's
    // comment), and joins the [MIDI output thread]. Blocks until then: at most the time the feeder
    // writes ahead, and the sends. [consumer thread]
    void finish(const kg_frames::run_end_t& end = {}) override;

    // Returns: the summary line ("midi-out NAME: N messages sent") and, when messages were lost
    // or not taken by the port, a failure with exit status 1. After finish. [consumer thread]
    kg_frames::sink_outcome_t outcome() const override;

private:
    struct slot_t {
        std::uint64_t time = 0;
        std::uint8_t bytes[3] = {0, 0, 0};
        std::uint8_t size = 0;
    };

    void thread_main() noexcept;
    // Effects: sleeps until wake_ moves past ticket, or until host time due (no deadline for
    // due = 0). [MIDI output thread]
    void sleep(std::uint32_t ticket, std::uint64_t due) noexcept;
    // Effects: sends message, and remembers what it leaves sounding. [MIDI output thread]
    void send(const std::uint8_t* bytes, std::size_t size);
    // Effects: the note offs, pedals up and All Notes Off of the end. [MIDI output thread]
    void end_sounds();

    const std::string name_;
    const std::unique_ptr<kg_leds::midi_sender_t> port_;
    const std::uint16_t channels_;
    host_clock_t clock_;
    std::thread thread_;

    // The messages, from the fast thread to the [MIDI output thread], which sleeps on wake_:
    // until a message is due, or, with none queued (idle_ set), until a push, finish or the
    // destructor wakes it.
    kg_handover::spsc_ring_t<slot_t> ring_;
    kg_handover::wake_signal_t wake_;
    std::atomic<std::uint32_t> idle_{0};
    std::atomic<bool> ending_{false};   // finish: send what is queued, end the sounds, return
    std::atomic<bool> stopping_{false}; // the destructor: return at once
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

    // The [MIDI output thread]'s: what was sent and what it leaves sounding; read after the join.
    std::bitset<16 * 128> sounding_;
    std::uint16_t used_ = 0;  // channels a message was sent on
    std::uint16_t pedal_ = 0; // channels whose sustain pedal is down
    std::uint64_t sent_ = 0;
    std::uint64_t failed_ = 0;
    std::string first_error_;
};

} // namespace kg_live

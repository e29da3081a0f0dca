// A piece played under a transport that a person drives while it plays: pause and resume, a bar
// back or ahead, the bar at the moment looped, the tempo up or down, the end.
//
// kg_run::piece_transport_t is the player's fast input (player.h) for a piece played in real
// time with keys (`keyglow-host play` on a terminal). On every tick the fast thread takes the
// keys queued, moves the piece's position on by the tick's length times the speed and the tempo
// (not at all while paused), and writes every message whose time the position has passed into
// the agent's input and to the player's message tap (the run's --midi-out). A pause leaves
// everything as it is: the keys held at that moment stay lit (and sounding), and resume goes on
// from there. A move to another bar first ends every note and lifts the sustain pedal on every
// channel the piece has used (All Sound Off, then the pedal up: the note bookkeeping of
// note_release.h turns them into note offs, held notes too), so that no key of the old place
// stays lit, then takes up the piece at the start of that bar. The loop repeats the bar the
// position is in when it is turned on: at that bar's end the piece goes back to its start (the
// notes sounding released as for a move); a move while looping loops the bar moved to. q ends
// the piece there, as its own end does.
//
// Thread: command is the [consumer thread]'s (one producer); the fast input's members run on the
// [fast thread] (no lock, no allocation, no blocking call); position_us, length_us, paused and
// tempo_percent [any thread]. The piece and the bars must outlive the transport.
#pragma once

#include "host/handover/spsc_ring.h"
#include "host/midi/bar_map.h"
#include "host/midi/midi_sequence.h"
#include "host/run/piece_cursor.h"
#include "host/session/player.h"

#include <atomic>
#include <cstdint>

namespace kg_run {

// What a key asks of the transport.
enum class transport_key_t : std::uint8_t { pause, bar_back, bar_ahead, loop, faster, slower, quit };

// The tempo's bounds and step, in percent of the piece's own (times --speed).
inline constexpr unsigned min_transport_tempo = 25, max_transport_tempo = 200, transport_tempo_step = 5;

class piece_transport_t final : public kg_session::fast_input_t {
public:
    // speed: the run's --speed, which the tempo multiplies. tap: the player's message tap, or
    // nullptr.
    piece_transport_t(const kg_midi::midi_sequence_t& piece, const kg_midi::bar_map_t& bars, double speed,
                      kg_session::message_tap_t* tap);

    // Effects: queues key for the next tick. Returns: false, dropping it, when 64 wait already.
    // [consumer thread]; wait-free.
    bool command(transport_key_t key) noexcept
    {
        return keys_.try_push([key](transport_key_t& slot) { slot = key; });
    }

    // [fast thread]
    void started(std::uint64_t start, port_t& port) noexcept override;
    bool ticked(std::uint64_t to, port_t& port) noexcept override;
    void ended(std::uint64_t time, port_t& port) noexcept override;
    std::uint64_t next_tick(std::uint64_t now) noexcept override;
    // [any thread]
    std::uint64_t position_us() const noexcept override { return position_.load(std::memory_order_relaxed); }
    std::uint64_t length_us() const noexcept override { return piece_.duration_us; }
    // Returns: whether the piece is paused, and its tempo (percent of --speed), as the fast
    // thread last published them. [any thread]; wait-free.
    bool paused() const noexcept { return paused_shown_.load(std::memory_order_relaxed); }
    unsigned tempo_percent() const noexcept { return tempo_shown_.load(std::memory_order_relaxed); }

private:
    void apply(transport_key_t key, port_t& port) noexcept;
    void jump(std::uint64_t to_us, port_t& port) noexcept; // releases what sounds, then goes to to_us
    void write(const std::uint8_t* bytes, std::size_t size, port_t& port) noexcept;
    double rate() const noexcept { return speed_ * tempo_ / 100.0; } // piece microseconds a host one

    const kg_midi::midi_sequence_t& piece_;
    const kg_midi::bar_map_t& bars_;
    const double speed_;
    kg_session::message_tap_t* const tap_;
    kg_handover::spsc_ring_t<transport_key_t> keys_{64};
    std::atomic<std::uint64_t> position_{0}; // published by the fast thread
    std::atomic<bool> paused_shown_{false};   // published by the fast thread
    std::atomic<unsigned> tempo_shown_{100};  // published by the fast thread

    // The fast thread's.
    piece_cursor_t cursor_{piece_};
    unsigned tempo_ = 100;
    bool paused_ = false, quit_ = false;
    std::uint64_t loop_a_ = 0, loop_b_ = 0; // loop_b_ 0: no loop
    std::uint16_t channels_ = 0;  // the channels written to (bit c: channel c + 1)
};

} // namespace kg_run

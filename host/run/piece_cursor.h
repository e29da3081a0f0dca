// Where a piece is while it plays under a transport: its position, in the piece's own time, and
// the next of its messages to write.
//
// kg_run::piece_cursor_t is what a fast input that plays a piece at a rate of its own keeps
// (piece_transport.h for play's keys; serve's song input): each tick moves the position on by
// the tick's length times the rate (tick, advance), writes every message whose time the
// position has passed (play_due), and may set the position elsewhere (seek: the next message is
// then the first at or after it). What sounds at a jump, and how it is released, is the input's.
//
// Thread: the [fast thread] (constant time but seek's, which is logarithmic in the piece; no
// lock, no allocation, no blocking call). The piece must outlive the cursor and not change.
#pragma once

#include "host/midi/midi_sequence.h"

#include <cstddef>
#include <cstdint>

namespace kg_run {

class piece_cursor_t {
public:
    explicit piece_cursor_t(const kg_midi::midi_sequence_t& piece) noexcept : piece_(piece) {}

    // Effects: the host time of the first tick is start (the player's started).
    void start(std::uint64_t start) noexcept { now_ = start; }

    // Effects: the host time is to. Returns: the host microseconds since the tick before (0
    // when to is not after it).
    std::uint64_t tick(std::uint64_t to) noexcept
    {
        const std::uint64_t elapsed = to > now_ ? to - now_ : 0;
        now_ = to;
        return elapsed;
    }

    // Effects: the position moves on by piece_us, the piece's microseconds.
    void advance(double piece_us) noexcept { at_us_ += piece_us; }

    // Effects: the position is to_us (the piece's end at most); the next message is the first
    // whose time is to_us or later.
    void seek(std::uint64_t to_us) noexcept;

    // Effects: calls write(message) for every message whose time the position has passed (or
    // reached), in the piece's order, and moves on past them.
    template <class write_t>
    void play_due(write_t&& write) noexcept
    {
        const auto& messages = piece_.messages;
        while (next_ < messages.size() && double(messages[next_].time_us) <= at_us_)
            write(messages[next_++]);
    }

    // Returns: the host time of the last tick.
    std::uint64_t now() const noexcept { return now_; }
    // Returns: the position, in the piece's microseconds (past its end while it runs on).
    double at_us() const noexcept { return at_us_; }
    // Returns: the position within the piece: at_us cut to the piece's length.
    std::uint64_t position_us() const noexcept;
    // Returns: whether anything is left to play: a message, or time before the piece's end.
    bool more() const noexcept;

    // Returns: the host time of the tick after now at which, moving at rate piece microseconds
    // a host microsecond, the position reaches the next message (or, after the last, the
    // piece's end); UINT64_MAX when nothing is left. Precondition: rate > 0.
    std::uint64_t next_tick(std::uint64_t now, double rate) const noexcept;

private:
    const kg_midi::midi_sequence_t& piece_;
    std::uint64_t now_ = 0;  // the last tick's host time
    double at_us_ = 0;       // the position, in the piece's microseconds
    std::size_t next_ = 0;   // the next message to write
};

} // namespace kg_run

/*
 * Plays a piece from a position that keys can move, stop or loop. Each tick measures the time
 * elapsed, empties the key queue, advances the position, goes back if the loop's end is reached
 * and then writes what is due. The piece's messages and the ones that silence a jump both go
 * through write, which records the channels used that jump relies on.
 */
#include "host/run/piece_transport.h"

#include <algorithm>

namespace kg_run {

piece_transport_t::piece_transport_t(const kg_midi::midi_sequence_t& piece, const kg_midi::bar_map_t& bars,
                                     double speed, kg_session::message_tap_t* tap)
    : piece_(piece), bars_(bars), speed_(speed), tap_(tap)
{
}

void piece_transport_t::started(std::uint64_t start, port_t&) noexcept { cursor_.start(start); }

void piece_transport_t::write(const std::uint8_t* bytes, std::size_t size, port_t& port) noexcept
{
    // The low four bits of a status byte hold the channel, so 0x93 sets bit 3; bytes[0] must be a
    // channel message's status byte.
    channels_ |= std::uint16_t(1u << (bytes[0] & 0x0F));
    if (tap_)
        tap_->fed(cursor_.now(), bytes, size);
    port.write(bytes, size);
}

void piece_transport_t::jump(std::uint64_t to_us, port_t& port) noexcept
{
    for (unsigned c = 0; c < 16; ++c)
        if (channels_ & (1u << c)) {
            const std::uint8_t all_sound_off[3] = {std::uint8_t(0xB0 | c), 120, 0};
            const std::uint8_t pedal_up[3] = {std::uint8_t(0xB0 | c), 64, 0};
            write(all_sound_off, 3, port);
            write(pedal_up, 3, port);
        }
    cursor_.seek(to_us);
}

void piece_transport_t::apply(transport_key_t key, port_t& port) noexcept
{
    const std::size_t count = std::max<std::size_t>(bars_.count(), 1);
    const std::size_t bar = bars_.count() ? bars_.bar_at(std::uint64_t(cursor_.at_us())) : 1;
    switch (key) {
    case transport_key_t::pause:
        paused_ = !paused_;
        break;
    case transport_key_t::bar_back:
    case transport_key_t::bar_ahead: {
        // From bar 1, going back gives max(1, 2) - 1 = 1, so the first bar restarts; from bar 5 it
        // gives 4.
        const std::size_t to = key == transport_key_t::bar_back ? std::max<std::size_t>(bar, 2) - 1 : bar + 1;
        if (to > count)
            break; // no bar after the last
        jump(bars_.start_of(to), port);
        if (loop_b_ != 0) {
            loop_a_ = bars_.start_of(to);
            loop_b_ = bars_.start_of(to + 1);
        }
        break;
    }
    case transport_key_t::loop:
        if (loop_b_ != 0) {
            loop_a_ = loop_b_ = 0;
        } else {
            loop_a_ = bars_.start_of(bar);
            // At least one microsecond past loop_a_: a loop_b_ of 0 would read as no loop, and an
            // empty loop would jump on every tick.
            loop_b_ = std::max(bars_.start_of(bar + 1), loop_a_ + 1);
        }
        break;
    case transport_key_t::faster:
        tempo_ = std::min(tempo_ + transport_tempo_step, max_transport_tempo);
        break;
    case transport_key_t::slower:
        tempo_ = std::max(tempo_ - transport_tempo_step, min_transport_tempo);
        break;
    case transport_key_t::quit:
        quit_ = true;
        break;
    }
}

bool piece_transport_t::ticked(std::uint64_t to, port_t& port) noexcept
{
    const std::uint64_t elapsed = cursor_.tick(to);
    while (const transport_key_t* key = keys_.front()) {
        // Copied before the pop, after which the producer may reuse the slot.
        const transport_key_t k = *key;
        keys_.pop();
        apply(k, port);
        paused_shown_.store(paused_, std::memory_order_relaxed);
        tempo_shown_.store(tempo_, std::memory_order_relaxed);
    }
    if (quit_)
        return false;
    // While paused the elapsed time is dropped, so resuming does not leap ahead. At speed 1 and
    // tempo 150, a tick of 1000 microseconds moves the piece by 1500.
    if (!paused_)
        cursor_.advance(double(elapsed) * rate());
    // Checked before play_due, so that messages from the loop's end onwards are not written on the
    // way back.
    if (loop_b_ != 0 && cursor_.at_us() >= double(loop_b_))
        jump(loop_a_, port);
    cursor_.play_due([&](const kg_midi::timed_midi_t& m) { write(m.bytes, m.size, port); });
    position_.store(cursor_.position_us(), std::memory_order_relaxed);
    return cursor_.more() || loop_b_ != 0;
}

void piece_transport_t::ended(std::uint64_t, port_t&) noexcept {}

std::uint64_t piece_transport_t::next_tick(std::uint64_t now) noexcept
{
    // As fast as possible (not how play runs with keys, but a fast input must answer): from one
    // message's time to the next, in host time at the speed and the tempo.
    return quit_ ? UINT64_MAX : cursor_.next_tick(now, rate());
}

} // namespace kg_run

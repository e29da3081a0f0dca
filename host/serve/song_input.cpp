/*
 * Plays a loaded song as the player's fast input while other threads steer it through atomics. The
 * setters only store a request; ticked reads them on the fast thread, moves the cursor, writes the
 * messages now due and publishes the position that status reports. prepare must have filled piece_
 * and bars_ before the player runs, since they are read without a lock. The notes marked by write
 * are what jump releases before it moves the cursor.
 */
#include "host/serve/song_input.h"

#include "host/midi/midi_file.h"

#include <algorithm>

namespace kg_serve {
namespace {

// Packs both ends into one word so that a reader can't pair an old A with a new B. A of 1,500,000
// us and B of 3,000,000 us become 1500 in the high half and 3000 in the low; the rest below a
// millisecond is cut off.
std::uint64_t loop_word(std::uint64_t a_us, std::uint64_t b_us)
{
    if (b_us <= a_us)
        return 0;
    return (std::min<std::uint64_t>(a_us / 1000, UINT32_MAX) << 32) | std::min<std::uint64_t>(b_us / 1000, UINT32_MAX);
}

} // namespace

song_input_t::song_input_t(std::filesystem::path path, std::string title) : path_(std::move(path)), title_(std::move(title)) {}

void song_input_t::prepare(kg_setup::setup_t&, const kg_run::warn_t& warn)
{
    piece_ = kg_midi::load_midi_file(path_);
    for (const std::string& warning : piece_.warnings)
        warn(warning);
    bars_ = kg_midi::count_bars(piece_);
}

std::unique_ptr<kg_session::player_t> song_input_t::make_player(const kg_session::player_config_t& config)
{
    kg_session::player_config_t real_time = config;
    real_time.speed = 1; // the tempo is the transport's
    // The base is private, so the conversion has to happen inside the class. The player keeps a
    // pointer to this object, which must therefore outlive it.
    return std::make_unique<kg_session::player_t>(real_time, static_cast<kg_session::fast_input_t&>(*this));
}

void song_input_t::set_loop(std::uint64_t a_us, std::uint64_t b_us) noexcept
{
    loop_.store(loop_word(a_us, b_us), std::memory_order_relaxed);
}

transport_status_t song_input_t::status() const noexcept
{
    transport_status_t s;
    s.position_us = position_.load(std::memory_order_relaxed);
    s.length_us = piece_.duration_us;
    s.bars = std::max<std::size_t>(bars_.count(), 1);
    s.bar = bars_.count() ? bars_.bar_at(s.position_us) : 1;
    s.paused = paused_.load(std::memory_order_relaxed);
    s.tempo_percent = tempo_.load(std::memory_order_relaxed);
    // One load gives a matching A and B; the other fields are loaded separately and may stem from
    // different ticks.
    const std::uint64_t loop = loop_.load(std::memory_order_relaxed);
    s.loop_a_us = (loop >> 32) * 1000;
    s.loop_b_us = (loop & UINT32_MAX) * 1000;
    return s;
}

void song_input_t::started(std::uint64_t start, port_t&) noexcept { cursor_.start(start); }

void song_input_t::write(const kg_midi::timed_midi_t& m, port_t& port) noexcept
{
    const std::uint8_t kind = m.bytes[0] & 0xF0;
    // One bit per channel and note: 0x92 with note 60 gives 2 * 128 + 60 = 316, which jump turns
    // back into 0x82 and 60.
    const std::size_t bit = std::size_t(m.bytes[0] & 0x0F) * 128 + (m.bytes[1] & 0x7F);
    if (kind == 0x90 && m.bytes[2] != 0)
        sounding_.set(bit);
    else if (kind == 0x80 || kind == 0x90)
        sounding_.reset(bit);
    port.write(m.bytes, m.size);
}

void song_input_t::jump(std::uint64_t to_us, port_t& port) noexcept
{
    for (std::size_t bit = sounding_._Find_first(); bit < sounding_.size(); bit = sounding_._Find_next(bit)) {
        const std::uint8_t off[3] = {std::uint8_t(0x80 | (bit / 128)), std::uint8_t(bit % 128), 0};
        port.write(off, 3);
    }
    sounding_.reset();
    cursor_.seek(to_us);
}

bool song_input_t::ticked(std::uint64_t to, port_t& port) noexcept
{
    const std::uint64_t elapsed = cursor_.tick(to);
    // The exchange clears the request, so a seek is carried out once; of two seeks between ticks
    // only the later one counts.
    if (const std::uint64_t seek = seek_to_.exchange(no_seek, std::memory_order_acquire); seek != no_seek)
        jump(seek, port);
    // A paused tick's elapsed time is dropped, so resuming doesn't skip ahead. At 150 percent a
    // tick of 2000 us moves the song 3000 us.
    if (!paused_.load(std::memory_order_relaxed))
        cursor_.advance(double(elapsed) * tempo_.load(std::memory_order_relaxed) / 100.0);
    const std::uint64_t loop = loop_.load(std::memory_order_relaxed);
    // A B past the song's end loops from the end; an A at or past the end is no loop.
    const std::uint64_t loop_a = (loop >> 32) * 1000, loop_b = std::min((loop & UINT32_MAX) * 1000, piece_.duration_us);
    const bool looping = loop != 0 && loop_a < loop_b;
    if (looping && cursor_.at_us() >= double(loop_b))
        jump(loop_a, port);
    cursor_.play_due([&](const kg_midi::timed_midi_t& m) { write(m, port); });
    position_.store(cursor_.position_us(), std::memory_order_relaxed);
    // A loop keeps the input going even when no message is left after the last one before B.
    return cursor_.more() || looping;
}

// Nothing to release here: the player sends the note offs itself right after this call.
void song_input_t::ended(std::uint64_t, port_t&) noexcept {}

std::uint64_t song_input_t::next_tick(std::uint64_t now) noexcept
{
    // As fast as possible (not how serve plays, but a fast input must answer): from one message's
    // time to the next, in host time at the tempo.
    return cursor_.next_tick(now, tempo_.load(std::memory_order_relaxed) / 100.0);
}

} // namespace kg_serve

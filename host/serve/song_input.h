// A run's input that is a song of the library under the page's transport: pause, resume, seek,
// an A-B loop and the tempo, each taking effect on the next tick of the fast thread.
//
// kg_serve::song_input_t reads the song's file when the run is prepared (a file the MIDI
// reader refuses is an error of the run) and counts its bars (kg_midi::count_bars). It is
// the player's fast input (player.h): on every tick the fast thread moves the song's position
// on by the tick's length times the tempo (not at all while paused), writes every message whose
// time the position has passed into the agent's input, and keeps which notes sound. A seek, and
// a loop that comes back to A, first release every note that sounds (so the keys of the old
// place go dark), then take up the song at the new place. The transport's members store into
// atomics that the next tick reads: they never wait for the fast thread, and the fast thread
// never waits for them.
//
// Thread: as run_input_t, the [consumer thread]; the fast input's members run on the [fast
// thread] (no lock, no allocation, no blocking call); the transport's members and status are
// [any thread] (a [server thread] of the page).
#pragma once

#include "host/midi/bar_map.h"
#include "host/run/piece_cursor.h"
#include "host/run/run_input.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kg_serve {

// The most and least tempo, in percent of the song's own.
inline constexpr unsigned min_tempo_percent = 10, max_tempo_percent = 400;

// Where a song is, as the transport reports it.
struct transport_status_t {
    std::uint64_t position_us = 0, length_us = 0;
    std::size_t bar = 1, bars = 1; // the bar the position is in (from 1), and the song's bars
    bool paused = false;
    unsigned tempo_percent = 100;
    std::uint64_t loop_a_us = 0, loop_b_us = 0; // loop_b_us 0: no loop
};

// Contract: as run_input_t; the transport may be used from before prepare to after finish.
class song_input_t final : public kg_run::run_input_t, private kg_session::fast_input_t {
public:
    // path: the song's file; title: the name the page and the summary show.
    song_input_t(std::filesystem::path path, std::string title);

    // Effects: reads the file and counts its bars. Throws kg_midi::midi_file_error.
    void prepare(kg_setup::setup_t& setup, const kg_run::warn_t& warn) override;
    std::vector<std::string> files() const override { return {path_.string()}; }
    bool live() const noexcept override { return false; }
    const kg_midi::midi_sequence_t* piece() const noexcept override { return &piece_; }
    std::string title() const override { return title_; }
    std::string page_name() const override { return title_; }
    std::string played() const override { return title_ + " (" + path_.filename().string() + ")"; }
    std::unique_ptr<kg_session::player_t> make_player(const kg_session::player_config_t& config) override;

    // The transport. [any thread]; wait-free.
    void pause(bool paused) noexcept { paused_.store(paused, std::memory_order_relaxed); }
    // Effects: the song goes on from time_us (past its end: its end).
    void seek(std::uint64_t time_us) noexcept { seek_to_.store(time_us, std::memory_order_release); }
    // Precondition: min_tempo_percent <= percent <= max_tempo_percent.
    void set_tempo(unsigned percent) noexcept { tempo_.store(percent, std::memory_order_relaxed); }
    // Effects: from b_us on, the song goes back to a_us; b_us 0 (or not after a_us): no loop.
    // A b_us past the song's end loops from its end; an a_us at or past its end is no loop.
    void set_loop(std::uint64_t a_us, std::uint64_t b_us) noexcept;

    // Returns: where the song is. [any thread]; after prepare for its bars.
    transport_status_t status() const noexcept;
    // Returns: the song's bars (after prepare), for turning bars into times.
    const kg_midi::bar_map_t& bars() const noexcept { return bars_; }

private:
    static constexpr std::uint64_t no_seek = UINT64_MAX;

    // [fast thread]
    void started(std::uint64_t start, port_t& port) noexcept override;
    bool ticked(std::uint64_t to, port_t& port) noexcept override;
    void ended(std::uint64_t time, port_t& port) noexcept override;
    std::uint64_t next_tick(std::uint64_t now) noexcept override;
    std::uint64_t position_us() const noexcept override { return position_.load(std::memory_order_relaxed); }
    std::uint64_t length_us() const noexcept override { return piece_.duration_us; }

    void jump(std::uint64_t to_us, port_t& port) noexcept; // releases what sounds, then goes to to_us
    void write(const kg_midi::timed_midi_t& message, port_t& port) noexcept;

    const std::filesystem::path path_;
    const std::string title_;
    kg_midi::midi_sequence_t piece_;
    kg_midi::bar_map_t bars_;

    // The transport, written by any thread, read by the fast thread.
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> seek_to_{no_seek};
    std::atomic<unsigned> tempo_{100};
    std::atomic<std::uint64_t> loop_{0}; // a_us in the high half, b_us in the low, in ms
    std::atomic<std::uint64_t> position_{0}; // published by the fast thread

    // The fast thread's.
    kg_run::piece_cursor_t cursor_{piece_};
    std::bitset<16 * 128> sounding_;
};

} // namespace kg_serve

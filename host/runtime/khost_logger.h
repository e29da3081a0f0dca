// The fast thread's logger: log lines that never block their writer.
//
// khost::nb_logger_t is a kuc::logger_t for one producing thread (the host installs it on its
// fast thread with kuc::set_thread_logger). A line is copied into a bounded lock-free ring of
// bytes, packed: a 16-byte header and the text rounded up to 16 bytes, so the short lines of a
// MIDI message share cache lines with each other. A drain thread takes the lines out and
// writes each with a trailing newline to a FILE (or discards it, when the FILE is null),
// counting the lines it took. When the ring has no room for a line the writer drops it and
// counts it, and never waits; the drain thread reports drops in the output, where they
// happened, as a line "log: N lines dropped". A line longer than max_line characters is cut
// there and counted as cut.
#pragma once

#include "kucross/kuc_log.h"
#include "kuw/kuw_tsd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace khost {

// Contract: write is called by one thread at a time (the producer, normally the fast thread);
// everything else is for other threads. The ring is allocated by the constructor; write never
// allocates or locks, uses no atomic read-modify-write (every field it writes has it as its only
// writer, published with release stores), and makes a system call (one futex wake) only when the
// ring is a quarter full while the drain thread naps. Otherwise the drain thread takes the lines
// when its nap ends: at most drain_nap after they were written while lines come in, at most
// idle_nap after a quiet spell.
// Thread: the counters are [any thread]; start, stop and the destructor are
// [host callback thread], not concurrently with each other; flush is [any thread] but the
// producer.
class nb_logger_t final : public kuc::logger_t {
public:
    // The longest line kept whole.
    static constexpr std::size_t max_line = 240;
    // The smallest ring: it holds two lines of max_line characters.
    static constexpr std::size_t min_capacity = 512;
    // The largest ring.
    static constexpr std::size_t max_capacity = std::size_t(64) << 20;
    // The longest the drain thread naps between two looks at the ring while lines come in.
    static constexpr std::chrono::milliseconds drain_nap{2};
    // The longest it naps once it found the ring empty.
    static constexpr std::chrono::milliseconds idle_nap{20};

    // Effects: a logger writing to out (nullptr: discard) through a ring of capacity bytes
    // (rounded up to a power of two, from min_capacity to max_capacity). A line takes 16 bytes
    // plus its text rounded up to 16 bytes. The drain thread is not running yet: lines written before
    // start wait in the ring.
    explicit nb_logger_t(std::FILE* out, std::size_t capacity = 128 * 1024);
    // Effects: stop().
    ~nb_logger_t();

    nb_logger_t(const nb_logger_t&) = delete;
    nb_logger_t& operator=(const nb_logger_t&) = delete;

    // Effects: queues one line, cut to max_line, or drops it when the ring has no room for it.
    // Thread: the producer. Non-blocking guarantees: wait-free apart from the occasional wake-up
    // call (see the contract).
    void write(std::string_view text) noexcept override;

    // Effects: starts the drain thread, bound to host (kuw::tsd_bind; nullptr: unbound).
    // Nothing when it is running.
    void start(kuw::host_context_t* host = nullptr);
    // Effects: stops and joins the drain thread, then writes out what is left in the ring and
    // reports drops not reported yet. Idempotent.
    void stop();

    // Effects: on the calling thread, writes out every line queued before the call, reports the
    // drops counted so far and flushes the FILE. Blocks while the drain thread is writing.
    void flush();

    // Returns: lines taken out of the ring (written, or discarded for a null FILE).
    std::uint64_t written() const noexcept { return written_.load(std::memory_order_relaxed); }
    // Returns: lines dropped because the ring was full.
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // Returns: lines cut to max_line.
    std::uint64_t cut() const noexcept { return cut_.load(std::memory_order_relaxed); }
    // Returns: the ring's size in bytes.
    std::size_t capacity() const noexcept { return (mask_ + 1) * sizeof(unit_t); }

private:
    // The ring is counted in units of 16 bytes. A line is a header unit followed by the units
    // of its text; it never wraps around the ring's end: when it does not fit before the end,
    // a pad header fills the rest and the line starts at the beginning.
    struct alignas(16) unit_t {
        unsigned char bytes[16];
    };
    struct header_t {
        std::uint64_t drops_total; // lines dropped before this one, since the start
        std::uint32_t length;      // of the text, or pad_length: skip to the ring's start
        std::uint32_t reserved;
    };
    static_assert(sizeof(header_t) == sizeof(unit_t));
    static constexpr std::uint32_t pad_length = UINT32_MAX;
    // Returns: the units that a line of length characters takes, its header included.
    static constexpr std::uint64_t units_of(std::size_t length)
    {
        return 1 + (length + sizeof(unit_t) - 1) / sizeof(unit_t);
    }

    void drain_main(kuw::host_context_t* host) noexcept;
    // Effects: writes out the lines published so far, each after the drops that came before
    // it, then the drops after the last one. Returns: whether there was anything to write out.
    // Thread: whoever holds consumer_mutex_, as for every consumer-side function.
    bool drain() noexcept;
    // Effects: hands the staged text over when length more bytes would not fit; tail is where
    // the ring's lines staged so far end.
    void make_room(std::size_t length, std::uint64_t tail) noexcept;
    // Effects: writes the staged text to the FILE, counts its lines as written and gives the
    // ring's units up to tail back to the producer.
    void hand_over(std::uint64_t tail) noexcept;
    // Effects: stages the line "log: N lines dropped" and counts the drops as reported.
    void report_drops(std::uint64_t count, std::uint64_t tail) noexcept;
    // Effects: wakes a napping drain thread when the ring is at least a quarter full.
    // Thread: the producer.
    void wake_drain_if_filling(std::uint64_t head) noexcept;

    std::FILE* const out_;
    const std::size_t mask_;
    const std::unique_ptr<unit_t[]> ring_;

    // Producer side: written by the producer only.
    alignas(64) std::atomic<std::uint64_t> head_{0}; // next unit to write; published
    std::atomic<std::uint64_t> dropped_{0};          // published after the drop
    std::atomic<std::uint64_t> cut_{0};
    std::uint64_t tail_seen_ = 0; // the producer's last look at tail_

    // Consumer side: written by the consumer holding consumer_mutex_.
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // next unit to take out
    std::atomic<std::uint64_t> written_{0};
    std::uint64_t drops_reported_ = 0;
    // Text taken out of the ring and not yet written to the FILE, so that the FILE sees one
    // write for many lines; its lines and units count as taken out once it is written.
    static constexpr std::size_t staged_capacity = 16 * 1024;
    static constexpr std::size_t max_drop_report = 48;
    const std::unique_ptr<char[]> staged_;
    std::size_t staged_length_ = 0;
    std::uint64_t staged_lines_ = 0;
    std::mutex consumer_mutex_; // one consumer at a time (drain thread, flush)

    // Drain thread's sleep (drain_awake or drain_napping in the source); whoever wakes it swaps
    // in drain_awake first, so that one wake-up call serves a whole nap.
    alignas(64) std::atomic<std::uint32_t> sleeping_{0};
    std::atomic<bool> stopping_{false};
    std::thread drain_thread_;
};

} // namespace khost

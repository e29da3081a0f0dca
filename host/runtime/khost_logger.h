// The fast thread's logger: log lines that never block their writer.
//
// khost::nb_logger_t is a kuc::logger_t for one producing thread (the host installs it on its
// fast thread with kuc::set_thread_logger). A line is copied into a bounded lock-free ring of
// fixed-size records; a drain thread takes the records out and writes each line with a trailing
// newline to a FILE (or discards it, when the FILE is null), counting the lines it took. When
// the ring is full the writer drops the line and counts it, and never waits; the drain thread
// reports drops in the output, where they happened, as a line "log: N lines dropped". A line
// longer than a record is cut to max_line characters and counted as cut.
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
    // The longest line kept whole; the text of a record.
    static constexpr std::size_t max_line = 240;
    // The longest the drain thread naps between two looks at the ring while lines come in.
    static constexpr std::chrono::milliseconds drain_nap{2};
    // The longest it naps once it found the ring empty.
    static constexpr std::chrono::milliseconds idle_nap{20};

    // Effects: a logger writing to out (nullptr: discard) through a ring of capacity records
    // (rounded up to a power of two, at least 2). The drain thread is not running yet: lines
    // written before start wait in the ring.
    explicit nb_logger_t(std::FILE* out, std::size_t capacity = 1024);
    // Effects: stop().
    ~nb_logger_t();

    nb_logger_t(const nb_logger_t&) = delete;
    nb_logger_t& operator=(const nb_logger_t&) = delete;

    // Effects: queues one line, cut to max_line, or drops it when the ring is full.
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
    std::size_t capacity() const noexcept { return mask_ + 1; }

private:
    struct record_t {
        std::uint64_t drops_total; // lines dropped before this one, since the start
        std::uint32_t length;
        char text[max_line];
    };

    void drain_main(kuw::host_context_t* host) noexcept;
    // Effects: writes out the records published so far, each after the drops that came before
    // it, then the drops after the last one. Returns: whether there was anything to write out.
    // Thread: whoever holds consumer_mutex_.
    bool drain() noexcept;
    // Effects: wakes a napping drain thread when the ring is at least a quarter full.
    // Thread: the producer.
    void wake_drain_if_filling(std::uint64_t head) noexcept;
    void report_drops(std::uint64_t count) noexcept;

    std::FILE* const out_;
    const std::size_t mask_;
    const std::unique_ptr<record_t[]> ring_;

    // Producer side: written by the producer only.
    alignas(64) std::atomic<std::uint64_t> head_{0}; // next record to write; published
    std::atomic<std::uint64_t> dropped_{0};          // published after the drop
    std::atomic<std::uint64_t> cut_{0};
    std::uint64_t tail_seen_ = 0; // the producer's last look at tail_

    // Consumer side: written by the consumer holding consumer_mutex_.
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // next record to take out
    std::atomic<std::uint64_t> written_{0};
    std::uint64_t drops_reported_ = 0;
    std::mutex consumer_mutex_; // one consumer at a time (drain thread, flush)

    // Drain thread's sleep (drain_awake or drain_napping in the source); whoever wakes it swaps
    // in drain_awake first, so that one wake-up call serves a whole nap.
    alignas(64) std::atomic<std::uint32_t> sleeping_{0};
    std::atomic<bool> stopping_{false};
    std::thread drain_thread_;
};

} // namespace khost

#include "host/runtime/khost_logger.h"

#include "host/runtime/khost_futex.h"
#include "kucross/kuc_abort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace khost {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

namespace {

constexpr std::uint64_t drops_mask = 0xffff'ffffull;

std::uint64_t drops_of(std::uint64_t published) { return published & drops_mask; }
std::uint32_t head_bits_of(std::uint64_t published) { return static_cast<std::uint32_t>(published >> 32); }
std::uint64_t published_of(std::uint64_t head, std::uint64_t drops) { return (head << 32) | drops; }

// How the drain thread sleeps: not at all, until its nap's deadline (or an early wake-up), or
// until it is woken.
constexpr std::uint32_t drain_awake = 0;
constexpr std::uint32_t drain_napping = 1;
constexpr std::uint32_t drain_idle = 2;

// Empty looks at the ring after which the drain thread stops napping and sleeps until woken.
constexpr unsigned naps_before_idle = 8;

} // namespace

nb_logger_t::nb_logger_t(std::FILE* out, std::size_t capacity)
    : out_(out),
      mask_(std::bit_ceil(std::max<std::size_t>(capacity, 2)) - 1),
      ring_(new record_t[mask_ + 1])
{
    // The drain tells the head from its low 32 bits.
    KUC_ASSERT(mask_ < (std::size_t(1) << 31));
}

nb_logger_t::~nb_logger_t() { stop(); }

void nb_logger_t::write(std::string_view text) noexcept
{
    const std::uint64_t head = head_;
    if (head - tail_seen_ > mask_) {
        tail_seen_ = tail_.load(std::memory_order_acquire);
        if (head - tail_seen_ > mask_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            // Only the drain changes published_ meanwhile, by clearing the drops: two rounds at most.
            std::uint64_t published = published_.load(std::memory_order_relaxed);
            while (drops_of(published) != drops_mask &&
                   !published_.compare_exchange_weak(published, published + 1, std::memory_order_relaxed)) {
            }
            wake_drain_if_needed(head);
            return;
        }
    }
    record_t& record = ring_[head & mask_];
    const std::size_t length = std::min(text.size(), max_line);
    std::memcpy(record.text, text.data(), length);
    record.length = static_cast<std::uint32_t>(length);
    if (length < text.size())
        cut_.fetch_add(1, std::memory_order_relaxed);
    // The record takes the drops before it; when the drain claimed them meanwhile (it reported
    // them already), it takes none. Publishing is sequentially consistent: either the drain
    // thread, going idle, sees this record, or wake_drain_if_needed sees it idle.
    std::uint64_t published = published_.load(std::memory_order_relaxed);
    do {
        record.drops_before = drops_of(published);
    } while (!published_.compare_exchange_weak(published, published_of(head + 1, 0), std::memory_order_seq_cst,
                                               std::memory_order_relaxed));
    head_ = head + 1;
    wake_drain_if_needed(head + 1);
}

void nb_logger_t::wake_drain_if_needed(std::uint64_t head) noexcept
{
    const std::uint32_t sleep = sleeping_.load(std::memory_order_seq_cst);
    if (sleep == drain_awake)
        return;
    if (sleep == drain_napping) {
        // A napping drain thread comes back by itself; only a ring a quarter full calls it
        // early, which leaves it the other three quarters to be scheduled in.
        const std::size_t quarter = (mask_ + 1) / 4;
        if (head - tail_seen_ < quarter)
            return;
        tail_seen_ = tail_.load(std::memory_order_acquire);
        if (head - tail_seen_ < quarter)
            return;
    }
    if (sleeping_.exchange(drain_awake, std::memory_order_acq_rel) != drain_awake)
        futex_wake(sleeping_, 1);
}

void nb_logger_t::start(kuw::host_context_t* host)
{
    if (drain_thread_.joinable())
        return;
    stopping_.store(false, std::memory_order_relaxed);
    drain_thread_ = std::thread([this, host] { drain_main(host); });
}

void nb_logger_t::stop()
{
    if (drain_thread_.joinable()) {
        stopping_.store(true, std::memory_order_seq_cst);
        sleeping_.exchange(drain_awake, std::memory_order_seq_cst);
        futex_wake(sleeping_, 1);
        drain_thread_.join();
    }
    flush();
}

void nb_logger_t::flush()
{
    std::lock_guard lock(consumer_mutex_);
    drain();
}

void nb_logger_t::drain_main(kuw::host_context_t* host) noexcept
{
    kuw::tsd_bind(host);
    unsigned empty_looks = 0;
    while (!stopping_.load(std::memory_order_acquire)) {
        bool took;
        {
            std::lock_guard lock(consumer_mutex_);
            took = drain();
        }
        empty_looks = took ? 0 : empty_looks + 1;
        const std::uint32_t sleep = empty_looks >= naps_before_idle ? drain_idle : drain_napping;
        sleeping_.store(sleep, std::memory_order_seq_cst);
        // Going idle, look once more: a record published meanwhile saw no idle thread to wake.
        const bool more = sleep == drain_idle &&
                          head_bits_of(published_.load(std::memory_order_seq_cst)) !=
                              std::uint32_t(tail_.load(std::memory_order_relaxed));
        if (!more && !stopping_.load(std::memory_order_seq_cst)) {
            if (sleep == drain_idle)
                futex_wait(sleeping_, sleep);
            else
                futex_wait_until(sleeping_, sleep,
                                 timespec_of(monotonic_ns() + std::chrono::nanoseconds(drain_nap).count()));
        }
        sleeping_.store(drain_awake, std::memory_order_relaxed);
    }
    kuw::tsd_bind(nullptr);
}

bool nb_logger_t::drain() noexcept
{
    std::uint64_t published = published_.load(std::memory_order_acquire);
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // The head is at most capacity records ahead of the tail, so its low bits tell it.
    const std::uint64_t head = tail + std::uint32_t(head_bits_of(published) - std::uint32_t(tail));
    bool any = head != tail;
    if (any) {
        write_out(head);
        published = published_.load(std::memory_order_acquire);
    }
    // Drops counted while no record followed the last one written out came after it: claim them.
    // Once a record follows, it carries them.
    while (drops_of(published) && head_bits_of(published) == std::uint32_t(head)) {
        if (published_.compare_exchange_weak(published, published_of(head, 0), std::memory_order_acquire,
                                             std::memory_order_acquire)) {
            report_drops(drops_of(published));
            any = true;
            break;
        }
    }
    if (out_ && any)
        std::fflush(out_);
    return any;
}

void nb_logger_t::write_out(std::uint64_t head) noexcept
{
    for (std::uint64_t tail = tail_.load(std::memory_order_relaxed); tail != head; ++tail) {
        const record_t& record = ring_[tail & mask_];
        if (record.drops_before)
            report_drops(record.drops_before);
        if (out_) {
            std::fwrite(record.text, 1, record.length, out_);
            std::fputc('\n', out_);
        }
        written_.fetch_add(1, std::memory_order_relaxed);
        // The record's slot goes back to the producer only once its text has been copied out.
        tail_.store(tail + 1, std::memory_order_release);
    }
}

void nb_logger_t::report_drops(std::uint64_t count) noexcept
{
    if (out_)
        std::fprintf(out_, "log: %llu lines dropped\n", static_cast<unsigned long long>(count));
}

} // namespace khost

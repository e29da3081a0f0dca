#include "host/runtime/khost_logger.h"

#include "host/runtime/khost_futex.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace khost {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

namespace {

// How the drain thread sleeps: not at all, or until its nap's deadline (or an early wake-up).
constexpr std::uint32_t drain_awake = 0;
constexpr std::uint32_t drain_napping = 1;

// Effects: one more on a counter that only the calling thread writes: no read-modify-write.
void bump(std::atomic<std::uint64_t>& counter, std::memory_order order) noexcept
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, order);
}

} // namespace

nb_logger_t::nb_logger_t(std::FILE* out, std::size_t capacity)
    : out_(out),
      mask_(std::bit_ceil(std::max<std::size_t>(capacity, 2)) - 1),
      ring_(new record_t[mask_ + 1])
{
}

nb_logger_t::~nb_logger_t() { stop(); }

void nb_logger_t::write(std::string_view text) noexcept
{
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_seen_ > mask_) {
        tail_seen_ = tail_.load(std::memory_order_acquire);
        if (head - tail_seen_ > mask_) {
            // Published after the records before it: a drain that sees this drop sees them.
            bump(dropped_, std::memory_order_release);
            wake_drain_if_filling(head);
            return;
        }
    }
    record_t& record = ring_[head & mask_];
    const std::size_t length = std::min(text.size(), max_line);
    std::memcpy(record.text, text.data(), length);
    record.length = static_cast<std::uint32_t>(length);
    record.drops_total = dropped_.load(std::memory_order_relaxed);
    if (length < text.size())
        bump(cut_, std::memory_order_relaxed);
    head_.store(head + 1, std::memory_order_release);
    wake_drain_if_filling(head + 1);
}

void nb_logger_t::wake_drain_if_filling(std::uint64_t head) noexcept
{
    // A napping drain thread comes back by itself; only a ring a quarter full calls it early,
    // which leaves it the other three quarters to be scheduled in.
    const std::size_t quarter = (mask_ + 1) / 4;
    if (head - tail_seen_ < quarter)
        return;
    tail_seen_ = tail_.load(std::memory_order_acquire);
    if (head - tail_seen_ < quarter || sleeping_.load(std::memory_order_relaxed) != drain_napping)
        return;
    if (sleeping_.exchange(drain_awake, std::memory_order_acq_rel) == drain_napping)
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
    while (!stopping_.load(std::memory_order_acquire)) {
        bool took;
        {
            std::lock_guard lock(consumer_mutex_);
            took = drain();
        }
        const auto nap = took ? std::chrono::nanoseconds(drain_nap) : std::chrono::nanoseconds(idle_nap);
        // Every sleep has a deadline, so no line waits on a wake-up that never comes; stop()
        // sets stopping_ before it swaps the state, so one of the two is seen here.
        sleeping_.store(drain_napping, std::memory_order_seq_cst);
        if (!stopping_.load(std::memory_order_seq_cst))
            futex_wait_until(sleeping_, drain_napping, timespec_of(monotonic_ns() + nap.count()));
        sleeping_.store(drain_awake, std::memory_order_relaxed);
    }
    kuw::tsd_bind(nullptr);
}

bool nb_logger_t::drain() noexcept
{
    bool any = false;
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) {
            const record_t& record = ring_[tail & mask_];
            if (record.drops_total > drops_reported_) {
                report_drops(record.drops_total - drops_reported_);
                drops_reported_ = record.drops_total;
            }
            if (out_) {
                std::fwrite(record.text, 1, record.length, out_);
                std::fputc('\n', out_);
            }
            bump(written_, std::memory_order_relaxed);
            // The slot goes back to the producer only once its text has been copied out.
            tail_.store(tail + 1, std::memory_order_release);
            any = true;
        }
        // Drops after the last record: a drop seen here was published after every record
        // before it, so if no record came since the head was read, they follow the last one.
        const std::uint64_t dropped = dropped_.load(std::memory_order_acquire);
        if (head_.load(std::memory_order_acquire) != head)
            continue;
        if (dropped > drops_reported_) {
            report_drops(dropped - drops_reported_);
            drops_reported_ = dropped;
            any = true;
        }
        break;
    }
    if (out_ && any)
        std::fflush(out_);
    return any;
}

void nb_logger_t::report_drops(std::uint64_t count) noexcept
{
    if (out_)
        std::fprintf(out_, "log: %llu lines dropped\n", static_cast<unsigned long long>(count));
}

} // namespace khost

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
      mask_(std::bit_ceil(std::clamp(capacity, min_capacity, max_capacity)) / sizeof(unit_t) - 1),
      ring_(new unit_t[mask_ + 1]),
      staged_(out ? new char[staged_capacity] : nullptr)
{
}

nb_logger_t::~nb_logger_t() { stop(); }

void nb_logger_t::write(std::string_view text) noexcept
{
    const std::size_t length = std::min(text.size(), max_line);
    const std::uint64_t units = units_of(length);
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t offset = head & mask_;
    const std::uint64_t pad = offset + units > mask_ + 1 ? mask_ + 1 - offset : 0;
    if (head + pad + units - tail_seen_ > mask_ + 1) {
        tail_seen_ = tail_.load(std::memory_order_acquire);
        if (head + pad + units - tail_seen_ > mask_ + 1) {
            // Published after the lines before it: a drain that sees this drop sees them.
            bump(dropped_, std::memory_order_release);
            wake_drain_if_filling(head);
            return;
        }
    }
    if (pad) {
        const header_t header{0, pad_length, 0};
        std::memcpy(&ring_[offset], &header, sizeof header);
        head += pad;
    }
    const header_t header{dropped_.load(std::memory_order_relaxed), static_cast<std::uint32_t>(length), 0};
    unit_t* const at = &ring_[head & mask_];
    std::memcpy(at, &header, sizeof header);
    std::memcpy(at + 1, text.data(), length);
    if (length < text.size())
        bump(cut_, std::memory_order_relaxed);
    head_.store(head + units, std::memory_order_release);
    wake_drain_if_filling(head + units);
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
        while (tail != head) {
            const unit_t* const at = &ring_[tail & mask_];
            header_t header;
            std::memcpy(&header, at, sizeof header);
            if (header.length == pad_length) {
                tail += mask_ + 1 - (tail & mask_);
                continue;
            }
            if (header.drops_total > drops_reported_)
                report_drops(header.drops_total - drops_reported_, tail);
            if (out_) {
                make_room(header.length + 1, tail);
                std::memcpy(&staged_[staged_length_], at + 1, header.length);
                staged_length_ += header.length;
                staged_[staged_length_++] = '\n';
            }
            ++staged_lines_;
            tail += units_of(header.length);
            any = true;
        }
        hand_over(tail);
        // Drops after the last line: a drop seen here was published after every line before
        // it, so if no line came since the head was read, they follow the last one.
        const std::uint64_t dropped = dropped_.load(std::memory_order_acquire);
        if (head_.load(std::memory_order_acquire) != head)
            continue;
        if (dropped > drops_reported_) {
            report_drops(dropped - drops_reported_, tail);
            hand_over(tail);
            any = true;
        }
        break;
    }
    if (out_ && any)
        std::fflush(out_);
    return any;
}

void nb_logger_t::make_room(std::size_t length, std::uint64_t tail) noexcept
{
    if (staged_length_ + length > staged_capacity)
        hand_over(tail);
}

void nb_logger_t::hand_over(std::uint64_t tail) noexcept
{
    if (out_ && staged_length_)
        std::fwrite(staged_.get(), 1, staged_length_, out_);
    staged_length_ = 0;
    written_.store(written_.load(std::memory_order_relaxed) + staged_lines_, std::memory_order_relaxed);
    staged_lines_ = 0;
    // The units go back to the producer only once their text is in the FILE.
    tail_.store(tail, std::memory_order_release);
}

void nb_logger_t::report_drops(std::uint64_t count, std::uint64_t tail) noexcept
{
    drops_reported_ += count;
    if (!out_)
        return;
    make_room(max_drop_report, tail);
    const int length = std::snprintf(&staged_[staged_length_], max_drop_report, "log: %llu lines dropped\n",
                                     static_cast<unsigned long long>(count));
    staged_length_ += static_cast<std::size_t>(length);
}

} // namespace khost

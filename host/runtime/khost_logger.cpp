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
    // them already), it takes none.
    std::uint64_t published = published_.load(std::memory_order_relaxed);
    do {
        record.drops_before = drops_of(published);
    } while (!published_.compare_exchange_weak(published, published_of(head + 1, 0), std::memory_order_release,
                                               std::memory_order_relaxed));
    head_ = head + 1;

    // Either the drain thread sees the new sequence before it sleeps, or we see it sleeping.
    wake_seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst))
        futex_wake(wake_seq_, 1);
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
        wake_seq_.fetch_add(1, std::memory_order_seq_cst);
        futex_wake(wake_seq_, 1);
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
        const std::uint32_t seq = wake_seq_.load(std::memory_order_acquire);
        {
            std::lock_guard lock(consumer_mutex_);
            drain();
        }
        sleeping_.store(1, std::memory_order_seq_cst);
        if (wake_seq_.load(std::memory_order_seq_cst) == seq && !stopping_.load(std::memory_order_acquire))
            futex_wait(wake_seq_, seq);
        sleeping_.store(0, std::memory_order_relaxed);
    }
    kuw::tsd_bind(nullptr);
}

void nb_logger_t::drain() noexcept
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

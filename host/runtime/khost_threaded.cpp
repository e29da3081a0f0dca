/*
 * Runs fast calls and periodic domain ticks on one dedicated thread, which sleeps on a sequence
 * counter used as its futex word. start() publishes the time origin before launching the logger
 * and the thread; wake() and stop() bump the counter to cut a sleep short. control_mutex_
 * serializes start and stop, and state_ never returns to idle once it has left it.
 */
#include "host/runtime/khost_threaded.h"

#include "host/runtime/khost_futex.h"
#include "kucross/kuc_abort.h"

namespace khost {

threaded_host_t::threaded_host_t(threaded_options_t options)
    : period_us_(options.period_us), logger_(options.log_file, options.log_capacity)
{
    KUC_ASSERT(period_us_ > 0);
    become_default();
}

threaded_host_t::~threaded_host_t()
{
    give_up_default();
    stop();
    close();
}

void threaded_host_t::start()
{
    KUC_ASSERT(!on_fast_thread());
    std::lock_guard lock(control_mutex_);
    if (state_ == state_t::running)
        return;
    KUC_ASSERT(state_ == state_t::idle);
    start_ns_.store(monotonic_ns(), std::memory_order_release);
    logger_.start(this);
    // Requests queued from here on wait for the fast thread, which takes them first thing.
    set_queued(true);
    try {
        fast_thread_ = std::thread([this] { fast_main(); });
    } catch (...) {
        // state_ is still idle here, so a failed thread launch leaves start() callable again.
        set_queued(false);
        logger_.stop();
        throw;
    }
    state_ = state_t::running;
}

void threaded_host_t::stop()
{
    KUC_ASSERT(!on_fast_thread());
    std::lock_guard lock(control_mutex_);
    if (state_ == state_t::running) {
        // Set before the bump: a loop pass that reads the new sequence also sees the flag, and one
        // holding the old sequence does not stay asleep.
        stopping_.store(true, std::memory_order_seq_cst);
        wake_seq_.fetch_add(1, std::memory_order_seq_cst);
        futex_wake(wake_seq_, 1);
        fast_thread_.join();
        // Requests that came too late for the fast thread run here; later ones on their callers.
        set_queued(false);
        logger_.stop();
    }
    // Stopping a host that never ran also lands here, and a later start() then asserts.
    state_ = state_t::stopped;
}

std::uint64_t threaded_host_t::time() const
{
    const std::int64_t start = start_ns_.load(std::memory_order_acquire);
    return start ? static_cast<std::uint64_t>(monotonic_ns() - start) / 1000 : 0;
}

void threaded_host_t::wake() noexcept
{
    // Either the fast thread sees the new sequence before it sleeps, or we see it sleeping.
    wake_seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst))
        futex_wake(wake_seq_, 1);
}

void threaded_host_t::fast_main() noexcept
{
    set_fast_thread(std::this_thread::get_id());
    kuw::tsd_bind(this);
    kuc::logger_t* previous_logger = kuc::set_thread_logger(&logger_);
    const std::int64_t start_ns = start_ns_.load(std::memory_order_acquire);

    std::uint64_t next_tick = period_us_;
    for (;;) {
        // Read before the queue is drained, so a call queued after the drain changes the sequence
        // and the sleep below is skipped or ended.
        const std::uint32_t seq = wake_seq_.load(std::memory_order_acquire);
        run_pending();
        if (stopping_.load(std::memory_order_acquire))
            break;
        const std::uint64_t now = time();
        if (now >= next_tick) {
            domain().tick(now);
            // With a 1000 us period and next_tick at 3000, now = 3400 gives 4000 and keeps the
            // grid; now = 5200 gives 6200, a new grid.
            next_tick += period_us_;
            if (next_tick <= now) // fell behind: skip the missed ticks
                next_tick = now + period_us_;
            continue;
        }
        sleeping_.store(1, std::memory_order_seq_cst);
        if (wake_seq_.load(std::memory_order_seq_cst) == seq)
            futex_wait_until(wake_seq_, seq, timespec_of(start_ns + std::int64_t(next_tick) * 1000));
        sleeping_.store(0, std::memory_order_relaxed);
    }

    kuc::set_thread_logger(previous_logger);
    kuw::tsd_bind(nullptr);
    set_fast_thread({});
}

} // namespace khost

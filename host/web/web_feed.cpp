#include "host/web/web_feed.h"

#include <algorithm>

namespace kg_web {

web_feed_t::web_feed_t(std::size_t keys) : keys_(keys) { now_.matrix.assign(keys, 0); }

void web_feed_t::publish_frame(std::uint64_t time_us, const std::uint8_t* matrix, std::size_t size)
{
    {
        const std::lock_guard lock(mutex_);
        const std::size_t n = std::min(size, keys_);
        std::copy(matrix, matrix + n, now_.matrix.begin());
        std::fill(now_.matrix.begin() + std::ptrdiff_t(n), now_.matrix.end(), std::uint8_t(0));
        now_.time_us = time_us;
        ++now_.frame_seq;
    }
    changed_.notify_all();
}

void web_feed_t::publish_position(std::uint64_t elapsed_us, std::uint64_t total_us)
{
    bool moved = false;
    {
        const std::lock_guard lock(mutex_);
        moved = elapsed_us / 100000 != now_.elapsed_us / 100000 || total_us != now_.total_us;
        now_.elapsed_us = elapsed_us;
        now_.total_us = total_us;
        if (moved)
            ++now_.position_seq;
    }
    if (moved)
        changed_.notify_all();
}

void web_feed_t::end()
{
    {
        const std::lock_guard lock(mutex_);
        now_.ended = true;
    }
    changed_.notify_all();
}

void web_feed_t::setup_changed()
{
    {
        const std::lock_guard lock(mutex_);
        ++now_.setup_seq;
    }
    changed_.notify_all();
}

void web_feed_t::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    stopping_.notify_all();
}

bool web_feed_t::newer_than(const feed_snapshot_t& seen) const
{
    return now_.frame_seq != seen.frame_seq || now_.position_seq != seen.position_seq ||
           now_.setup_seq != seen.setup_seq || now_.ended != seen.ended;
}

void web_feed_t::copy_locked(feed_snapshot_t& out) const
{
    // Into out's own buffer: no allocation once it has the keys' size.
    out.frame_seq = now_.frame_seq;
    out.position_seq = now_.position_seq;
    out.setup_seq = now_.setup_seq;
    out.ended = now_.ended;
    out.time_us = now_.time_us;
    out.elapsed_us = now_.elapsed_us;
    out.total_us = now_.total_us;
    out.matrix.assign(now_.matrix.begin(), now_.matrix.end());
}

bool web_feed_t::wait_newer(feed_snapshot_t& seen, clock_t::time_point deadline)
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return stopped_ || newer_than(seen); }) || stopped_)
        return false;
    copy_locked(seen);
    return true;
}

bool web_feed_t::ended() const
{
    const std::lock_guard lock(mutex_);
    return now_.ended;
}

bool web_feed_t::stopped() const
{
    const std::lock_guard lock(mutex_);
    return stopped_;
}

void web_feed_t::snapshot(feed_snapshot_t& out) const
{
    const std::lock_guard lock(mutex_);
    copy_locked(out);
}

bool web_feed_t::sleep_until(clock_t::time_point deadline)
{
    // Not on changed_: the publisher's wake-ups are for clients waiting for news, and a
    // thousand frames a second would otherwise wake every sleeping client each time.
    std::unique_lock lock(mutex_);
    stopping_.wait_until(lock, deadline, [&] { return stopped_; });
    return !stopped_;
}

} // namespace kg_web

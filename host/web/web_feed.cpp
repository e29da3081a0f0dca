/*
 * Hands the newest frame, position, set-up version and end of a run from one publisher to several
 * waiting clients. Publishing fills the slot's back frame or updates atomics, then notifies;
 * nothing is queued, so a later frame replaces an earlier one. A client passes in the snapshot it
 * last received, and wait_newer compares sequence numbers to decide whether to copy or sleep.
 * Clients share the slot's front frame, so taking, comparing and copying happen under readers_.
 */
#include "host/web/web_feed.h"

#include <algorithm>

namespace kg_web {

web_feed_t::web_feed_t(std::size_t keys)
    : keys_(keys), frames_([keys] { return frame_t{0, 0, std::vector<std::uint8_t>(keys, 0)}; })
{
}

void web_feed_t::publish_frame(std::uint64_t time_us, const std::uint8_t* matrix, std::size_t size)
{
    frame_t& frame = frames_.back();
    const std::size_t n = std::min(size, keys_);
    std::copy(matrix, matrix + n, frame.matrix.begin());
    // The slot's buffers are reused, so a short matrix must clear the tail: with 88 keys and size
    // 61, the last 27 entries become 0.
    std::fill(frame.matrix.begin() + std::ptrdiff_t(n), frame.matrix.end(), std::uint8_t(0));
    frame.time_us = time_us;
    frame.seq = ++frames_published_;
    frames_.publish();
    changed_.notify();
}

void web_feed_t::publish_position(std::uint64_t elapsed_us, std::uint64_t total_us)
{
    const std::uint64_t was_elapsed = elapsed_us_.load(std::memory_order_relaxed);
    const std::uint64_t was_total = total_us_.load(std::memory_order_relaxed);
    elapsed_us_.store(elapsed_us, std::memory_order_relaxed);
    total_us_.store(total_us, std::memory_order_relaxed);
    // From 1250000 to 1299999 both quotients are 12 and no client wakes, though the stored
    // position is already exact; 1300000 gives 13 and wakes them.
    if (elapsed_us / 100000 == was_elapsed / 100000 && total_us == was_total)
        return;
    position_seq_.fetch_add(1, std::memory_order_release);
    changed_.notify();
}

void web_feed_t::end()
{
    ended_.store(true, std::memory_order_release);
    changed_.notify();
}

void web_feed_t::setup_changed()
{
    setup_seq_.fetch_add(1, std::memory_order_release);
    changed_.notify();
}

void web_feed_t::stop()
{
    stopped_.store(true, std::memory_order_release);
    changed_.notify();
    stopping_.notify();
}

// The result of take is ignored: another client may already have taken a frame this one has not
// seen, so newer_than looks at front() instead.
void web_feed_t::refresh() const { frames_.take(); }

bool web_feed_t::newer_than(const feed_snapshot_t& seen) const
{
    return frames_.front().seq != seen.frame_seq || position_seq_.load(std::memory_order_acquire) != seen.position_seq ||
           setup_seq_.load(std::memory_order_acquire) != seen.setup_seq ||
           ended_.load(std::memory_order_acquire) != seen.ended;
}

void web_feed_t::copy(feed_snapshot_t& out) const
{
    // Into out's own buffer: no allocation once it has the keys' size.
    const frame_t& frame = frames_.front();
    out.frame_seq = frame.seq;
    // Read before the position itself: a publish in between then pairs an old number with newer
    // values, which costs one extra wake-up, not a missed change.
    out.position_seq = position_seq_.load(std::memory_order_acquire);
    out.setup_seq = setup_seq_.load(std::memory_order_acquire);
    out.ended = ended_.load(std::memory_order_acquire);
    out.time_us = frame.time_us;
    out.elapsed_us = elapsed_us_.load(std::memory_order_relaxed);
    out.total_us = total_us_.load(std::memory_order_relaxed);
    out.matrix.assign(frame.matrix.begin(), frame.matrix.end());
}

bool web_feed_t::wait_newer(feed_snapshot_t& seen, clock_t::time_point deadline)
{
    for (;;) {
        // The ticket first: whatever is published after it wakes the wait below.
        const std::uint32_t ticket = changed_.ticket();
        if (stopped_.load(std::memory_order_acquire))
            return false;
        {
            // Released before the wait below, so a sleeping client does not block the others.
            const std::lock_guard lock(readers_);
            refresh();
            if (newer_than(seen)) {
                copy(seen);
                return true;
            }
        }
        if (!changed_.wait_until(ticket, deadline))
            return false;
    }
}

void web_feed_t::snapshot(feed_snapshot_t& out) const
{
    const std::lock_guard lock(readers_);
    refresh();
    copy(out);
}

bool web_feed_t::sleep_until(clock_t::time_point deadline)
{
    // Not on changed_: the publisher's wake-ups are for clients waiting for news, and a
    // thousand frames a second would otherwise wake every sleeping client each time.
    for (;;) {
        const std::uint32_t ticket = stopping_.ticket();
        if (stopped_.load(std::memory_order_acquire))
            return false;
        if (!stopping_.wait_until(ticket, deadline))
            return !stopped_.load(std::memory_order_acquire);
    }
}

} // namespace kg_web

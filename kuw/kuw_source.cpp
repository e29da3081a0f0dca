/*
 * Delivers a source's events to its linked sinks and keeps the current event for sinks that
 * subscribe later. Starting, ending and resetting update the core before walking the list, so a
 * sink that calls back sees the new state. Joins are stamped with a rising count and leaving
 * repairs the walks in progress, so the list may change during a delivery.
 */
#include "kuw/kuw_source.h"

#include "kuw/kuw_sink.h"
#include "kuw/kuw_tsd.h"

namespace kuw {

template <class F>
void evtsource_data_t::for_each_sink(F deliver)
{
    // With joins_ at 3 here, a sink joining during the walk is stamped 4 and ends it.
    const std::uint64_t joined_before = joins_;
    walk_t walk{sinks_.front(), walks_};
    walks_ = &walk;
    while (sink_link_t* link = walk.next) {
        if (link->joined > joined_before)
            break; // it and every sink after it joined during this delivery
        // Advanced before the call, since deliver may destroy this sink.
        walk.next = sinks_.next(link);
        deliver(*link->sink);
    }
    walks_ = walk.outer;
}

void evtsource_data_t::join(sink_link_t& link) noexcept
{
    link.joined = ++joins_;
    sinks_.push_back(&link);
}

void evtsource_data_t::leave(sink_link_t& link) noexcept
{
    if (!link.is_linked())
        return;
    // Outer walks are checked too, as several may be about to visit this link.
    for (walk_t* walk = walks_; walk; walk = walk->outer)
        if (walk->next == &link)
            walk->next = sinks_.next(&link);
    link.unlink();
}

evtsource_data_t::evtsource_data_t(const data_t& path, event_data_source_real_t* owner)
    : path_(path), owner_(owner)
{
}

void evtsource_data_t::event_start(unsigned seq, const data_nb_t& id, const xevent_data_buffer_t& buffer)
{
    open_ = true;
    seq_ = seq;
    id_ = id;
    buffer_ = buffer.data();
    for_each_sink([&](event_data_sink_t& sink) { sink.event_start(seq, id, buffer); });
}

bool evtsource_data_t::event_end(std::uint64_t time)
{
    if (!open_)
        return false;
    // Cleared first, so a sink subscribing during event_end is not started on the ended event.
    open_ = false;
    id_ = data_nb_t();
    buffer_.clear();
    for_each_sink([&](event_data_sink_t& sink) { sink.event_end(time); });
    return true;
}

void evtsource_data_t::buffer_reset(unsigned signal, std::uint64_t time, const dataqueue_t& fresh)
{
    if (!open_)
        return;
    const dataqueue_t old = buffer_->queue(signal);
    buffer_->set_queue(signal, fresh);
    for_each_sink([&](event_data_sink_t& sink) { sink.event_buffer_reset(signal, time, old, fresh); });
}

event_data_source_real_t::event_data_source_real_t(const data_t& path)
    : core_(new evtsource_data_t(path, this))
{
}

event_data_source_real_t::~event_data_source_real_t() { source_shutdown(); }

void event_data_source_real_t::source_shutdown()
{
    if (!core_)
        return;
    fastcall([this] {
        evtsource_data_t& core = *core_;
        core.event_end(tsd_time());
        while (sink_link_t* link = core.sinks_.front())
            core.leave(*link);
        // Sinks may still hold the core; the null owner tells them it is shut down.
        core.owner_ = nullptr;
        core_.clear();
    });
}

void event_data_source_real_t::source_ended(unsigned) {}

} // namespace kuw

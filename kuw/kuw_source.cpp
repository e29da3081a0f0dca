#include "kuw/kuw_source.h"

#include "kuw/kuw_sink.h"
#include "kuw/kuw_tsd.h"

namespace kuw {

namespace {

// Calls deliver(sink) for every sink of the list. A sink may leave during its own call; if the
// one after it leaves meanwhile, the walk ends there.
template <class F>
void for_each_sink(kuc::list_t<sink_link_t, 1>& sinks, F deliver)
{
    for (sink_link_t* link = sinks.front(); link;) {
        sink_link_t* next = sinks.next(link);
        deliver(*link->sink);
        link = next && next->is_linked() ? next : nullptr;
    }
}

} // namespace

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
    for_each_sink(sinks_, [&](event_data_sink_t& sink) { sink.event_start(seq, id, buffer); });
}

bool evtsource_data_t::event_end(std::uint64_t time)
{
    if (!open_)
        return false;
    open_ = false;
    id_ = data_nb_t();
    buffer_.clear();
    for_each_sink(sinks_, [&](event_data_sink_t& sink) { sink.event_end(time); });
    return true;
}

void evtsource_data_t::buffer_reset(unsigned signal, std::uint64_t time, const dataqueue_t& fresh)
{
    if (!open_)
        return;
    const dataqueue_t old = buffer_->queue(signal);
    buffer_->set_queue(signal, fresh);
    for_each_sink(sinks_, [&](event_data_sink_t& sink) { sink.event_buffer_reset(signal, time, old, fresh); });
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
        core.sinks_.clear();
        core.owner_ = nullptr;
        core_.clear();
    });
}

void event_data_source_real_t::source_ended(unsigned) {}

} // namespace kuw

/*
 * Moves a sink between sources on the fast thread, where deliveries also run, so neither needs a
 * lock.
 */
#include "kuw/kuw_sink.h"

#include "kuw/kuw_tsd.h"

namespace kuw {

event_data_sink_t::event_data_sink_t() noexcept { link_.sink = this; }

event_data_sink_t::~event_data_sink_t() { unsubscribe(); }

void event_data_sink_t::subscribe_and_ping(const event_data_source_t& source)
{
    const kuc::ref_t<evtsource_data_t>& core = source.core();
    (void)core.operator->(); // an empty handle is an invariant failure
    subscribed_ = true;
    fastcall([&] {
        if (source_)
            source_->leave(link_);
        // Kept even for a source already shut down; link_ then stays unlinked.
        source_ = core;
        if (!core->owner_) // shut down: it takes no sinks
            return;
        // Joined before event_start, so a sink that unsubscribes inside that call is really
        // removed.
        core->join(link_);
        if (core->open_)
            event_start(core->seq_, core->id_, xevent_data_buffer_t(core->buffer_));
    });
}

void event_data_sink_t::unsubscribe()
{
    // A sink that never subscribed can thus be destroyed without a host.
    if (!subscribed_)
        return;
    fastcall([this] {
        if (source_)
            source_->leave(link_);
        source_.clear();
    });
}

void event_data_sink_t::event_ended(unsigned seq)
{
    if (source_ && source_->owner_)
        source_->owner_->source_ended(seq);
}

} // namespace kuw

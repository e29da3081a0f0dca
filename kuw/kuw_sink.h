// Event sinks.
//
// A kuw::event_data_sink_t receives the events of the one source it is subscribed to:
// event_start, event_end and event_buffer_reset, on the fast thread. Subscribing to a source
// whose event is in progress starts that event on the sink at once, with the event's buffer,
// read from its beginning (subscribe_and_ping). A sink tells its source that it has finished
// with an event through event_ended, which reaches the source owner's source_ended.
#pragma once

#include "kucross/kuc_ref.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_export.h"
#include "kuw/kuw_source.h"

#include <cstdint>

namespace kuw {

class KUW_EXPORT event_data_sink_t {
public:
    event_data_sink_t() noexcept;
    // Effects: unsubscribes. Thread: as unsubscribe.
    virtual ~event_data_sink_t();

    event_data_sink_t(const event_data_sink_t&) = delete;
    event_data_sink_t& operator=(const event_data_sink_t&) = delete;

    // Effects: subscribes to source (an empty handle asserts "ptr_"), leaving an earlier
    // subscription; when the source has an event in progress, starts it on this sink before the
    // call returns. A source that has been shut down takes no sinks. Thread: [any thread]; the
    // subscription and the start run on the fast thread (tsd_fastcall).
    void subscribe_and_ping(const event_data_source_t& source);

    // Effects: leaves the source; once the call returns no sink operation is called any more.
    // Nothing when not subscribed. Thread: [any thread]; runs on the fast thread (tsd_fastcall).
    void unsubscribe();

    // Effects: tells the source's owner that this sink has finished with event seq
    // (source_ended). Nothing when not subscribed or when the source has been shut down.
    // Thread: [fast thread].
    void event_ended(unsigned seq);

    // Returns: the source subscribed to, or an empty reference.
    const kuc::ref_t<evtsource_data_t>& subscription() const noexcept { return source_; }

    // An event of the source starts; buffer holds its data. [fast thread]
    virtual void event_start(unsigned seq, const data_nb_t& id, const xevent_data_buffer_t& buffer) = 0;
    // The current event ends at time. Returns: the sink's own result. [fast thread]
    virtual bool event_end(std::uint64_t time) = 0;
    // The current event's signal has a new queue (fresh) instead of old, from time on.
    // [fast thread]
    virtual void event_buffer_reset(unsigned signal, std::uint64_t time, const dataqueue_t& old_queue,
                                    const dataqueue_t& new_queue) = 0;

private:
    friend class evtsource_data_t;
    friend class event_data_source_real_t;

    kuc::ref_t<evtsource_data_t> source_; // written on the fast thread only
    sink_link_t link_;
    bool subscribed_ = false; // ever subscribed; read and written by the sink's owner only
};

} // namespace kuw

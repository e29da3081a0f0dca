/*
 * Counts and passes on what an agent writes to its outputs. root_wire subscribes a new wire to a
 * source; each event start moves that wire's listener to the event's queue, and each write there
 * raises the shared count and reaches the observer, if there is one. An event's end is
 * acknowledged at once.
 */
#include "host/runtime/khost_consumer.h"

#include "kuw/kuw_buffer.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_sink.h"
#include "kuw/kuw_tsd.h"

namespace khost {

// The consumer's wire for one output source. Sink and listener callbacks: [fast thread].
class blob_consumer_t::consumer_wire_t final : public kuw::wire_t,
                                               public kuw::event_data_sink_t,
                                               public kuw::dataqueue_listener_t,
                                               public kuc::element_t<0> {
public:
    // Effects: joins the consumer's live wires (and leaves them when destroyed).
    explicit consumer_wire_t(blob_consumer_t& consumer) : consumer_(consumer) { consumer.wires_.push_back(this); }
    ~consumer_wire_t() override
    {
        unsubscribe();
        // Watching an empty queue only detaches the listener. It goes through a fast call because
        // the callbacks that use watched_ run on that thread.
        kuw::fastcall([this] { watch(kuw::dataqueue_t(), 0); });
    }

    // [host callback thread]
    void wire_closed() override { delete this; }

    void event_start(unsigned seq, const kuw::data_nb_t&, const kuw::xevent_data_buffer_t& buffer) override
    {
        watch(buffer.queue(1), seq);
        if (consumer_.observer_)
            consumer_.observer_->event_started(seq);
    }
    bool event_end(std::uint64_t) override
    {
        event_ended(subscription()->event_seq());
        return true;
    }
    void event_buffer_reset(unsigned, std::uint64_t, const kuw::dataqueue_t&, const kuw::dataqueue_t&) override {}

    void queue_written(const kuw::dataqueue_t&, const kuw::data_nb_t& datum) noexcept override
    {
        consumer_.blobs_.fetch_add(1, std::memory_order_relaxed);
        if (consumer_.observer_)
            consumer_.observer_->blob_written(watched_seq_, datum);
    }

private:
    // Effects: listens to queue, of output event seq, instead of the one before. [fast thread]
    void watch(const kuw::dataqueue_t& queue, unsigned seq)
    {
        // The old queue must lose its listener before watched_ is overwritten, since the wire
        // keeps no other handle to it.
        if (watched_)
            watched_.set_listener(nullptr);
        watched_ = queue;
        // Set before the listener is attached, so a datum is never reported under the previous
        // event's number.
        watched_seq_ = seq;
        if (watched_)
            watched_.set_listener(this);
    }

    blob_consumer_t& consumer_;
    kuw::dataqueue_t watched_;
    unsigned watched_seq_ = 0;
};

blob_consumer_t::blob_consumer_t(blob_observer_t* observer) : kuw::root_t(0), observer_(observer) {}

blob_consumer_t::~blob_consumer_t()
{
    tracked_invalidate();
    // Each deleted wire leaves wires_, so front() moves on until the list is empty.
    while (consumer_wire_t* wire = wires_.front())
        delete wire;
}

kuw::wire_t* blob_consumer_t::root_wire(const kuw::event_data_source_t& source)
{
    auto* wire = new consumer_wire_t(*this);
    wire->subscribe_and_ping(source);
    return wire;
}

} // namespace khost

#include "bench/bench_graph.h"

#include "kuw/kuw_buffer.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_sink.h"
#include "kuw/kuw_source.h"
#include "kuw/kuw_tsd.h"

#include <optional>

namespace kgbench {

unsigned note_of_key(unsigned key) { return (20 + key) % 128 + 1; }

unsigned colour_of_channel(unsigned channel) { return (channel - 1) % 3 + 1; }

namespace {

// The consumer's wire for one output source of the agent: listens to signal 1 of every output
// buffer it is given and reports each event's end back at once. Sink and listener callbacks:
// [fast thread].
class consumer_wire_t final : public kuw::wire_t, public kuw::event_data_sink_t, public kuw::dataqueue_listener_t {
public:
    consumer_wire_t(blob_observer_t* observer, std::uint64_t& count) : observer_(observer), count_(count) {}
    ~consumer_wire_t() override
    {
        unsubscribe();
        kuw::fastcall([this] { watch(kuw::dataqueue_t()); });
    }

    // [host callback thread]
    void wire_closed() override { delete this; }

    void event_start(unsigned, const kuw::data_nb_t&, const kuw::xevent_data_buffer_t& buffer) override
    {
        watch(buffer.queue(1));
    }
    bool event_end(std::uint64_t) override
    {
        event_ended(subscription()->event_seq());
        return true;
    }
    void event_buffer_reset(unsigned, std::uint64_t, const kuw::dataqueue_t&, const kuw::dataqueue_t&) override {}

    void queue_written(const kuw::dataqueue_t&, const kuw::data_nb_t& datum) noexcept override
    {
        ++count_;
        if (observer_)
            observer_->blob_seen(datum);
    }

private:
    void watch(const kuw::dataqueue_t& queue)
    {
        if (watched_)
            watched_.set_listener(nullptr);
        watched_ = queue;
        if (watched_)
            watched_.set_listener(this);
    }

    blob_observer_t* const observer_;
    std::uint64_t& count_;
    kuw::dataqueue_t watched_;
};

// The root that the agent's output is connected to. [host callback thread]
class consumer_root_t final : public kuw::root_t {
public:
    explicit consumer_root_t(blob_observer_t* observer) : kuw::root_t(0), observer_(observer) {}
    ~consumer_root_t() override { tracked_invalidate(); }

    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override
    {
        auto* wire = new consumer_wire_t(observer_, count_);
        wire->subscribe_and_ping(source);
        return wire;
    }

    std::uint64_t count_ = 0; // [fast thread]

private:
    blob_observer_t* const observer_;
};

// The host's input source; the open event's buffer is read and written on the fast thread.
class input_source_t final : public kuw::event_data_source_real_t {
public:
    input_source_t() : kuw::event_data_source_real_t(kuw::makestring("bench")) {}
    ~input_source_t() override { source_shutdown(); }

    std::optional<kuw::xevent_data_buffer_t> buffer; // [fast thread]
    unsigned seq = 0;                                // [fast thread]
};

} // namespace

struct agent_graph_t::parts_t {
    explicit parts_t(blob_observer_t* observer) : consumer(observer) {}

    consumer_root_t consumer;
    kuw::root_ctl_t input;
    input_source_t source;
    kuw::wire_ctl_t wire;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
};

agent_graph_t::agent_graph_t(khost::host_t& host, unsigned keys, blob_observer_t* observer,
                             kuw::clockhandle_t* input_clock)
    : parts_(std::make_unique<parts_t>(observer))
{
    parts_t& p = *parts_;
    p.agent = std::make_unique<keyglow_plg::keyglow_t>(&host.domain(), kuw::cookie_t(&p.consumer), keys);
    // Re-deriving once, with the last key, gives the same state as re-deriving with every key.
    for (unsigned key = 1; key <= keys; ++key)
        p.agent->set_note_for_key(key, note_of_key(key), key == keys);
    for (unsigned channel = 1; channel <= 16; ++channel)
        p.agent->set_channel_color(channel, colour_of_channel(channel));
    if (input_clock)
        p.input.set_clock(input_clock);
    p.input.connect(p.agent->cookie());
    p.input.connect_wire(&p.wire, p.source.source());
}

agent_graph_t::~agent_graph_t() { parts_->agent.reset(); }

keyglow_plg::keyglow_t& agent_graph_t::agent() noexcept { return *parts_->agent; }

void agent_graph_t::open_event()
{
    input_source_t& source = parts_->source;
    kuw::fastcall([&source] {
        source.buffer.emplace(std::uint64_t(1), std::size_t(128));
        source.evtsource()->event_start(++source.seq, kuw::makereal_nb(0, kuw::tsd_time()), *source.buffer);
    });
}

void agent_graph_t::write_midi(std::uint64_t time, std::uint8_t status, std::uint8_t data1,
                               std::uint8_t data2) noexcept
{
    const std::uint8_t bytes[3] = {status, data1, data2};
    parts_->source.buffer->queue(1).write_fast(kuw::makeblob_nb(time, bytes, sizeof bytes));
}

std::uint64_t agent_graph_t::blobs() const noexcept { return parts_->consumer.count_; }

} // namespace kgbench

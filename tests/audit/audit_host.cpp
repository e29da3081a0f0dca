#include "tests/audit/audit_host.h"

#include "kuw/kuw_data.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_sink.h"
#include "kuw/kuw_tsd.h"

namespace kgaudit {

namespace {

// Counts the data of signal 1 of each output buffer it is given; reports every event's end back
// at once. Sink and listener callbacks: [fast thread]; they allocate nothing.
class counting_wire_t final : public kuw::wire_t, public kuw::event_data_sink_t, public kuw::dataqueue_listener_t {
public:
    explicit counting_wire_t(std::atomic<std::uint64_t>& count) : count_(count) {}
    ~counting_wire_t() override
    {
        unsubscribe();
        kuw::fastcall([this] { watch(kuw::dataqueue_t()); });
    }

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

    void queue_written(const kuw::dataqueue_t&, const kuw::data_nb_t&) noexcept override
    {
        count_.fetch_add(1, std::memory_order_relaxed);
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

    std::atomic<std::uint64_t>& count_;
    kuw::dataqueue_t watched_;
};

} // namespace

kuw::wire_t* consumer_t::root_wire(const kuw::event_data_source_t& source)
{
    auto* wire = new counting_wire_t(blobs_);
    wire->subscribe_and_ping(source);
    return wire;
}

input_t::input_t(std::size_t queue_size)
    : kuw::event_data_source_real_t(kuw::makestring("audit")), queue_size_(queue_size)
{
}

input_t::~input_t()
{
    wire_.close();
    source_shutdown();
}

void input_t::connect(const kuw::cookie_t& agent, kuw::clockhandle_t* clock)
{
    if (clock)
        ctl_.set_clock(clock);
    ctl_.connect(agent);
    ctl_.connect_wire(&wire_, source());
}

void input_t::start_event(std::uint64_t time)
{
    buffer_.emplace(std::uint64_t(1), queue_size_);
    evtsource()->event_start(++seq_, kuw::makereal_nb(0, time), *buffer_);
}

void input_t::write_midi(std::uint64_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const std::uint8_t bytes[3] = {status, data1, data2};
    buffer_->queue(1).write_fast(kuw::makeblob_nb(time, bytes, sizeof bytes));
}

void input_t::end_event(std::uint64_t time) { evtsource()->event_end(time); }

} // namespace kgaudit

#include "host/validate/vld_consumer.h"

#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_sink.h"
#include "kuw/kuw_tsd.h"

#include <algorithm>
#include <cstring>

namespace kgvalidate {

// The sink of one output source of the agent. Thread: construction, wire_closed and destruction
// [host callback thread]; sink and listener callbacks [fast thread].
class check_wire_t final : public kuw::wire_t, public kuw::event_data_sink_t, public kuw::dataqueue_listener_t {
public:
    check_wire_t(check_consumer_t& root, const kuw::event_data_source_t& source) : root_(root)
    {
        root_.wires_.push_back(this);
        subscribe_and_ping(source);
    }

    // Detaches the listener (a ring keeps a plain pointer to it) before the wire goes.
    ~check_wire_t() override
    {
        unsubscribe();
        kuw::fastcall([this] { watch(kuw::dataqueue_t(), 0); });
        std::erase(root_.wires_, this);
    }

    void wire_closed() override { delete this; }

    void event_start(unsigned seq, const kuw::data_nb_t&, const kuw::xevent_data_buffer_t& buffer) override
    {
        seq_ = seq;
        ++root_.counts_.events;
        watch(buffer.queue(1), seq);
    }

    bool event_end(std::uint64_t) override
    {
        ++root_.counts_.ended;
        event_ended(seq_);
        return true;
    }

    void event_buffer_reset(unsigned, std::uint64_t, const kuw::dataqueue_t&, const kuw::dataqueue_t&) override {}

    void queue_written(const kuw::dataqueue_t&, const kuw::data_nb_t& datum) noexcept override
    {
        root_.record(watched_seq_, datum);
    }

private:
    // Listens to queue (of output event seq) instead of the previous one. [fast thread]
    void watch(const kuw::dataqueue_t& queue, unsigned seq)
    {
        if (watched_)
            watched_.set_listener(nullptr);
        watched_ = queue;
        watched_seq_ = seq;
        if (watched_)
            watched_.set_listener(this);
    }

    check_consumer_t& root_;
    unsigned seq_ = 0;           // the latest output event; [fast thread]
    kuw::dataqueue_t watched_;   // [fast thread]
    unsigned watched_seq_ = 0;   // [fast thread]
};

check_consumer_t::check_consumer_t(std::uint32_t keys) : kuw::root_t(0), keys_(keys), latest_(keys, 0) {}

check_consumer_t::~check_consumer_t()
{
    tracked_invalidate();
    while (!wires_.empty())
        delete wires_.back();
}

kuw::wire_t* check_consumer_t::root_wire(const kuw::event_data_source_t& source)
{
    return new check_wire_t(*this, source);
}

void check_consumer_t::record(unsigned seq, const kuw::data_nb_t& datum) noexcept
{
    if (keys_ == 0 || !datum.is_blob() || datum.blob_size() != keys_) {
        ++counts_.bad;
        return;
    }
    ++counts_.blobs;
    std::memcpy(latest_.data(), datum.blob_data(), keys_);
    latest_seq_ = seq;
    any_ = true;
}

check_consumer_t::counts_t check_consumer_t::counts() const
{
    counts_t copy;
    kuw::fastcall([&] { copy = counts_; });
    return copy;
}

check_consumer_t::latest_t check_consumer_t::latest() const
{
    latest_t copy;
    copy.bytes.resize(keys_);
    kuw::fastcall([&] {
        copy.any = any_;
        copy.seq = latest_seq_;
        std::copy(latest_.begin(), latest_.end(), copy.bytes.begin());
    });
    return copy;
}

} // namespace kgvalidate

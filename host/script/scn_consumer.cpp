#include "host/script/scn_consumer.h"

#include "kuw/kuw_sink.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace kg_script {

// One consumer wire: the sink of one output source of the agent.
class consumer_wire_t final : public kuw::wire_t, public kuw::event_data_sink_t {
public:
    consumer_wire_t(consumer_root_t& root, const kuw::event_data_source_t& source)
        : root_(root), path_(source.path().as_string())
    {
        root_.wires_.push_back(this);
        subscribe_and_ping(source);
    }

    ~consumer_wire_t() override
    {
        unsubscribe();
        watches_.clear();
        std::erase(root_.wires_, this);
    }

    void wire_closed() override { delete this; }

    void event_start(unsigned seq, const kuw::data_nb_t& id, const kuw::xevent_data_buffer_t& buffer) override
    {
        seq_ = seq;
        output_t& out = root_.out_;
        out.put("out-start ");
        out.put(path_);
        out.put(' ');
        out.put_number(seq);
        out.put(' ');
        if (id.is_null())
            out.put('-');
        else
            out.put_number(id.time());
        out.end_line();
        watch(buffer.queue(1), seq);
    }

    bool event_end(std::uint64_t time) override
    {
        output_t& out = root_.out_;
        out.put("out-end ");
        out.put(path_);
        out.put(' ');
        out.put_number(seq_);
        out.put(' ');
        out.put_number(time);
        out.end_line();
        event_ended(seq_);
        return true;
    }

    void event_buffer_reset(unsigned signal, std::uint64_t, const kuw::dataqueue_t&, const kuw::dataqueue_t& fresh) override
    {
        if (signal == 1)
            watch(fresh, seq_);
    }

private:
    // The listener on the signal-1 queue of one output buffer; prints its blobs under the
    // sequence number of the event that the buffer was given with.
    class watch_t final : public kuw::dataqueue_listener_t {
    public:
        watch_t(consumer_wire_t& wire, const kuw::dataqueue_t& queue, unsigned seq) : wire_(wire), queue_(queue), seq_(seq)
        {
            queue_.set_listener(this);
        }

        // Effects: leaves the queue, unless another listener has taken it over.
        ~watch_t()
        {
            if (queue_.ring()->listener == this)
                queue_.set_listener(nullptr);
        }

        watch_t(const watch_t&) = delete;
        watch_t& operator=(const watch_t&) = delete;

        // Returns: whether no one but this watch holds the queue, so no write can come.
        bool orphaned() const noexcept { return queue_.ring()->refcount() == 1; }

        void queue_written(const kuw::dataqueue_t&, const kuw::data_nb_t& datum) noexcept override
        {
            if (!datum.is_blob()) // the agent writes blobs only
                return;
            output_t& out = wire_.root_.out_;
            out.put("blob ");
            out.put(wire_.path_);
            out.put(' ');
            out.put_number(seq_);
            out.put_hex_bytes(datum.blob_data(), datum.blob_size());
            out.end_line();
        }

    private:
        consumer_wire_t& wire_;
        kuw::dataqueue_t queue_;
        unsigned seq_;
    };

    void watch(const kuw::dataqueue_t& queue, unsigned seq)
    {
        std::erase_if(watches_, [](const std::unique_ptr<watch_t>& w) { return w->orphaned(); });
        if (queue)
            watches_.push_back(std::make_unique<watch_t>(*this, queue, seq));
    }

    consumer_root_t& root_;
    std::string path_;
    unsigned seq_ = 0;
    std::vector<std::unique_ptr<watch_t>> watches_;
};

consumer_root_t::consumer_root_t(output_t& out) : kuw::root_t(0), out_(out) {}

consumer_root_t::~consumer_root_t()
{
    while (!wires_.empty())
        delete wires_.back();
}

kuw::wire_t* consumer_root_t::root_wire(const kuw::event_data_source_t& source)
{
    return new consumer_wire_t(*this, source);
}

} // namespace kg_script

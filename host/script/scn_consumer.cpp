#include "host/script/scn_consumer.h"

#include "kuw/kuw_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kgscript {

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
        std::string text = "out-start " + path_ + ' ' + std::to_string(seq) + ' ';
        text += id.is_null() ? std::string("-") : std::to_string(id.time());
        root_.out_.line(text);
        watch(buffer.queue(1), seq);
    }

    bool event_end(std::uint64_t time) override
    {
        root_.out_.line("out-end " + path_ + ' ' + std::to_string(seq_) + ' ' + std::to_string(time));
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
            std::string text = "blob " + wire_.path_ + ' ' + std::to_string(seq_);
            const unsigned char* bytes = datum.blob_data();
            for (std::size_t i = 0; i < datum.blob_size(); ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
                text += hex;
            }
            wire_.root_.out_.line(text);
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

} // namespace kgscript

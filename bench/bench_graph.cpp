/*
 * Joins one agent to an input source and a consumer, so that a benchmark only has to open an event
 * and write messages. A message goes from the open event's buffer over the wire to the agent,
 * whose output reaches the consumer, which counts it. All these objects live in one parts_t.
 * open_event has to run before the first write_midi, because it makes the buffer that write_midi
 * dereferences.
 */
#include "bench/bench_graph.h"

#include "kuw/kuw_buffer.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"
#include "kuw/kuw_tsd.h"

#include <optional>

namespace kgbench {

// Key 1 gives 21 % 128 + 1 = 22. Key 107 gives 128, the highest value, and key 108 wraps to 1, so
// the result is never 0.
unsigned note_of_key(unsigned key) { return (20 + key) % 128 + 1; }

unsigned colour_of_channel(unsigned channel) { return (channel - 1) % 3 + 1; }

namespace {

// The host's input source; the open event's buffer is read and written on the fast thread.
class input_source_t final : public kuw::event_data_source_real_t {
public:
    input_source_t() : kuw::event_data_source_real_t(kuw::makestring("bench")) {}
    ~input_source_t() override { source_shutdown(); }

    std::optional<kuw::xevent_data_buffer_t> buffer; // [fast thread]
    unsigned seq = 0;                                // [fast thread]
};

} // namespace

// Members are destroyed in reverse order of declaration, so the consumer, whose cookie the agent
// is built with, outlives the agent.
struct agent_graph_t::parts_t {
    explicit parts_t(khost::blob_observer_t* observer) : consumer(observer) {}

    khost::blob_consumer_t consumer;
    kuw::root_ctl_t input;
    input_source_t source;
    kuw::wire_ctl_t wire;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
};

agent_graph_t::agent_graph_t(khost::host_t& host, unsigned keys, khost::blob_observer_t* observer,
                             kuw::clockhandle_t* input_clock)
    : parts_(std::make_unique<parts_t>(observer))
{
    parts_t& p = *parts_;
    p.agent = std::make_unique<keyglow_plg::keyglow_t>(&host.domain(), p.consumer.cookie(), keys);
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
        // If an earlier event left a buffer here, emplace destroys it before building the new one,
        // so later writes go to the new event only.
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

std::uint64_t agent_graph_t::blobs() const noexcept { return parts_->consumer.blobs(); }

} // namespace kgbench

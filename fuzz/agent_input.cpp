// The fuzz target of the agent's MIDI decoder and lighting state through the host's operations.
//
// The input is read as a sequence of operations on one key-lighting agent in a manual host:
// each operation is a byte for the operation (modulo 11, in the order below), a byte for the
// source S (read by every operation, used by those that take one) and then its arguments; the
// run ends where the input does, and missing bytes read as 0. The operations:
//
//   build K       a new agent of K % 65 keys (the earlier one goes first)
//   destroy       the agent goes
//   open S        source S % 3 is offered to the agent (replacing its wire)
//   close S       the host closes the wire of source S
//   rootclose     the host closes the agent's root
//   start S F     source S starts an event; F & 1: with an id at the host time
//   datum S F ... a datum on source S's event: F & 7 picks a blob of the F >> 3 & 7 bytes that
//                 follow on signal 1, on signal 2, a blob of no bytes, a datum with no value or
//                 a real number
//   end S         source S's event ends at the host time
//   reset S F     signal 1 + (F & 1) of source S's event gets a fresh queue
//   tick T        the host ticks T microseconds later
//   setter W ...  setter W % 12 with its arguments (value())
//
// Every blob that reaches the consumer must be exactly the agent's key count long, and an agent
// of 0 keys must send none (kg_validate::check_consumer_t counts the others, each a finding);
// every non-blocking block that an input takes must be back at its end.
#include "fuzz/fuzz_inputs.h"
#include "fuzz/nb_blocks_check.h"
#include "host/agent/agent_settings.h"
#include "host/runtime/khost_manual.h"
#include "host/validate/vld_consumer.h"
#include "kucross/kuc_nbmalloc.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"
#include "plg_keyglow/src/keyglow.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr unsigned source_count = 3;
constexpr std::size_t queue_size = 16;

// The input, byte by byte; past its end every byte reads as 0. [the fuzzer's thread]
class reader_t {
public:
    reader_t(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const noexcept { return next_ >= size_; }
    std::uint8_t byte() noexcept { return next_ < size_ ? data_[next_++] : 0; }

    // A setter argument: mostly small, often an edge of a range, sometimes any 32 bits.
    std::uint32_t value() noexcept
    {
        static constexpr std::uint32_t edges[] = {0, 1, 3, 4, 15, 16, 17, 127, 128, 129, 255, 256, 0x7fffffff, 0x80000000, 0xffffffff};
        const std::uint8_t b = byte();
        if (b < 0xc0)
            return b % 70;
        if (b < 0xf0)
            return edges[b % std::size(edges)];
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

// A host source and the control of the agent's wire for it. [the fuzzer's thread, which is the
// manual host's fast thread]
class source_t final : public kuw::event_data_source_real_t {
public:
    explicit source_t(unsigned index) : kuw::event_data_source_real_t(kuw::makestring("in" + std::to_string(index))) {}
    ~source_t() override { source_shutdown(); }

    kuw::xevent_data_buffer_t buffer;
    kuw::wire_ctl_t ctl;
};

// The host, its consumer, its sources and the agent, torn down in that reverse order.
struct graph_t {
    khost::manual_host_t host;
    std::unique_ptr<kg_validate::check_consumer_t> consumer;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
    kuw::root_ctl_t input;
    std::unique_ptr<source_t> sources[source_count];
    std::uint64_t now = 0;
    unsigned seq = 0;
    bool bad_data = false; // a datum that is not a blob of the key count reached a consumer

    graph_t()
    {
        for (unsigned i = 0; i < source_count; ++i)
            sources[i] = std::make_unique<source_t>(i);
    }

    ~graph_t() { destroy(); }

    void build(std::uint32_t keys)
    {
        destroy();
        consumer = std::make_unique<kg_validate::check_consumer_t>(keys);
        agent = std::make_unique<keyglow_plg::keyglow_t>(&host.domain(), consumer->cookie(), keys);
        input.connect(agent->cookie());
    }

    void destroy()
    {
        agent.reset();
        if (consumer && consumer->counts().bad != 0)
            bad_data = true;
        consumer.reset();
        input.connect(kuw::cookie_t());
    }

    // Effects: calls setting which (of the agent's table) with arguments read from in: the first
    // a value, a later flag a byte, any other a value; semitones either sign. [the fuzzer's
    // thread]
    void setter(unsigned which, reader_t& in)
    {
        const kg_agent::setting_t& setting = kg_agent::settings[which % kg_agent::setting_count];
        kg_agent::setting_args_t args{};
        for (std::size_t i = 0; i < setting.arity; ++i) {
            const kg_agent::arg_kind_t kind = setting.args[i].kind;
            if (i > 0 && kind == kg_agent::arg_kind_t::flag) {
                args[i] = in.byte() & 1;
                continue;
            }
            const std::uint32_t x = in.value();
            args[i] = kind == kg_agent::arg_kind_t::semitones ? (x % 2 ? ~x : x)
                      : kind == kg_agent::arg_kind_t::flag    ? x & 1
                                                              : x;
        }
        setting.call(*agent, args);
    }

    void datum(source_t& s, reader_t& in)
    {
        const std::uint8_t form = in.byte();
        std::uint8_t bytes[7];
        const std::size_t count = form >> 3 & 7;
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = in.byte();
        if (!s.evtsource()->event_open())
            return;
        const std::uint64_t t = now + 1;
        switch (form & 7) {
        case 0:
        case 1:
        case 2:
            s.buffer.queue(1).write_fast(kuw::makeblob_nb(t, bytes, count));
            break;
        case 3:
            s.buffer.queue(2).write_fast(kuw::makeblob_nb(t, bytes, count));
            break;
        case 4:
            s.buffer.queue(1).write_fast(kuw::makeblob_nb(t, bytes, 0));
            break;
        case 5:
            s.buffer.queue(1).write_fast(kuw::makenone_nb(t));
            break;
        default:
            s.buffer.queue(1).write_fast(kuw::makereal_nb(count, t));
            break;
        }
    }

    void run(reader_t& in)
    {
        while (!in.done()) {
            const std::uint8_t op = in.byte();
            source_t& s = *sources[in.byte() % source_count];
            switch (op % 11) {
            case 0:
                build(in.byte() % 65);
                break;
            case 1:
                destroy();
                break;
            case 2:
                if (agent)
                    input.connect_wire(&s.ctl, s.source());
                break;
            case 3:
                s.ctl.close();
                break;
            case 4:
                input.close();
                break;
            case 5:
                s.buffer = kuw::xevent_data_buffer_t(0x3, queue_size);
                s.evtsource()->event_start(++seq, in.byte() & 1 ? kuw::makereal_nb(0, now) : kuw::data_nb_t(), s.buffer);
                break;
            case 6:
                datum(s, in);
                break;
            case 7:
                s.evtsource()->event_end(now);
                break;
            case 8: {
                const unsigned signal = 1 + (in.byte() & 1);
                if (s.evtsource()->event_open())
                    s.evtsource()->buffer_reset(signal, now, kuw::dataqueue_t(queue_size));
                break;
            }
            case 9:
                now += in.byte();
                host.tick(now);
                break;
            case 10:
                if (agent)
                    setter(in.byte(), in);
                break;
            }
        }
    }
};

} // namespace

namespace kgfuzz {

result_t agent_input(const std::uint8_t* data, std::size_t size)
{
    const std::int64_t blocks_before = kuc::nb_stats().blocks_in_use;
    bool bad_data = false;
    {
        reader_t in(data, size);
        graph_t graph;
        graph.run(in);
        graph.destroy();
        bad_data = graph.bad_data;
    }
    if (bad_data)
        return {0, "a datum that is not a blob of the agent's key count reached the consumer"};
    // Every block an input takes must be back once its graph is gone.
    return {0, blocks_not_back(blocks_before)};
}

} // namespace kgfuzz

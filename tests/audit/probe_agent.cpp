/*
 * Counts and logs the data that reach a wire. A blob is also logged byte by byte, may flip a cell,
 * and then goes out through send(), which copies the wire's matrix into a new blob. touch()
 * reaches the same send() through touch_static. matrix_ has no lock, so both paths must stay on
 * the fast thread.
 */
#include "tests/audit/probe_agent.h"

#include "kucross/kuc_log.h"
#include "kuw/kuw_tsd.h"

#include <cstring>

namespace kgaudit {

namespace {

class probe_wire_t final : public simpleagent_wire_t {
public:
    probe_wire_t(probe_agent_t* agent, const kuw::event_data_source_t& source)
        : simpleagent_wire_t(agent, source, 1), agent_(agent)
    {
    }
    // Invalidates while matrix_ still exists; a base destructor would run after it is gone.
    ~probe_wire_t() override { invalidate(); }

    // [fast thread]
    void process(unsigned signal, const kuw::data_nb_t& datum, std::uint64_t time) override
    {
        agent_->processed_.fetch_add(1, std::memory_order_relaxed);
        {
            kuc::msg_t line;
            line << "input_signal" << signal << " timestamp: " << time;
            kuc::log(line);
        }
        if (!datum.is_blob())
            return;
        const std::size_t size = datum.blob_size();
        const unsigned char* bytes = datum.blob_data();
        for (std::size_t i = 0; i < size; ++i) {
            kuc::msg_t line;
            line << "data[" << i << "]: " << unsigned(bytes[i]);
            kuc::log(line);
        }
        // The remainder keeps the index below 88: byte 60 flips cell 60, byte 100 flips cell 12,
        // and a repeat flips it back. A shorter blob flips nothing but is still sent.
        if (size >= 2)
            matrix_[bytes[1] % probe_agent_t::cells] ^= 1;
        send();
    }

    // Effects: sends the matrix as one blob on output signal 1. [fast thread]
    void send()
    {
        unsigned char* payload = nullptr;
        const kuw::data_nb_t blob = kuw::makeblob_nb_ex(kuc::lck_class, 0, sizeof matrix_, &payload);
        if (!payload)
            return;
        std::memcpy(payload, matrix_, sizeof matrix_);
        output_buffer_.queue(1).write_fast(blob);
    }

private:
    probe_agent_t* const agent_;
    std::uint8_t matrix_[probe_agent_t::cells] = {};
};

} // namespace

probe_agent_t::probe_agent_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output)
    : simpleagent_impl_t(domain, output, "probe")
{
}

probe_agent_t::~probe_agent_t()
{
    tracked_invalidate();
    invalidate();
}

simpleagent_wire_t* probe_agent_t::create_wire(const kuw::event_data_source_t& source)
{
    // touch_static downcasts to probe_wire_t unchecked, so returning another wire type here would
    // break it.
    return new probe_wire_t(this, source);
}

void probe_agent_t::touch() { kuw::tsd_fastcall(&touch_static, this, nullptr); }

int probe_agent_t::touch_static(void* a, void*)
{
    auto* agent = static_cast<probe_agent_t*>(a);
    if (!agent->last_wire_.block())
        return 0;
    const kuc::ref_t<kuc::tracked_t::tinterlock_t> block = agent->last_wire_.block();
    // A null target, like a null block above, sends nothing and still returns 0.
    if (kuc::tracked_t* target = block->target())
        if (auto* wire = dynamic_cast<simpleagent_wire_t*>(target))
            static_cast<probe_wire_t*>(wire)->send();
    return 0;
}

} // namespace kgaudit

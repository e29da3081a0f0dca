/*
 * Drives an agent with MIDI events: start_event creates the buffer and announces it to the
 * source's wires, write_midi fills it and end_event finishes the event. Until the first
 * start_event there is no buffer, so write_midi must not come earlier.
 */
#include "tests/audit/audit_host.h"

#include "kuw/kuw_data.h"
#include "kuw/kuw_tsd.h"

namespace kgaudit {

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
    // Set before connecting, so the clock is there when the agent's root opens.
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

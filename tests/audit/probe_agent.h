// A framework-only agent for the audit: the agent core with a wire that does, through the
// framework, what the key-lighting wire does for every MIDI message, and keeps no standard
// container.
//
// kgaudit::probe_agent_t is a simpleagent_impl_t whose wires (probe_wire_t) write, for each
// datum, the same log lines as the key-lighting wire (the input line and one line per byte),
// flip one cell of a fixed 88-cell matrix and send the matrix as a blob on output signal 1.
// Its setting, touch(), is a fast call that sends the newest wire's matrix again, read through
// last_wire_ as the key-lighting agent's settings do. So a run of it goes through the event
// pump, the iterator, the queues, the blobs, the log messages, the fast calls and the ticks,
// and anything it allocates or locks on the fast thread is the framework's.
//
// Thread: construction and destruction are [host callback thread]; touch() is [any thread];
// process, send and the trampoline are [fast thread].
#pragma once

#include "plg_keyglow/src/simpleagent.h"

#include <atomic>
#include <cstdint>

namespace kgaudit {

class probe_agent_t final : public simpleagent_impl_t {
public:
    static constexpr unsigned cells = 88;

    probe_agent_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output);
    ~probe_agent_t() override;

    kuw::cookie_t cookie() { return kuw::cookie_t(this); }

    simpleagent_wire_t* create_wire(const kuw::event_data_source_t& source) override;

    // Effects: the newest wire sends its matrix again. [any thread]; one fast call.
    void touch();

    // Returns: the data that the wires' process took. [any thread]
    std::uint64_t processed() const noexcept { return processed_.load(std::memory_order_relaxed); }

    std::atomic<std::uint64_t> processed_{0}; // written on the fast thread

private:
    static int touch_static(void* a, void* b);
};

} // namespace kgaudit

// The host's side of an audited agent: an input that feeds it MIDI messages and a consumer of
// its output, both free of system allocation and locks on the fast thread, so that whatever the
// audit counts there comes from the agent and the framework.
//
// kgaudit::input_t offers one source to an agent's cookie and drives its events: start, write
// one MIDI message, end. kgaudit::consumer_t is the root the agent's output is connected to
// (khost::blob_consumer_t): it counts the data written to signal 1 of the output buffers.
//
// Thread: construction, connect and destruction are [host callback thread]; start_event,
// write_midi and end_event are [fast thread]; blobs() is [any thread].
#pragma once

#include "host/runtime/khost_consumer.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kgaudit {

// The consumer of the audited agent's output: counts the data of signal 1 and allocates
// nothing on the fast thread.
using consumer_t = khost::blob_consumer_t;

class input_t final : public kuw::event_data_source_real_t {
public:
    // queue_size: the capacity of signal 1's queue in every event's buffer.
    explicit input_t(std::size_t queue_size);
    // Effects: closes the agent's wire, then shuts the source down.
    ~input_t() override;

    // Effects: connects to the agent's cookie with clock (nullptr: none) and offers the source.
    void connect(const kuw::cookie_t& agent, kuw::clockhandle_t* clock = nullptr);

    // Effects: event seq+1 starts at time with a fresh buffer. [fast thread]
    void start_event(std::uint64_t time);
    // Effects: appends a three-byte MIDI message with timestamp time. [fast thread]
    void write_midi(std::uint64_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // Effects: the current event ends at time. [fast thread]
    void end_event(std::uint64_t time);

private:
    const std::size_t queue_size_;
    kuw::root_ctl_t ctl_;
    kuw::wire_ctl_t wire_;
    std::optional<kuw::xevent_data_buffer_t> buffer_; // [fast thread]
    unsigned seq_ = 0;                                // [fast thread]
};

} // namespace kgaudit

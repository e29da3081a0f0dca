// The input sources of the scenario host.
//
// A kg_script::host_source_t is one source NAME of a scenario: an event source whose path is
// NAME, the control of the agent's wire that follows it, and the input queues of its events.
// An event gets a fresh buffer without queues; a signal's queue is made when the signal is
// first written, small, and grows as data are written, up to input_queue_capacity data, so
// that a source's memory follows what the scenario writes into it. A reset gives a signal a
// fresh, small queue that grows the same way. Once a queue is that large, a write overwrites
// its oldest datum, which the runner allows only for a datum that was delivered. A source
// prints `ended NAME SEQ` when the agent tells it that it has finished with event SEQ.
//
// Thread: everything here runs on the scenario host's one thread, which is its fast thread
// and its host callback thread at once.
#pragma once

#include "host/script/scn_output.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kg_script {

// The most data an input queue holds, and so the most undelivered data of one signal that the
// runner accepts.
inline constexpr std::size_t input_queue_capacity = 4096;

// The capacity that an input queue starts with.
inline constexpr std::size_t input_queue_initial_capacity = 4;

class host_source_t final : public kuw::event_data_source_real_t {
public:
    // name must be a valid NAME; out must outlive the source. Throws: std::bad_alloc.
    host_source_t(const std::string& name, output_t& out);

    const std::string& name() const noexcept { return name_; }

    // The control of the agent's wire that follows this source (unbound when there is none).
    kuw::wire_ctl_t& wire_ctl() noexcept { return wire_ctl_; }

    // Returns: a fresh event buffer, without queues. Throws: std::bad_alloc.
    static kuw::xevent_data_buffer_t fresh_buffer();
    // Returns: a fresh queue of input_queue_initial_capacity. Throws: std::bad_alloc.
    static kuw::dataqueue_t fresh_queue();

    // Returns: how many data of signal (1 to 64) in the current event's buffer no reader has
    // taken yet. Requires: a current event.
    std::uint64_t undelivered(unsigned signal) const;

    // Effects: appends datum to the queue of signal (1 to 64) in the current event's buffer,
    // making the queue on the signal's first write and growing it while it holds fewer than
    // input_queue_capacity data. Requires: a current event. Throws: std::bad_alloc, having
    // written nothing.
    void write(unsigned signal, const kuw::data_nb_t& datum);

    void source_ended(unsigned seq) override;

private:
    std::string name_;
    output_t& out_;
    kuw::wire_ctl_t wire_ctl_;
};

} // namespace kg_script

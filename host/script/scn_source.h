// The input sources of the scenario host.
//
// A kgscript::host_source_t is one source NAME of a scenario: an event source whose path is
// NAME, the control of the agent's wire that follows it, and the input queues of its events.
// Each event gets a fresh buffer with a queue of input_queue_capacity data for every signal,
// and a reset gives a signal a fresh queue of the same capacity. A source prints
// `ended NAME SEQ` when the agent tells it that it has finished with event SEQ.
//
// Thread: everything here runs on the scenario host's one thread, which is its fast thread
// and its host callback thread at once.
#pragma once

#include "host/script/scn_output.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"

#include <cstddef>
#include <string>

namespace kgscript {

// How many data an input queue holds before a write would overwrite undelivered ones.
inline constexpr std::size_t input_queue_capacity = 4096;

class host_source_t final : public kuw::event_data_source_real_t {
public:
    // name must be a valid NAME; out must outlive the source.
    host_source_t(const std::string& name, output_t& out);

    const std::string& name() const noexcept { return name_; }

    // The control of the agent's wire that follows this source (unbound when there is none).
    kuw::wire_ctl_t& wire_ctl() noexcept { return wire_ctl_; }

    // Returns: a fresh event buffer: a queue of input_queue_capacity for every signal.
    static kuw::xevent_data_buffer_t fresh_buffer();
    // Returns: a fresh queue of input_queue_capacity.
    static kuw::dataqueue_t fresh_queue();

    void source_ended(unsigned seq) override;

private:
    std::string name_;
    output_t& out_;
    kuw::wire_ctl_t wire_ctl_;
};

} // namespace kgscript

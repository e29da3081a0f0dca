// The host's side of one key-lighting agent, for the benchmarks.
//
// kgbench::agent_graph_t builds what `keyglow-host play` builds around an agent, without the
// piece: the agent (keyglow_plg::keyglow_t) with every key mapped to a note and the sixteen
// channel colours set, one input source offered to the agent's cookie, and a consumer of the
// agent's output that hands every datum written to signal 1 of an output buffer (the LED
// matrix blobs) to an observer. The input's clock may be a host clock sink (a feeder, as in
// play), which then runs upstream of the agent's.
//
// Thread: construction and destruction are [host callback thread] (a manual host's driver, or
// any thread of a running threaded host); open_event is [any thread]; write_midi, blobs and the
// observer's calls are [fast thread].
//
// kgbench::discard_logger_t takes the log lines of a thread and drops them, for benchmarks that
// measure the agent without the cost of its logging.
#pragma once

#include "host/runtime/khost_consumer.h"
#include "host/runtime/khost_host.h"
#include "kucross/kuc_log.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_data.h"
#include "plg_keyglow/src/keyglow.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace kgbench {

// Contract: drops every line. Thread: install it with kuc::set_thread_logger on the thread
// whose lines it drops.
class discard_logger_t final : public kuc::logger_t {
public:
    void write(std::string_view) noexcept override {}
};

// Returns: the note (MIDI number plus one) that key is mapped to: key 1 is MIDI note 21, and
// the keys wrap around past MIDI note 127, so that any key count maps every key.
unsigned note_of_key(unsigned key);

// Returns: the colour code of agent channel (1 to 16) as the graph sets it: ((n - 1) mod 3) + 1.
unsigned colour_of_channel(unsigned channel);

class agent_graph_t {
public:
    // Effects: an agent of keys keys on host, configured as above, its output consumed (the
    // observer, when not null, sees each datum); the input connected to the agent, with
    // input_clock (nullptr: none) as its clock.
    agent_graph_t(khost::host_t& host, unsigned keys, khost::blob_observer_t* observer = nullptr,
                  kuw::clockhandle_t* input_clock = nullptr);
    // Effects: the agent goes first (with its wires and the consumer's), then the input.
    ~agent_graph_t();

    agent_graph_t(const agent_graph_t&) = delete;
    agent_graph_t& operator=(const agent_graph_t&) = delete;

    keyglow_plg::keyglow_t& agent() noexcept;

    // Effects: starts a new input event, id time = the host time, with a fresh buffer (signal 1,
    // a queue of 128). [any thread]
    void open_event();

    // Effects: appends one MIDI message of three bytes with timestamp time to signal 1 of the
    // open event's buffer. [fast thread]; lock-free (the datum comes from nb_malloc).
    void write_midi(std::uint64_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

    // Returns: the data that the consumer has seen. [fast thread], or once the agent is idle.
    std::uint64_t blobs() const noexcept;

private:
    struct parts_t;
    std::unique_ptr<parts_t> parts_;
};

} // namespace kgbench

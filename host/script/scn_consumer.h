// The consumer of the agent's output in the scenario host.
//
// kg_script::consumer_root_t is a real root on the host's side: the agent's output is
// connected to its cookie, and it receives the agent's output wires through root_wire. For
// each it makes a consumer wire that subscribes to the offered source and prints what reaches
// it:
//   out-start PATH SEQ ID   an output event starts (ID: the id's time, `-` for no value)
//   out-end PATH SEQ TIME   the output event ends; the consumer then reports the end back to
//                           the source at once (event_ended with the same sequence number)
//   blob PATH SEQ HEX       a blob was written into signal 1 of an output buffer that the
//                           wire was given (open or already ended), in the order written
// It watches the signal-1 queue of every output buffer it is given with a queue listener, and
// detaches its listeners before it goes (a ring keeps a plain pointer to its listener).
//
// Thread: the consumer's root and wire callbacks run on the host callback thread and its sink
// and listener callbacks on the fast thread; in the scenario host both are the one driving
// thread, so nothing here is synchronised.
#pragma once

#include "host/script/scn_output.h"
#include "kuw/kuw_root.h"

#include <vector>

namespace kg_script {

class consumer_wire_t;

class consumer_root_t final : public kuw::root_t {
public:
    // out must outlive the root.
    explicit consumer_root_t(output_t& out);
    // Effects: destroys the consumer wires still live (their offering controls are unbound).
    ~consumer_root_t() override;

    // Returns: the cookie to connect the agent's output to.
    kuw::cookie_t cookie() { return kuw::cookie_t(this); }

    // Effects: makes a consumer wire subscribed to source. [host callback thread]
    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override;

private:
    friend class consumer_wire_t;

    output_t& out_;
    std::vector<consumer_wire_t*> wires_; // live wires, owned (each deletes itself when closed)
};

} // namespace kg_script

// Test doubles of the agent core: a concrete root and a concrete wire that record what reaches
// them.
//
// test_agent_t makes a test_wire_t per source (or declines, when told to), journals its root
// callbacks and clock ticks, and keeps every datum that its wires' process receives.
// test_wire_t records each process call and can leave the ticker list from inside process.
// Both follow the rule of the core for concrete classes: invalidate at the start of the
// destructor.
//
// Thread: deliveries are written on the fast thread (read them there, e.g. via kuw::fastcall);
// the journal is written on the thread of each callback, so threaded tests leave it unset.
#pragma once

#include "plg_keyglow/src/simpleagent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kgtest {

// One call of process.
struct delivery_t {
    std::string path;
    unsigned signal;
    double value;           // the datum's number (data of these tests are reals), -1 otherwise
    std::uint64_t datum_time;
    std::uint64_t to;       // the time argument of process
    friend bool operator==(const delivery_t&, const delivery_t&) = default;
};

class test_agent_t;

class test_wire_t final : public simpleagent_wire_t {
public:
    test_wire_t(test_agent_t* agent, const kuw::event_data_source_t& source, unsigned mask);
    // Journals "destroy PATH" and whether last_wire_ still reached the wire after invalidate.
    ~test_wire_t() override;

    void process(unsigned signal, const kuw::data_nb_t& datum, std::uint64_t time) override;

    // When set, process takes the wire out of the ticker list (as a wire ending itself would).
    bool leave_on_process = false;

private:
    test_agent_t* agent_;
    std::string path_;
};

class test_agent_t final : public simpleagent_impl_t {
public:
    static constexpr const char* clock_name = "test-agent";

    test_agent_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, std::vector<std::string>* journal);
    ~test_agent_t() override;

    // Journals "create PATH entries=N", N being the table entries for PATH at that moment.
    simpleagent_wire_t* create_wire(const kuw::event_data_source_t& source) override;
    void root_clock() override;
    void root_latency() override;
    // Appends clock_name to tick_order when set, then fans out.
    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override;

    // Returns: the wire of path, or nullptr. [host callback thread]
    test_wire_t* wire(const std::string& path) const;
    // Returns: the wires of tickers_ in order. [fast thread]
    std::vector<simpleagent_wire_t*> tickers() const;

    std::vector<std::string>* journal;
    std::vector<std::string>* tick_order = nullptr;
    std::vector<delivery_t> deliveries; // [fast thread]
    unsigned next_mask = 1;             // the mask of the wires made from now on
    bool decline = false;               // create_wire gives no wire
    bool reached_after_invalidate = false;
};

} // namespace kgtest

/*
 * Turns the agent core's virtual calls into records that a test can compare. Data reaching a
 * wire's process go into the root's deliveries, and the overridden root callbacks log first and
 * then hand over to the core, so a line precedes its effects. Wires write into their agent even
 * while being destroyed, so the agent must outlive them.
 */
#include "tests/agent/agent_double.h"

#include "kuw/kuw_tsd.h"

namespace kgtest {

test_wire_t::test_wire_t(test_agent_t* agent, const kuw::event_data_source_t& source, unsigned mask)
    : simpleagent_wire_t(agent, source, mask), agent_(agent), path_(source.path().as_string())
{
}

test_wire_t::~test_wire_t()
{
    invalidate();
    // Asked on the fast thread, where last_wire_ is exchanged, and after invalidate, which should
    // have cut the weak reference.
    const bool reached = kuw::fastcall([this] { return agent_->last_wire_.get() == this; }) != 0;
    agent_->reached_after_invalidate = agent_->reached_after_invalidate || reached;
    if (agent_->journal)
        agent_->journal->push_back("destroy " + path_);
}

void test_wire_t::process(unsigned signal, const kuw::data_nb_t& datum, std::uint64_t time)
{
    const double value = datum.is_real() ? datum.as_real() : -1;
    agent_->deliveries.push_back({path_, signal, value, datum.time(), time});
    // The journal truncates: a datum of 2.7 reads "process PATH 2", while deliveries keeps 2.7.
    if (agent_->journal)
        agent_->journal->push_back("process " + path_ + " " + std::to_string(int(value)));
    if (leave_on_process)
        root_->del_ticker(this);
}

test_agent_t::test_agent_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, std::vector<std::string>* journal)
    : simpleagent_impl_t(domain, output, clock_name), journal(journal)
{
}

test_agent_t::~test_agent_t()
{
    tracked_invalidate();
    // Destroys the wires while journal and reached_after_invalidate still exist for their
    // destructors.
    invalidate();
}

simpleagent_wire_t* test_agent_t::create_wire(const kuw::event_data_source_t& source)
{
    const std::string path(source.path().as_string());
    // When a source replaces one of the same path, entries=0 shows that the old wire left the
    // table first.
    if (journal)
        journal->push_back("create " + path + " entries=" + std::to_string(wires_.count(source.path())));
    if (decline)
        return nullptr;
    return new test_wire_t(this, source, next_mask);
}

void test_agent_t::root_clock()
{
    if (journal)
        journal->push_back("root_clock");
    simpleagent_impl_t::root_clock();
}

void test_agent_t::root_latency()
{
    if (journal)
        journal->push_back("root_latency");
    simpleagent_impl_t::root_latency();
}

void test_agent_t::clocksink_ticked(std::uint64_t from, std::uint64_t to)
{
    if (tick_order)
        tick_order->push_back(clock_name);
    simpleagent_impl_t::clocksink_ticked(from, to);
}

test_wire_t* test_agent_t::wire(const std::string& path) const
{
    auto entry = wires_.find(kuw::makestring(path));
    // The cast holds because create_wire makes only test_wire_t.
    return entry == wires_.end() ? nullptr : static_cast<test_wire_t*>(entry->second);
}

std::vector<simpleagent_wire_t*> test_agent_t::tickers() const
{
    std::vector<simpleagent_wire_t*> listed;
    for (simpleagent_wire_t* w = tickers_.front(); w; w = tickers_.next(w))
        listed.push_back(w);
    return listed;
}

} // namespace kgtest

// The agent core on a manual host: the root's wire table, ticker list, clock and callbacks, and
// the wire's event pump, observed through a recording concrete wire, the consumer of the output
// and the log.
#include "host/runtime/khost_manual.h"
#include "kucross/kuc_nbmalloc.h"
#include "kuw/kuw_tsd.h"
#include "tests/agent/agent_double.h"
#include "tests/agent/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kgtest::delivery_t;
using kgtest::input_t;
using kgtest::test_agent_t;
using kgtest::test_wire_t;

// Most tests give a datum a value equal to its time, so real(5, 5) shows up in a delivery as value
// 5 at time 5 and can be told from its neighbours.
kuw::data_nb_t real(double value, std::uint64_t time) { return kuw::makereal_nb(value, time); }

// Returns: the position of name in order, or -1.
int position(const std::vector<std::string>& order, const std::string& name)
{
    // Positions count from 0, and a missing name gives -1, which is less than the position of a
    // name that was found.
    auto found = std::find(order.begin(), order.end(), name);
    return found == order.end() ? -1 : int(found - order.begin());
}

// A manual host, the consumer of the agent's output, the agent and the host's input side
// connected to the agent's cookie. Everything runs on the test's thread, which is the fast thread.
class agent_test : public ::testing::Test {
protected:
    // The consumer gets its journal before the agent exists, so it can record from the agent's
    // first output on. Connecting the input runs root callbacks that write to the journal too,
    // hence the clear at the end: a test starts with an empty journal.
    agent_test()
    {
        consumer.journal = &journal;
        agent.reset(new test_agent_t(&host.domain(), consumer.cookie(), &journal));
        input.connect(kuw::cookie_t(agent.get()));
        journal.clear();
    }

    // Effects: offers a new source of path to the agent. Returns: its input.
    input_t& connect(const std::string& path)
    {
        // The agent's side keeps hold of the control and the source, so an input must stay at its
        // address. A deque's emplace_back leaves references to earlier elements valid, which a
        // growing vector would not.
        input_t& in = inputs.emplace_back(path);
        input.connect_wire(&in.ctl, in.source.source());
        return in;
    }

    // Gives null when the table has no wire for path; tests rely on that to see that a wire has
    // gone.
    test_wire_t* wire(const std::string& path) const { return agent->wire(path); }

    // The exchange leaves the agent's list empty, so a second take returns just what was delivered
    // after the first.
    std::vector<delivery_t> take_deliveries() { return std::exchange(agent->deliveries, {}); }

    // Returns: the names of the sinks ticked by one tick to t, in order.
    std::vector<std::string> tick_order(std::uint64_t t)
    {
        // The manual host runs the sinks inside tick, so order is complete when it returns.
        // Without the clear it would still hold the names from earlier ticks.
        order.clear();
        host.tick(t);
        return order;
    }

    // Members are destroyed in reverse order: the inputs close their wires first, then the input
    // root goes, then the agent, and the consumer after it. The journal, the order list and the
    // host come earlier here because the agent, the probes and the consumer use them to the end.
    kgtest::log_capture_t logs;
    khost::manual_host_t host;
    std::vector<std::string> journal;
    std::vector<std::string> order;
    // A deque, because tests keep references to probes while they add more.
    std::deque<kgtest::probe_sink_t> probes;
    kgtest::consumer_root_t consumer;
    std::unique_ptr<test_agent_t> agent;
    kuw::root_ctl_t input;
    std::deque<input_t> inputs;
};

// ---- construction and root callbacks ------------------------------------------------------

TEST_F(agent_test, construction_registers_an_enabled_clock_that_waits_for_the_first_event)
{
    EXPECT_EQ(host.domain().find(test_agent_t::clock_name), agent->handle());
    EXPECT_TRUE(agent->tick_enabled());
    EXPECT_TRUE(agent->tick_suppressed()); // no wire is inside an event
    EXPECT_EQ(consumer.get_clock(), agent->handle());
    EXPECT_TRUE(agent->wires_.empty());
    EXPECT_EQ(agent->last_wire_.get(), nullptr);
    EXPECT_EQ(agent->upstream_clock_, nullptr);
}

TEST_F(agent_test, root_opened_adopts_the_clock_before_the_latency)
{
    // This clock and latency are set on a root control that is not connected yet, so both reach
    // the agent together at connect, and the journal shows which one it took first.
    kgtest::probe_sink_t& upstream = probes.emplace_back(host.domain(), "upstream", &order);
    kuw::root_ctl_t other;
    other.set_clock(upstream.handle());
    other.set_latency(250);

    other.connect(kuw::cookie_t(agent.get()));

    EXPECT_EQ(journal, (std::vector<std::string>{"root_clock", "root_latency"}));
    EXPECT_EQ(agent->upstream_clock_, upstream.handle());
    EXPECT_EQ(consumer.get_latency(), 250u);
}

TEST_F(agent_test, root_latency_passes_the_input_latency_to_the_output)
{
    // The second value is lower on purpose: an agent that passed on only the largest latency would
    // leave the consumer at 40.
    input.set_latency(40);
    EXPECT_EQ(consumer.get_latency(), 40u);
    input.set_latency(7);
    EXPECT_EQ(consumer.get_latency(), 7u);
}

// The clock sink can hold max_upstreams upstreams. With all but one taken by others, adopting a
// new upstream clock works only when the old one is removed before the new one is added; and
// adopting the same clock again keeps it only in that order too.
TEST_F(agent_test, root_clock_removes_the_old_upstream_before_adding_the_new)
{
    // No wire is inside an event here, so the agent's clock is suppressed. It must tick for its
    // name to appear in order.
    agent->tick_suppress(false);
    agent->tick_order = &order;
    // Counting from 1 adds max_upstreams - 1 fillers and so leaves exactly one free slot. The
    // fillers are disabled because they only occupy slots and have no order list to write to.
    for (std::size_t i = 1; i < kuw::clockhandle_t::max_upstreams; ++i) {
        kgtest::probe_sink_t& filler = probes.emplace_back(host.domain(), "filler", nullptr);
        filler.tick_disable();
        agent->add_upstream(filler.handle());
    }
    kgtest::probe_sink_t& a = probes.emplace_back(host.domain(), "a", &order);
    kgtest::probe_sink_t& b = probes.emplace_back(host.domain(), "b", &order);
    const std::string me = test_agent_t::clock_name;

    // Sinks registered after the agent tick after it unless they are its upstream.
    std::vector<std::string> ticked = tick_order(1);
    ASSERT_LT(position(ticked, me), position(ticked, "a"));

    // Clock a takes the last free slot, and from now on must tick before the agent although it was
    // registered later.
    input.set_clock(a.handle());
    EXPECT_EQ(agent->upstream_clock_, a.handle());
    ticked = tick_order(2);
    EXPECT_LT(position(ticked, "a"), position(ticked, me));

    // All slots are taken now, so b fits only once a has given up its slot. That a ticks after the
    // agent again shows that its link is really gone.
    input.set_clock(b.handle());
    EXPECT_EQ(agent->upstream_clock_, b.handle());
    ticked = tick_order(3);
    EXPECT_LT(position(ticked, "b"), position(ticked, me));
    EXPECT_LT(position(ticked, me), position(ticked, "a"));

    // Adding first and removing second would strip the link just confirmed, and b would fall back
    // behind the agent.
    input.set_clock(b.handle());
    ticked = tick_order(4);
    EXPECT_LT(position(ticked, "b"), position(ticked, me));

    // A null clock removes the old upstream and adds none, so b returns to its order of
    // registration, after the agent.
    input.set_clock(nullptr);
    EXPECT_EQ(agent->upstream_clock_, nullptr);
    ticked = tick_order(5);
    EXPECT_LT(position(ticked, me), position(ticked, "b"));
}

// ---- the wire table and last_wire_ --------------------------------------------------------

TEST_F(agent_test, root_wire_for_a_known_path_destroys_the_old_wire_before_creating_the_new)
{
    input_t& first = connect("a");
    journal.clear();

    input_t& second = connect("a");

    EXPECT_EQ(journal, (std::vector<std::string>{"destroy a", "create a entries=0"}));
    ASSERT_EQ(agent->wires_.size(), 1u);
    EXPECT_EQ(agent->last_wire_.get(), wire("a"));
    // The test never closed the first control; it reads null because the agent destroyed the wire
    // behind it.
    EXPECT_EQ(first.ctl.wire(), nullptr);
    EXPECT_EQ(second.ctl.wire(), static_cast<kuw::wire_t*>(wire("a")));
    // Both output wires have the path "a", and snapshot would return just the newer record. The
    // full list shows the old one closed and the new one open.
    const std::vector<kgtest::output_record_t> outputs = consumer.snapshot_all();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(outputs[0].closed);
    EXPECT_FALSE(outputs[1].closed);
}

TEST_F(agent_test, root_wire_for_a_new_path_keeps_the_others_and_becomes_the_newest)
{
    connect("a");
    test_wire_t* a = wire("a");
    connect("b");

    // Comparing with the pointer taken before b was offered shows that the wire of a is the same
    // object and was not made anew.
    EXPECT_EQ(wire("a"), a);
    ASSERT_NE(wire("b"), nullptr);
    EXPECT_EQ(agent->wires_.size(), 2u);
    EXPECT_EQ(agent->last_wire_.get(), wire("b"));
}

TEST_F(agent_test, a_declined_wire_returns_null_after_the_old_one_went_and_keeps_last_wire)
{
    connect("a");
    connect("b");
    // The order of the two connects matters: b is the newest wire, so destroying a leaves
    // last_wire_ alone. Had a been the newest, its end would have emptied last_wire_.
    agent->decline = true;

    input_t& again = connect("a");

    EXPECT_EQ(again.ctl.wire(), nullptr);
    EXPECT_EQ(wire("a"), nullptr);
    EXPECT_EQ(agent->wires_.size(), 1u);
    EXPECT_EQ(agent->last_wire_.get(), wire("b"));
}

TEST_F(agent_test, last_wire_reads_empty_once_the_newest_wire_closes_even_while_older_ones_live)
{
    connect("a");
    input_t& b = connect("b");

    b.ctl.close();

    // There is no fallback to the next newest wire: a is still in the table, yet last_wire_ stays
    // empty until another wire is created.
    EXPECT_EQ(agent->last_wire_.get(), nullptr);
    EXPECT_NE(wire("a"), nullptr);
    EXPECT_FALSE(agent->reached_after_invalidate) << "last_wire_ led to a wire after its invalidation";

    connect("c");
    EXPECT_EQ(agent->last_wire_.get(), wire("c"));
}

TEST_F(agent_test, a_wire_whose_output_the_consumer_refuses_is_gone_from_the_table)
{
    // The input is made by hand instead of through connect() because connect_wire throws here and
    // the same input is offered again below.
    input_t& in = inputs.emplace_back("a");
    consumer.refused_wires = 1;
    EXPECT_THROW(input.connect_wire(&in.ctl, in.source.source()), std::bad_alloc);
    EXPECT_EQ(wire("a"), nullptr);

    // Offered again, the path gets a wire that works, and the agent's end destroys it once.
    input.connect_wire(&in.ctl, in.source.source());
    ASSERT_NE(wire("a"), nullptr);
    in.source.start(1);
    in.source.write(1, real(1.0, 5));
    host.tick(10);
    EXPECT_EQ(take_deliveries().size(), 1u);
    agent.reset();
}

TEST_F(agent_test, an_empty_source_is_an_invariant_failure)
{
    // While the catcher lives, a failed assertion arrives as an exception whose message can be
    // compared, instead of ending the process.
    kgtest::abort_catcher_t catcher;
    try {
        agent->root_wire(kuw::event_data_source_t());
        FAIL() << "no assertion";
    } catch (const kgtest::abort_error_t& e) {
        EXPECT_STREQ(e.what(), "assertion failure: ptr_");
    }
}

// root_closed with and without live wires: every wire goes, last_wire_ is empty and ticking
// stays disabled, also for wires created afterwards.
class root_closed_test : public agent_test, public ::testing::WithParamInterface<int> {};

TEST_P(root_closed_test, destroys_every_wire_and_disables_ticking_for_good)
{
    // Each wire is put inside an event, so with 1 or 3 wires ticking is running at the moment the
    // root closes.
    for (int i = 0; i < GetParam(); ++i)
        connect("w" + std::to_string(i)).source.start(1);

    input.close();

    EXPECT_TRUE(agent->wires_.empty());
    EXPECT_EQ(agent->last_wire_.get(), nullptr);
    // With no wires there may be no weak block at all, so block() is tested before its target is
    // asked for.
    EXPECT_FALSE(agent->last_wire_.block() && agent->last_wire_.block()->target());
    EXPECT_FALSE(agent->tick_enabled());
    for (const kgtest::output_record_t& out : consumer.snapshot_all())
        EXPECT_TRUE(out.closed) << out.path;

    // Enabling and suppression are separate switches. Starting an event lifts the suppression
    // only, so the datum at 5 must stay undelivered while the clock is disabled.
    input_t& late = connect("late");
    late.source.start(2);
    late.source.write(1, real(1, 5));
    host.tick(10);
    EXPECT_TRUE(take_deliveries().empty());
    EXPECT_FALSE(agent->tick_enabled());
}

INSTANTIATE_TEST_SUITE_P(wires, root_closed_test, ::testing::Values(0, 1, 3));

// ---- the ticker list ----------------------------------------------------------------------

TEST_F(agent_test, ticks_resume_with_the_first_event_and_stop_with_the_last)
{
    input_t& a = connect("a");
    input_t& b = connect("b");

    a.source.start(1);
    EXPECT_FALSE(agent->tick_suppressed());
    b.source.start(1);
    EXPECT_FALSE(agent->tick_suppressed());
    EXPECT_EQ(agent->tickers().size(), 2u);

    // Ending one of two events leaves one ticker in the list; suppression comes back only when the
    // list is empty.
    a.source.end(10);
    EXPECT_FALSE(agent->tick_suppressed());
    b.source.end(10);
    EXPECT_TRUE(agent->tick_suppressed());
    EXPECT_TRUE(agent->tickers().empty());
}

TEST_F(agent_test, an_end_of_an_unlisted_wire_with_an_empty_list_suppresses_again)
{
    input_t& a = connect("a");
    a.source.start(1);
    a.source.end(5);
    // The first end has already suppressed ticks. Lifting that by hand makes the effect of the
    // second end visible.
    agent->tick_suppress(false);

    // Called on the wire directly, because the source has no open event left to end. The earlier
    // event has given the wire its iterator, without which event_end would fail its assertion.
    wire("a")->event_end(6);

    EXPECT_TRUE(agent->tick_suppressed());
}

TEST_F(agent_test, ticks_fan_out_in_the_order_of_the_latest_starts_oldest_first)
{
    for (const char* path : {"a", "b", "c"}) {
        input_t& in = connect(path);
        in.source.start(1);
        in.source.write(1, real(path[0], 5));
    }
    input_t& a = inputs.front();
    // The second start also gives a a fresh buffer, so its datum from event 1 is no longer read.
    // That is why the tick yields three deliveries and not four.
    a.source.start(2); // moves a behind b and c
    a.source.write(1, real('a', 5));

    host.tick(10);

    const std::vector<delivery_t> got = take_deliveries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].path, "b");
    EXPECT_EQ(got[1].path, "c");
    EXPECT_EQ(got[2].path, "a");
    EXPECT_EQ(agent->tickers().size(), 3u);
}

TEST_F(agent_test, a_wire_that_leaves_the_list_during_its_tick_ends_that_tick)
{
    input_t& a = connect("a");
    input_t& b = connect("b");
    for (input_t* in : {&a, &b}) {
        in->source.start(1);
        in->source.write(1, real(1, 5));
    }
    // The datum of b is due in the first tick as well, but the fan-out stops when a leaves the
    // list. It stays in b's queue and comes with the tick to 20.
    wire("a")->leave_on_process = true;

    host.tick(10);
    std::vector<delivery_t> got = take_deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "a");

    host.tick(20);
    got = take_deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "b");
}

// ---- the event pump -----------------------------------------------------------------------

struct start_case_t {
    const char* name;
    // A function and not a value, so the id is built inside the running test and not during static
    // initialisation.
    kuw::data_nb_t (*id)();
    bool id_null;
    std::uint64_t start_time;
    friend void PrintTo(const start_case_t& c, std::ostream* os) { *os << c.name; }
};

class event_start_test : public agent_test, public ::testing::WithParamInterface<start_case_t> {};

// The output event mirrors the input's seq and id; the start time is the id's time, 0 for an id
// without a value (even one that carries a timestamp).
TEST_P(event_start_test, mirrors_the_event_and_logs_its_start_time)
{
    input_t& in = connect("a");
    const kuw::data_nb_t id = GetParam().id();
    // Drops what connecting may have logged, so the comparison below sees the start alone.
    logs.take();

    in.source.start(7, id);

    EXPECT_EQ(logs.take(), std::vector<std::string>{"event_start: seq=7 time: " + std::to_string(GetParam().start_time)});
    EXPECT_EQ(wire("a")->last_time_, GetParam().start_time);
    const kgtest::output_record_t out = consumer.snapshot("a");
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].seq, 7u);
    EXPECT_EQ(out.events[0].id_null, GetParam().id_null);
    // The id's own timestamp is passed on even where the start time is 0: for none_with_time the
    // consumer sees id time 77 while the log and last_time_ say 0.
    EXPECT_EQ(out.events[0].id_time, id.time());
    EXPECT_FALSE(out.events[0].ended);
}

INSTANTIATE_TEST_SUITE_P(ids, event_start_test,
                         ::testing::Values(start_case_t{"real", [] { return kuw::makereal_nb(3, 500); }, false, 500},
                                           start_case_t{"none_with_time", [] { return kuw::makenone_nb(77); }, true, 0},
                                           start_case_t{"empty", [] { return kuw::data_nb_t(); }, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(agent_test, an_event_without_data_starts_and_ends_its_output_without_process)
{
    input_t& in = connect("a");
    logs.take();

    in.source.start(4, real(0, 12));
    // A tick inside an event without data calls no process and adds no log line.
    host.tick(20);
    in.source.end(40);

    EXPECT_TRUE(take_deliveries().empty());
    EXPECT_EQ(logs.take(), (std::vector<std::string>{"event_start: seq=4 time: 12", "event_end: time: 40"}));
    const kgtest::output_record_t out = consumer.snapshot("a");
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].seq, 4u);
    EXPECT_TRUE(out.events[0].ended);
    EXPECT_EQ(out.events[0].end_time, 40u);
}

TEST_F(agent_test, the_end_of_the_output_event_is_reported_to_the_input_source)
{
    input_t& in = connect("a");
    in.source.start(9);
    in.source.end(5);
    in.source.start(10);
    in.source.end(6);

    EXPECT_EQ(in.source.ended(), (std::vector<unsigned>{9, 10}));
}

struct mask_case_t {
    const char* name;
    unsigned mask;
    std::vector<unsigned> signals; // delivered, in order
    friend void PrintTo(const mask_case_t& c, std::ostream* os) { *os << c.name; }
};

class signal_mask_test : public agent_test, public ::testing::WithParamInterface<mask_case_t> {};

// Data of all four signals at one time: only the selected signals reach process, lower first.
TEST_P(signal_mask_test, only_selected_signals_reach_process)
{
    // Set before connect, since the wire is created there.
    agent->next_mask = GetParam().mask;
    input_t& in = connect("a");
    in.source.start(1);
    // Written from signal 4 down to 1, so that a delivery from low to high cannot simply come from
    // the order of writing.
    for (unsigned s = 4; s >= 1; --s)
        in.source.write(s, real(s, 5));

    host.tick(10);
    in.source.end(20);

    std::vector<unsigned> signals;
    for (const delivery_t& d : take_deliveries())
        signals.push_back(d.signal);
    EXPECT_EQ(signals, GetParam().signals);
}

// Bit s - 1 of the mask selects signal s: 0x5 has bits 0 and 2 set and so lets signals 1 and 3
// through.
INSTANTIATE_TEST_SUITE_P(masks, signal_mask_test,
                         ::testing::Values(mask_case_t{"first", 0x1, {1}}, mask_case_t{"first_and_third", 0x5, {1, 3}},
                                           mask_case_t{"fourth", 0x8, {4}}, mask_case_t{"all_four", 0xF, {1, 2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(agent_test, a_tick_delivers_every_datum_up_to_its_end_with_the_end_as_time)
{
    input_t& in = connect("a");
    in.source.start(1);
    for (double t : {5, 10, 15})
        in.source.write(1, real(t, std::uint64_t(t)));

    host.tick(10);
    // The end of a tick is inclusive: the datum at exactly 10 is delivered, the one at 15 waits.
    // The last field is the end of the tick, 10 for both, and not the datum's own time.
    EXPECT_EQ(take_deliveries(), (std::vector<delivery_t>{{"a", 1, 5, 5, 10}, {"a", 1, 10, 10, 10}}));
    EXPECT_EQ(wire("a")->last_time_, 10u);

    host.tick(20);
    EXPECT_EQ(take_deliveries(), (std::vector<delivery_t>{{"a", 1, 15, 15, 20}}));
    host.tick(30);
    EXPECT_TRUE(take_deliveries().empty());
    // A tick that finds no data still moves last_time_ on.
    EXPECT_EQ(wire("a")->last_time_, 30u);
}

class from_time_test : public agent_test, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(from_time_test, plays_no_part_in_what_a_tick_delivers)
{
    input_t& in = connect("a");
    in.source.start(1);
    for (double t : {5, 10, 15})
        in.source.write(1, real(t, std::uint64_t(t)));

    // Calls the wire directly to choose a start that the host's clock would not give. A start of 7
    // does not skip the datum at 5, and a start of 1000, beyond the end, still delivers both.
    wire("a")->ticked(GetParam(), 10);

    EXPECT_EQ(take_deliveries(), (std::vector<delivery_t>{{"a", 1, 5, 5, 10}, {"a", 1, 10, 10, 10}}));
}

INSTANTIATE_TEST_SUITE_P(froms, from_time_test, ::testing::Values(0, 7, 10, 1000));

TEST_F(agent_test, event_end_delivers_the_data_up_to_its_time_before_the_output_ends)
{
    input_t& in = connect("a");
    in.source.start(1);
    for (double t : {5, 30, 50})
        in.source.write(1, real(t, std::uint64_t(t)));
    journal.clear();

    // There is no tick before this, so event_end itself must pump the queue. It delivers 5 and 30,
    // and the datum at 50 lies past the end and is dropped.
    in.source.end(40);

    EXPECT_EQ(journal, (std::vector<std::string>{"process a 5", "process a 30", "out_end a 1"}));
    EXPECT_EQ(take_deliveries(), (std::vector<delivery_t>{{"a", 1, 5, 5, 40}, {"a", 1, 30, 30, 40}}));
    EXPECT_TRUE(agent->tickers().empty());
}

struct reset_case_t {
    const char* name;
    std::uint64_t before; // the tick before the reset
    std::uint64_t at;     // the reset time
    friend void PrintTo(const reset_case_t& c, std::ostream* os) { *os << c.name; }
};

class buffer_reset_test : public agent_test, public ::testing::WithParamInterface<reset_case_t> {};

// A reset re-reads the new queue from its time on and delivers at once what is due by then;
// last_time_ becomes the reset time, also when that is earlier.
TEST_P(buffer_reset_test, delivers_at_once_from_the_new_queue)
{
    const std::uint64_t at = GetParam().at;
    input_t& in = connect("a");
    in.source.start(1);
    host.tick(GetParam().before);

    // For the forward case at is 30 and the new queue holds data at 25, 30 and 35. The one at 25
    // lies before the reset time and is skipped, 30 is delivered at once and 35 waits for the next
    // tick.
    in.source.reset(1, at, {real(1, at - 5), real(2, at), real(3, at + 5)});

    EXPECT_EQ(take_deliveries(), (std::vector<delivery_t>{{"a", 1, 2, at, at}}));
    EXPECT_EQ(wire("a")->last_time_, at);
    // The host's time must move past both the earlier tick and the reset: the forward case ticks
    // to 40, the backward one to 60, and each finds the one remaining datum.
    host.tick(std::max(GetParam().before, at) + 10);
    EXPECT_EQ(take_deliveries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(times, buffer_reset_test,
                         ::testing::Values(reset_case_t{"forward", 10, 30}, reset_case_t{"backward", 50, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(agent_test, a_restart_while_active_replaces_the_event_without_ending_the_first)
{
    input_t& in = connect("a");
    in.source.start(1);
    in.source.write(1, real(1, 5));
    // Keeps a handle on the first event's output buffer, to show that the restart gives the wire
    // another one.
    const kuw::xevent_data_buffer_t first_output = wire("a")->output_buffer_;

    in.source.start(2);
    in.source.write(1, real(2, 6));
    host.tick(10);

    EXPECT_EQ(take_deliveries(), (std::vector<delivery_t>{{"a", 1, 2, 6, 10}}));
    EXPECT_FALSE(wire("a")->output_buffer_ == first_output);
    // A restart moves the wire within the ticker list and does not enter it twice.
    EXPECT_EQ(agent->tickers().size(), 1u);
    const kgtest::output_record_t out = consumer.snapshot("a");
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_FALSE(out.events[0].ended);
    EXPECT_EQ(out.events[1].seq, 2u);
}

TEST_F(agent_test, the_output_buffer_is_a_default_one_first_and_the_ended_events_after)
{
    input_t& in = connect("a");
    test_wire_t* w = wire("a");
    // Before the first event the wire already has a queue for each signal, whatever its mask, and
    // nothing written in them.
    for (unsigned s = 1; s <= kuw::signal_count; ++s) {
        ASSERT_TRUE(w->output_buffer_.queue(s)) << s;
        EXPECT_EQ(w->output_buffer_.queue(s).written(), 0u);
    }

    in.source.start(1);
    in.source.end(5);

    const kgtest::output_record_t out = consumer.snapshot("a");
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_TRUE(w->output_buffer_ == out.events[0].buffer);
    EXPECT_EQ(w->output_buffer_.queue(1).capacity(), 128u);
    EXPECT_FALSE(w->output_buffer_.queue(2)); // the wire selects signal 1 only
}

TEST_F(agent_test, destroying_the_last_active_wire_suppresses_ticks_and_leaves_the_table)
{
    input_t& a = connect("a");
    connect("b");
    a.source.start(1);
    ASSERT_FALSE(agent->tick_suppressed());

    // Closes the wire in the middle of its event, so its destruction and not event_end has to take
    // it off the ticker list. The wire of b is idle and does not keep the clock running.
    a.ctl.close();

    EXPECT_TRUE(agent->tick_suppressed());
    EXPECT_TRUE(agent->tickers().empty());
    EXPECT_EQ(wire("a"), nullptr);
    EXPECT_NE(wire("b"), nullptr);
    EXPECT_TRUE(consumer.snapshot("a").closed);
}

// Before its first event a wire has no iterator: pumping then is an invariant failure.
struct no_iterator_case_t {
    const char* name;
    void (*pump)(test_wire_t&);
    friend void PrintTo(const no_iterator_case_t& c, std::ostream* os) { *os << c.name; }
};

class no_iterator_test : public agent_test, public ::testing::WithParamInterface<no_iterator_case_t> {};

TEST_P(no_iterator_test, is_an_invariant_failure)
{
    connect("a");
    kgtest::abort_catcher_t catcher;
    try {
        GetParam().pump(*wire("a"));
        FAIL() << "no assertion";
    } catch (const kgtest::abort_error_t& e) {
        EXPECT_STREQ(e.what(), "assertion failure: ptr_");
    }
}

// The three ways into the pump; each must meet the missing iterator before it does anything else
// that the test could see.
INSTANTIATE_TEST_SUITE_P(
    pumps, no_iterator_test,
    ::testing::Values(no_iterator_case_t{"ticked", [](test_wire_t& w) { w.ticked(0, 10); }},
                      no_iterator_case_t{"event_end", [](test_wire_t& w) { w.event_end(10); }},
                      no_iterator_case_t{"event_buffer_reset",
                                         [](test_wire_t& w) {
                                             w.event_buffer_reset(1, 10, kuw::dataqueue_t(), kuw::dataqueue_t(4));
                                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(agent_test, the_root_its_wires_iterators_and_weak_blocks_live_in_nonblocking_memory)
{
    input_t& in = connect("a");
    in.source.start(1);
    test_wire_t* w = wire("a");

    // dynamic_cast to void* yields the address of the complete object. A pointer to a base may
    // point inside the allocation, and the allocation class is looked up by address.
    EXPECT_EQ(kuc::nb_allocation_class(dynamic_cast<void*>(agent.get())), kuc::lck_class);
    EXPECT_EQ(kuc::nb_allocation_class(dynamic_cast<void*>(w)), kuc::lck_class);
    EXPECT_EQ(kuc::nb_allocation_class(dynamic_cast<void*>(w->iterator_.ptr())), kuc::lck_class);
    EXPECT_EQ(kuc::nb_allocation_class(dynamic_cast<void*>(agent->last_wire_.block().ptr())), kuc::lck_class);
}

TEST_F(agent_test, destroying_the_agent_closes_every_wire_and_cuts_its_cookie)
{
    // One wire is inside an event and the other idle, so the destructor has to deal with both
    // states.
    connect("a").source.start(1);
    connect("b");
    // Taken while the agent lives, so that it can still be asked for its root after the agent has
    // gone.
    const kuw::cookie_t cookie(agent.get());

    agent.reset();

    EXPECT_EQ(cookie.root(), nullptr);
    for (const kgtest::output_record_t& out : consumer.snapshot_all())
        EXPECT_TRUE(out.closed) << out.path;
    for (const input_t& in : inputs)
        EXPECT_EQ(in.ctl.wire(), nullptr);
    EXPECT_EQ(host.domain().find(test_agent_t::clock_name), nullptr);
}

} // namespace

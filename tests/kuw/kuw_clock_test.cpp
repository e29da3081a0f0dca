// Tests of clock domains and clock sinks (kuw::clockdomain_ctl_t, kuw::clocksink_t) on a
// manual host: which sinks are ticked (registered, enabled, not suppressed), the from/to times
// of consecutive ticks, the order given by upstreams (also for upstreams registered later),
// refused upstreams (cycles, too many) with their log line and no hang, removal of a sink
// scrubbing it from the others' upstreams, domain and host destruction closing the sinks, and
// the hop to the fast thread of calls made on other threads.
#include "kuw/kuw_clock.h"

#include "host/runtime/khost_manual.h"
#include "kucross/kuc_log.h"
#include "tests/support/other_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lines_t = std::vector<std::string>;

// Records its ticks ("name from-to") and its closing ("name closed") in a shared list.
class probe_sink_t : public kuw::clocksink_t {
public:
    // The list is held by reference, so it must outlive the sink: a closing line can still be
    // written when a domain or host goes away long after the last tick.
    probe_sink_t(lines_t& lines, std::string name) : lines_(lines), name_(std::move(name)) {}

    std::thread::id ticked_on;
    // May be empty. A test sets it to change sinks or domains in the middle of a host tick.
    std::function<void()> on_tick;

    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override
    {
        // The line is recorded before the hook runs, so a hook that destroys or moves sinks cannot
        // lose the tick that called it.
        lines_.push_back(name_ + " " + std::to_string(from) + "-" + std::to_string(to));
        ticked_on = std::this_thread::get_id();
        if (on_tick)
            on_tick();
    }
    void clocksink_closed() override { lines_.push_back(name_ + " closed"); }

private:
    lines_t& lines_;
    std::string name_;
};

// Keeps the lines logged on the calling thread.
class capture_logger_t : public kuc::logger_t {
public:
    lines_t lines;
    void write(std::string_view text) noexcept override { lines.emplace_back(text); }
};

class kuw_clock_test : public testing::Test {
protected:
    // set_thread_logger hands back the logger it replaces, which the destructor puts back. That
    // happens in the destructor body, before log itself is destroyed, so the thread is never left
    // with a dead logger.
    kuw_clock_test() : previous_logger_(kuc::set_thread_logger(&log)) {}
    ~kuw_clock_test() override { kuc::set_thread_logger(previous_logger_); }

    // Effects: makes a sink, registers it under its name and enables it.
    probe_sink_t& sink(const std::string& name, bool enable = true)
    {
        // Each sink has its own allocation, so the references returned earlier stay valid when the
        // vector grows.
        sinks_.push_back(std::make_unique<probe_sink_t>(ticks, name));
        probe_sink_t& s = *sinks_.back();
        host.domain().sink(s.handle(), name.c_str());
        if (enable)
            s.tick_enable(true);
        return s;
    }

    // Returns: the ticks of one host tick to to.
    lines_t tick(std::uint64_t to)
    {
        // Drops lines of earlier ticks and closings, so the result holds what this one tick
        // recorded, in order.
        ticks.clear();
        host.tick(to);
        return ticks;
    }

    // Effects: runs call on another thread and polls the host until it has returned.
    void on_other_thread(const std::function<void()>& call) { kg_test::on_other_thread(host, call); }

    // Members are destroyed in reverse order: the sinks first, then log and ticks, and the host
    // last. A sink that outlived ticks would have nowhere to write its closing line.
    khost::manual_host_t host;
    lines_t ticks;
    capture_logger_t log;

private:
    kuc::logger_t* previous_logger_;
    std::vector<std::unique_ptr<probe_sink_t>> sinks_; // destroyed before the host
};

TEST_F(kuw_clock_test, new_sink_is_disabled_and_unsuppressed)
{
    probe_sink_t& a = sink("a", false);
    EXPECT_FALSE(a.tick_enabled());
    EXPECT_FALSE(a.tick_suppressed());
    // The sink is in the domain, so the missing line comes from its disabled state.
    EXPECT_EQ(tick(10), lines_t{});
}

// One combination of the three flags, with ticked as the expected outcome.
struct flags_case_t {
    const char* name;
    bool registered, enabled, suppressed, ticked;
};

// The first row meets all three conditions. The others break at least one, so a check that forgot
// a condition would tick in a row that expects nothing.
const flags_case_t flags_cases[] = {
    {"registered_enabled", true, true, false, true},
    {"registered_enabled_suppressed", true, true, true, false},
    {"registered_disabled", true, false, false, false},
    {"registered_disabled_suppressed", true, false, true, false},
    {"unregistered_enabled", false, true, false, false},
};

TEST_F(kuw_clock_test, sink_is_ticked_only_when_registered_enabled_and_not_suppressed)
{
    for (const flags_case_t& c : flags_cases) {
        SCOPED_TRACE(c.name);
        // The sink lives for one row. Its destruction takes it out of the domain, otherwise the
        // enabled sink of the first row would add a line to the later ones.
        probe_sink_t s(ticks, c.name);
        if (c.registered)
            host.domain().sink(s.handle(), c.name);
        s.tick_enable(c.enabled);
        s.tick_suppress(c.suppressed);
        EXPECT_EQ(s.tick_enabled(), c.enabled);
        // The two flags are read back separately: suppressing a sink must not clear its enabled
        // state, nor enabling it lift the suppression.
        EXPECT_EQ(s.tick_suppressed(), c.suppressed);
        EXPECT_EQ(tick(host.time() + 10).size(), c.ticked ? 1u : 0u);
    }
}

TEST_F(kuw_clock_test, ticks_run_from_the_previous_tick_time_to_the_new_one)
{
    sink("a");
    EXPECT_EQ(tick(100), lines_t{"a 0-100"});
    // The start is the end of the tick before, so the spans join without gap or overlap: 0-100,
    // then 100-250.
    EXPECT_EQ(tick(250), lines_t{"a 100-250"});
    EXPECT_EQ(host.domain().last_tick(), 250u);
}

TEST_F(kuw_clock_test, a_sink_that_resumes_continues_from_the_domain_previous_tick)
{
    probe_sink_t& a = sink("a");
    probe_sink_t& b = sink("b", false);
    EXPECT_EQ(tick(100), lines_t{"a 0-100"});
    b.tick_enable(true);
    a.tick_suppress(true);
    // b has never ticked, yet its span starts at 100 and not at 0: the start time belongs to the
    // domain, not to the sink.
    EXPECT_EQ(tick(200), lines_t{"b 100-200"});
    a.tick_suppress(false);
    b.tick_disable();
    // a missed the tick to 200 and does not catch up. It gets 200-300, not 100-300.
    EXPECT_EQ(tick(300), lines_t{"a 200-300"});
}

TEST_F(kuw_clock_test, sinks_tick_in_registration_order_without_upstreams)
{
    sink("a");
    sink("b");
    sink("c");
    EXPECT_EQ(tick(1), (lines_t{"a 0-1", "b 0-1", "c 0-1"}));
}

TEST_F(kuw_clock_test, upstreams_tick_first_even_when_registered_later)
{
    probe_sink_t& a = sink("a");
    probe_sink_t& b = sink("b");
    probe_sink_t& c = sink("c");
    // Each link points to a sink registered later, so plain registration order would give a, b, c.
    // Starting at a, the walk has to go down to c first and come back through b; b and c are then
    // not ticked again at their own places.
    a.add_upstream(b.handle());
    b.add_upstream(c.handle());
    EXPECT_EQ(tick(1), (lines_t{"c 0-1", "b 0-1", "a 0-1"}));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(kuw_clock_test, a_shared_upstream_ticks_once_before_all_its_downstreams)
{
    probe_sink_t& a = sink("a");
    probe_sink_t& b = sink("b");
    probe_sink_t& c = sink("c");
    probe_sink_t& d = sink("d");
    // A diamond: a depends on b and c, and both depend on d. Going down from a, d ticks on the way
    // to b and must be recognised as done on the way to c.
    a.add_upstream(b.handle());
    a.add_upstream(c.handle());
    b.add_upstream(d.handle());
    c.add_upstream(d.handle());
    EXPECT_EQ(tick(1), (lines_t{"d 0-1", "b 0-1", "c 0-1", "a 0-1"}));
}

TEST_F(kuw_clock_test, a_disabled_upstream_still_orders_its_own_upstreams_first)
{
    probe_sink_t& a = sink("a");
    probe_sink_t& b = sink("b", false);
    probe_sink_t& c = sink("c");
    a.add_upstream(b.handle());
    b.add_upstream(c.handle());
    // b records nothing, but the path a, b, c still counts. If a disabled sink were skipped with
    // its upstreams, the order would be a, c.
    EXPECT_EQ(tick(1), (lines_t{"c 0-1", "a 0-1"}));
}

TEST_F(kuw_clock_test, removed_upstream_no_longer_orders_and_a_duplicate_is_kept_once)
{
    probe_sink_t& a = sink("a");
    probe_sink_t& b = sink("b");
    a.add_upstream(b.handle());
    a.add_upstream(b.handle());
    EXPECT_EQ(tick(1), (lines_t{"b 0-1", "a 0-1"}));
    // One removal undoes both additions. Had the duplicate been stored, b would still tick before
    // a in the next tick.
    a.remove_upstream(b.handle());
    EXPECT_EQ(tick(2), (lines_t{"a 1-2", "b 1-2"}));
    a.remove_upstream(b.handle()); // not an upstream: nothing
    // Neither the repeated addition nor the vain removal counts as a refusal, so nothing is
    // logged.
    EXPECT_TRUE(log.lines.empty());
}

// order is the tick order expected after the refusal, with the links accepted before it still in
// force. In the case "three", a after b and b after c remain, which gives c, b, a.
struct cycle_case_t {
    const char* name;
    std::vector<std::pair<int, int>> links; // (sink, upstream) added in order; the last closes a cycle
    const char* line;
    lines_t order;
};

const cycle_case_t cycle_cases[] = {
    {"self",
     {{0, 0}},
     "clock: refused upstream \"a\" of \"a\": it would close a cycle",
     {"a 0-1", "b 0-1", "c 0-1"}},
    {"two",
     {{0, 1}, {1, 0}},
     "clock: refused upstream \"a\" of \"b\": it would close a cycle",
     {"b 0-1", "a 0-1", "c 0-1"}},
    {"three",
     {{0, 1}, {1, 2}, {2, 0}},
     "clock: refused upstream \"a\" of \"c\": it would close a cycle",
     {"c 0-1", "b 0-1", "a 0-1"}},
};

void PrintTo(const cycle_case_t& c, std::ostream* out) { *out << c.name; }

class kuw_clock_cycle_test : public kuw_clock_test, public testing::WithParamInterface<cycle_case_t> {};

TEST_P(kuw_clock_cycle_test, upstream_closing_a_cycle_is_refused_with_a_log_line_and_ticks_go_on)
{
    const cycle_case_t& c = GetParam();
    // The elements of a braced list are evaluated from left to right, so a, b and c are registered
    // in this order and the numbers 0, 1 and 2 of the links name them.
    probe_sink_t* s[] = {&sink("a"), &sink("b"), &sink("c")};
    for (const auto& [downstream, upstream] : c.links)
        s[downstream]->add_upstream(s[upstream]->handle());
    // Comparing the whole log also shows that the earlier links of the case were accepted
    // silently.
    EXPECT_EQ(log.lines, lines_t{c.line});
    EXPECT_EQ(tick(1), c.order);
}

INSTANTIATE_TEST_SUITE_P(cycles, kuw_clock_cycle_test, testing::ValuesIn(cycle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(kuw_clock_test, more_than_the_maximum_of_upstreams_is_refused_with_a_log_line)
{
    probe_sink_t& a = sink("a");
    // Fills the upstreams of a exactly to the limit, which must still be accepted.
    for (std::size_t i = 0; i < kuw::clockhandle_t::max_upstreams; ++i)
        a.add_upstream(sink("u" + std::to_string(i)).handle());
    EXPECT_TRUE(log.lines.empty());
    probe_sink_t& extra = sink("extra");
    a.add_upstream(extra.handle());
    EXPECT_EQ(log.lines, lines_t{"clock: refused upstream \"extra\" of \"a\": too many upstreams"});
    const lines_t order = tick(1);
    // The accepted upstreams take the places 0 to max_upstreams - 1 although a was registered
    // before them, so a is at index max_upstreams.
    EXPECT_EQ(order.at(kuw::clockhandle_t::max_upstreams), "a 0-1");
    // The refused sink stays registered and enabled. Without a link it keeps its own place, after
    // a.
    EXPECT_EQ(order.back(), "extra 0-1");
}

TEST_F(kuw_clock_test, an_upstream_outside_the_sink_domain_is_refused_and_cannot_dangle)
{
    probe_sink_t& a = sink("a");
    {
        probe_sink_t unregistered(ticks, "loose");
        a.add_upstream(unregistered.handle());
    } // gone: a must not name it
    // The name is empty because a sink gets its domain name on registration; "loose" is known to
    // the probe alone.
    EXPECT_EQ(log.lines, lines_t{"clock: refused upstream \"\" of \"a\": not in the sink's domain"});
    EXPECT_EQ(tick(1), lines_t{"a 0-1"});
}

TEST_F(kuw_clock_test, a_sink_leaving_its_domain_drops_its_upstreams)
{
    probe_sink_t& a = sink("a");
    auto b = std::make_unique<probe_sink_t>(ticks, "b");
    host.domain().sink(b->handle(), "b");
    b->tick_enable(true);
    a.add_upstream(b->handle());
    kuw::clockdomain_ctl_t other;
    other.sink(a.handle(), "a"); // leaves the host's domain, and its upstream there
    // b goes while a is in another domain, so a scrub confined to b's own domain would miss a. The
    // link must already have been dropped when a left.
    b.reset();
    host.domain().sink(a.handle(), "a"); // back, with no upstream left to read
    // a was not enabled again: its enabled state survives both changes of domain.
    EXPECT_EQ(tick(1), lines_t{"a 0-1"});
}

TEST_F(kuw_clock_test, a_destroyed_sink_is_scrubbed_from_the_upstreams_of_the_others)
{
    probe_sink_t& a = sink("a");
    // Held by the test and not by the fixture, so that it can be destroyed between two ticks.
    auto b = std::make_unique<probe_sink_t>(ticks, "b");
    host.domain().sink(b->handle(), "b");
    b->tick_enable(true);
    probe_sink_t& c = sink("c");
    a.add_upstream(b->handle());
    a.add_upstream(c.handle());
    EXPECT_EQ(tick(1), (lines_t{"b 0-1", "c 0-1", "a 0-1"}));
    b.reset();
    EXPECT_EQ(host.domain().find("b"), nullptr);
    // Only the link to b is gone; c is still an upstream of a and ticks before it.
    EXPECT_EQ(tick(2), (lines_t{"c 1-2", "a 1-2"}));
    auto d = std::make_unique<probe_sink_t>(ticks, "d"); // may take the gone sink's memory
    host.domain().sink(d->handle(), "d");
    d->tick_enable(true);
    // d has no link and comes last. If a still held the old address and d now lived there, d would
    // tick before a.
    EXPECT_EQ(tick(3), (lines_t{"c 2-3", "a 2-3", "d 2-3"}));
}

TEST_F(kuw_clock_test, a_sink_destroyed_by_an_earlier_tick_is_passed_over_and_the_rest_still_tick)
{
    probe_sink_t& a = sink("a");
    auto b = std::make_unique<probe_sink_t>(ticks, "b");
    host.domain().sink(b->handle(), "b");
    b->tick_enable(true);
    sink("c");
    // b is destroyed after the tick has begun and before its turn. The walk must neither touch the
    // freed sink nor lose its place and miss c.
    a.on_tick = [&] { b.reset(); };
    EXPECT_EQ(tick(1), (lines_t{"a 0-1", "c 0-1"}));
}

TEST_F(kuw_clock_test, an_upstream_that_destroys_its_downstream_ends_that_downstream_visit)
{
    // The walk reaches d first and visits its upstreams u1 and u2 before it; u1's tick destroys
    // d, and u2 still ticks in its turn.
    auto d = std::make_unique<probe_sink_t>(ticks, "d");
    host.domain().sink(d->handle(), "d");
    d->tick_enable(true);
    probe_sink_t& u1 = sink("u1");
    probe_sink_t& u2 = sink("u2");
    d->add_upstream(u1.handle());
    d->add_upstream(u2.handle());
    // d is destroyed while its own upstreams are being visited, so after this tick returns the
    // walk may not read d's list again.
    u1.on_tick = [&] { d.reset(); };
    EXPECT_EQ(tick(1), (lines_t{"u1 0-1", "u2 0-1"}));
}

TEST_F(kuw_clock_test, an_upstream_that_removes_another_upstream_still_has_every_upstream_tick_first)
{
    // d's upstreams are u1, u2, u3; u2's tick removes u1 from them, which shifts u2 and u3 one
    // place down: u3 must still tick before d.
    probe_sink_t& d = sink("d");
    probe_sink_t& u1 = sink("u1");
    probe_sink_t& u2 = sink("u2");
    probe_sink_t& u3 = sink("u3");
    for (probe_sink_t* u : {&u1, &u2, &u3})
        d.add_upstream(u->handle());
    // The list u1, u2, u3 becomes u2, u3 while the walk stands at index 1. Going on at index 2
    // would find the end of the list and tick d before u3.
    u2.on_tick = [&] { d.remove_upstream(u1.handle()); };
    EXPECT_EQ(tick(1), (lines_t{"u1 0-1", "u2 0-1", "u3 0-1", "d 0-1"}));
}

TEST_F(kuw_clock_test, a_sink_leaving_during_a_tick_is_not_ticked_after_it_left)
{
    probe_sink_t& a = sink("a");
    probe_sink_t& b = sink("b");
    probe_sink_t& c = sink("c");
    // Still holds b and c when the test ends. It is destroyed before the fixture's sinks, so it
    // closes sinks that are alive.
    kuw::clockdomain_ctl_t other;
    a.on_tick = [&] { other.sink(b.handle(), "b"); };
    c.on_tick = [&] { other.sink(c.handle(), "c"); }; // the sink being ticked leaves
    // b left before its turn and gets no line. c has one because it left from within its own tick.
    EXPECT_EQ(tick(1), (lines_t{"a 0-1", "c 0-1"}));
    EXPECT_EQ(tick(2), (lines_t{"a 1-2"}));
}

TEST_F(kuw_clock_test, find_names_registered_sinks_under_names_cut_to_the_maximum)
{
    probe_sink_t& a = sink("a");
    const std::string long_name(40, 'x');
    probe_sink_t& b = sink(long_name);
    EXPECT_EQ(host.domain().find("a"), a.handle());
    EXPECT_EQ(std::string(b.handle()->name()), long_name.substr(0, kuw::clockhandle_t::max_name));
    // The lookup uses the shortened name, since that is the one the domain stored.
    EXPECT_EQ(host.domain().find(long_name.substr(0, kuw::clockhandle_t::max_name)), b.handle());
    EXPECT_EQ(host.domain().find("none"), nullptr);
    EXPECT_EQ(a.handle()->domain(), &host.domain());
}

TEST_F(kuw_clock_test, destroying_a_domain_closes_its_sinks_which_may_outlive_it)
{
    // Declared outside the block so that both sinks outlive the domain.
    probe_sink_t a(ticks, "a"), b(ticks, "b");
    {
        kuw::clockdomain_ctl_t domain;
        domain.sink(a.handle(), "a");
        domain.sink(b.handle(), "b");
        a.tick_enable(true);
        domain.tick(5);
        EXPECT_EQ(ticks, lines_t{"a 0-5"});
        ticks.clear();
    }
    // b was never enabled and is closed all the same: closing depends on registration, not on
    // ticking. The order is that of registration.
    EXPECT_EQ(ticks, (lines_t{"a closed", "b closed"}));
    EXPECT_EQ(a.handle()->domain(), nullptr);
    EXPECT_EQ(tick(10), lines_t{}); // the host's domain never had them
}

TEST_F(kuw_clock_test, registering_in_another_domain_leaves_the_first)
{
    probe_sink_t a(ticks, "a");
    // Enabling before registration is allowed, and the state is kept until a domain ticks the
    // sink.
    a.tick_enable(true);
    kuw::clockdomain_ctl_t other;
    other.sink(a.handle(), "a");
    host.domain().sink(a.handle(), "a");
    EXPECT_EQ(other.find("a"), nullptr);
    other.tick(5);
    EXPECT_EQ(ticks, lines_t{});
    // The span starts at 0 because each domain keeps its own last tick; the tick to 5 was the
    // other domain's.
    EXPECT_EQ(tick(7), lines_t{"a 0-7"});
}

TEST(kuw_clock_host_test, destroying_the_host_closes_the_sinks_of_its_domain)
{
    lines_t lines;
    // Declared before the host's block, with a list of its own, so both are still there to receive
    // the closing line.
    probe_sink_t a(lines, "a");
    {
        khost::manual_host_t host;
        host.domain().sink(a.handle(), "a");
    }
    EXPECT_EQ(lines, lines_t{"a closed"});
    EXPECT_EQ(a.handle()->domain(), nullptr);
}

TEST_F(kuw_clock_test, calls_from_another_thread_have_taken_effect_when_they_return)
{
    probe_sink_t a(ticks, "a");
    on_other_thread([&] {
        host.domain().sink(a.handle(), "a");
        a.tick_enable(true);
    });
    EXPECT_EQ(tick(1), lines_t{"a 0-1"});
    // Registered from another thread, the sink is still ticked on the thread that drives the host.
    EXPECT_EQ(a.ticked_on, std::this_thread::get_id());

    probe_sink_t& b = sink("b");
    on_other_thread([&] { b.add_upstream(a.handle()); });
    on_other_thread([&] { a.add_upstream(b.handle()); }); // refused, logged on the fast thread
    // The capturing logger is installed for the test thread alone, so finding the line here shows
    // that the refusal ran on this thread.
    EXPECT_EQ(log.lines, lines_t{"clock: refused upstream \"b\" of \"a\": it would close a cycle"});

    on_other_thread([&] { a.tick_suppress(true); });
    // a is an upstream of b, but suppressing it does not hold b back.
    EXPECT_EQ(tick(2), lines_t{"b 1-2"});
    on_other_thread([&] {
        a.tick_suppress(false);
        b.tick_disable();
    });
    EXPECT_EQ(tick(3), lines_t{"a 2-3"});
    on_other_thread([&] { b.remove_upstream(a.handle()); });
}

} // namespace

// Tests of roots, cookies and wires (kuw::root_t, kuw::cookie_t, kuw::root_ctl_t, kuw::wire_t,
// kuw::wire_ctl_t): connect handing over clock and latency before root_opened, later clock and
// latency changes, close keeping the connection, offering sources and binding the wires to their
// controls, closing a wire through its control (and its control's destruction), a wire that goes
// by itself unbinding its control, rebinding a control, and cookies of roots that have gone or
// cut their weak references.
#include "kuw/kuw_root.h"

#include "host/runtime/khost_manual.h"
#include "kuw/kuw_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using calls_t = std::vector<std::string>;

// A clock sink that is never registered: only its handle is used, as a clock to hand over.
struct idle_clock_t : kuw::clocksink_t {
    void clocksink_ticked(std::uint64_t, std::uint64_t) override {}
};

// A wire that records its closing and then goes, as wires do.
class recording_wire_t : public kuw::wire_t {
public:
    recording_wire_t(calls_t& calls, std::string path) : calls_(calls), path_(std::move(path)) {}
    ~recording_wire_t() override { calls_.push_back("gone " + path_); }

    // The control this wire is bound to, to check that it is unbound when the wire hears of it.
    kuw::wire_ctl_t* bound_to = nullptr;

    void wire_closed() override
    {
        calls_.push_back("closed " + path_ + (bound_to && bound_to->wire() ? " (still bound)" : ""));
        delete this;
    }

private:
    calls_t& calls_;
    std::string path_;
};

// A root that records its callbacks and what it could read in each, and makes a wire for every
// offered source unless told to decline.
class recording_root_t : public kuw::root_t {
public:
    recording_root_t() : root_t(0) {}

    calls_t calls;
    bool decline = false;
    recording_wire_t* same_wire = nullptr; // when set, every offer gets this wire

    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override
    {
        const std::string path(source.path().as_string());
        calls.push_back("wire " + path);
        if (decline)
            return nullptr;
        return same_wire ? same_wire : new recording_wire_t(calls, path);
    }
    void root_opened() override { calls.push_back("opened " + state()); }
    void root_clock() override { calls.push_back("clock " + state()); }
    void root_latency() override { calls.push_back("latency " + state()); }
    void root_closed() override { calls.push_back("closed"); }

    const kuw::clockhandle_t* a = nullptr;
    const kuw::clockhandle_t* b = nullptr;

private:
    std::string state() const
    {
        const kuw::clockhandle_t* clock = get_clock();
        const char* name = clock == nullptr ? "none" : clock == a ? "a" : clock == b ? "b" : "?";
        return std::string(name) + " " + std::to_string(get_latency());
    }
};

// A source offered to roots. Its destruction shuts it down on the fast thread, so the fixture
// has a (manual) host.
class path_source_t : public kuw::event_data_source_real_t {
public:
    explicit path_source_t(const char* path) : event_data_source_real_t(kuw::makestring(path)) {}
};

class kuw_root_test : public testing::Test {
protected:
    kuw_root_test()
    {
        root.a = clock_a.handle();
        root.b = clock_b.handle();
    }

    khost::manual_host_t host;
    idle_clock_t clock_a, clock_b;
    recording_root_t root;
    kuw::root_ctl_t ctl;
    path_source_t kbd{"/kbd"}, pedal{"/pedal"};
};

TEST_F(kuw_root_test, connect_hands_over_clock_and_latency_before_root_opened)
{
    ctl.set_clock(clock_a.handle());
    ctl.set_latency(300);
    EXPECT_TRUE(root.calls.empty()); // nothing is connected yet
    ctl.connect(kuw::cookie_t(&root));
    EXPECT_EQ(root.calls, (calls_t{"opened a 300"}));
    EXPECT_EQ(ctl.connected(), &root);
}

TEST_F(kuw_root_test, later_clock_and_latency_reach_the_connected_root)
{
    ctl.connect(kuw::cookie_t(&root));
    ctl.set_clock(clock_b.handle());
    ctl.set_latency(12);
    ctl.set_clock(nullptr);
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "clock b 0", "latency b 12", "clock none 12"}));
    EXPECT_EQ(root.get_clock(), nullptr);
    EXPECT_EQ(root.get_latency(), 12u);
}

TEST_F(kuw_root_test, close_tells_root_closed_and_the_connection_stays)
{
    ctl.connect(kuw::cookie_t(&root));
    ctl.close();
    kuw::wire_ctl_t wctl;
    EXPECT_NE(ctl.connect_wire(&wctl, kbd.source()), nullptr);
    EXPECT_EQ(ctl.connected(), &root);
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "closed", "wire /kbd"}));
}

TEST_F(kuw_root_test, connect_wire_offers_the_source_and_binds_the_wire_to_the_control)
{
    ctl.connect(kuw::cookie_t(&root));
    kuw::wire_ctl_t wctl;
    kuw::wire_t* wire = ctl.connect_wire(&wctl, kbd.source());
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wctl.wire(), wire);
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "wire /kbd"}));
}

TEST_F(kuw_root_test, closing_the_control_unbinds_then_tells_the_wire)
{
    ctl.connect(kuw::cookie_t(&root));
    kuw::wire_ctl_t wctl;
    auto* wire = static_cast<recording_wire_t*>(ctl.connect_wire(&wctl, kbd.source()));
    wire->bound_to = &wctl;
    wctl.close();
    EXPECT_EQ(wctl.wire(), nullptr);
    wctl.close(); // unbound: nothing
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "wire /kbd", "closed /kbd", "gone /kbd"}));
}

TEST_F(kuw_root_test, destroying_the_control_closes_the_wire)
{
    ctl.connect(kuw::cookie_t(&root));
    {
        kuw::wire_ctl_t wctl;
        auto* wire = static_cast<recording_wire_t*>(ctl.connect_wire(&wctl, pedal.source()));
        wire->bound_to = &wctl;
    }
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "wire /pedal", "closed /pedal", "gone /pedal"}));
}

TEST_F(kuw_root_test, a_wire_that_goes_by_itself_unbinds_its_control)
{
    ctl.connect(kuw::cookie_t(&root));
    {
        kuw::wire_ctl_t wctl;
        delete ctl.connect_wire(&wctl, kbd.source());
        EXPECT_EQ(wctl.wire(), nullptr);
    } // the control's destruction must not reach the gone wire
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "wire /kbd", "gone /kbd"}));
}

TEST_F(kuw_root_test, rebinding_a_control_unbinds_its_earlier_wire_without_closing_it)
{
    ctl.connect(kuw::cookie_t(&root));
    kuw::wire_ctl_t wctl;
    kuw::wire_t* first = ctl.connect_wire(&wctl, kbd.source());
    kuw::wire_t* second = ctl.connect_wire(&wctl, pedal.source());
    EXPECT_EQ(wctl.wire(), second);
    delete first; // unbound: must leave the control's new binding alone
    EXPECT_EQ(wctl.wire(), second);
    wctl.close();
    EXPECT_EQ(root.calls, (calls_t{"opened none 0", "wire /kbd", "wire /pedal", "gone /kbd", "closed /pedal",
                                   "gone /pedal"}));
}

TEST_F(kuw_root_test, a_wire_bound_to_a_second_control_leaves_the_first)
{
    ctl.connect(kuw::cookie_t(&root));
    calls_t wire_calls;
    auto* shared = new recording_wire_t(wire_calls, "/shared");
    root.same_wire = shared;
    kuw::wire_ctl_t first, second;
    ctl.connect_wire(&first, kbd.source());
    ctl.connect_wire(&second, pedal.source());
    EXPECT_EQ(first.wire(), nullptr);
    EXPECT_EQ(second.wire(), shared);
    second.close();
    EXPECT_EQ(wire_calls, (calls_t{"closed /shared", "gone /shared"}));
}

TEST_F(kuw_root_test, a_declined_source_leaves_the_control_unbound)
{
    ctl.connect(kuw::cookie_t(&root));
    kuw::wire_ctl_t wctl;
    kuw::wire_t* earlier = ctl.connect_wire(&wctl, kbd.source());
    root.decline = true;
    EXPECT_EQ(ctl.connect_wire(&wctl, pedal.source()), nullptr);
    EXPECT_EQ(wctl.wire(), nullptr);
    delete earlier;
}

TEST_F(kuw_root_test, a_control_without_a_root_offers_nothing)
{
    kuw::wire_ctl_t wctl;
    EXPECT_EQ(ctl.connect_wire(&wctl, kbd.source()), nullptr);
    ctl.connect(kuw::cookie_t());
    EXPECT_EQ(ctl.connected(), nullptr);
    EXPECT_EQ(ctl.connect_wire(&wctl, kbd.source()), nullptr);
    ctl.close();
    EXPECT_TRUE(root.calls.empty());
}

TEST_F(kuw_root_test, cookie_of_a_destroyed_root_names_nothing)
{
    auto* gone = new recording_root_t;
    const kuw::cookie_t cookie(gone);
    EXPECT_EQ(cookie.root(), gone);
    kuw::root_ctl_t upstream;
    upstream.connect(cookie);
    delete gone;
    EXPECT_EQ(cookie.root(), nullptr);
    EXPECT_EQ(upstream.connected(), nullptr);
    // Nothing may reach the gone root any more.
    kuw::wire_ctl_t wctl;
    EXPECT_EQ(upstream.connect_wire(&wctl, kbd.source()), nullptr);
    upstream.set_clock(clock_a.handle());
    upstream.set_latency(5);
    upstream.close();
}

TEST_F(kuw_root_test, cookie_names_nothing_once_the_root_cut_its_weak_references)
{
    const kuw::cookie_t cookie(&root);
    ctl.connect(cookie);
    root.tracked_invalidate();
    EXPECT_EQ(cookie.root(), nullptr);
    ctl.set_latency(9);
    EXPECT_EQ(root.calls, (calls_t{"opened none 0"}));
}

TEST_F(kuw_root_test, destroying_the_control_side_does_not_close_the_root)
{
    {
        kuw::root_ctl_t upstream;
        upstream.connect(kuw::cookie_t(&root));
    }
    EXPECT_EQ(root.calls, (calls_t{"opened none 0"}));
}

} // namespace

// Ticking: which sinks the host ticks, the from/to chain, the order given by upstreams, and the
// threaded host's real ticks.
#include "host/runtime/khost_manual.h"
#include "host/runtime/khost_threaded.h"
#include "kucross/kuc_log.h"
#include "runtime_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using khost_test::recording_sink_t;
using khost_test::tick_t;

// One combination of a sink's three switches, with `ticked` as the expected outcome: true only
// where the sink is registered and enabled and not suppressed.
struct sink_state_case_t {
    const char* name;
    bool registered;
    bool enabled;
    bool suppressed;
    bool ticked;
};
void PrintTo(const sink_state_case_t& c, std::ostream* os) { *os << c.name; }

class ManualTickReach : public ::testing::TestWithParam<sink_state_case_t> {};

TEST_P(ManualTickReach, TicksOnlyRegisteredEnabledUnsuppressedSinks)
{
    const sink_state_case_t& c = GetParam();
    khost::manual_host_t host;
    recording_sink_t sink;
    if (c.registered)
        host.domain().sink(sink.handle(), "sink");
    sink.tick_enable(c.enabled);
    sink.tick_suppress(c.suppressed);

    host.tick(10);
    host.tick(25);

    // A tick reads from, to, host time. The chain starts at 0, so tick(10) gives {0, 10, 10}, and
    // tick(25) starts where that one ended: {10, 25, 25}.
    const std::vector<tick_t> expected = c.ticked ? std::vector<tick_t>{{0, 10, 10}, {10, 25, 25}} : std::vector<tick_t>{};
    EXPECT_EQ(sink.ticks, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualTickReach,
    ::testing::Values(sink_state_case_t{"enabled", true, true, false, true},
                      sink_state_case_t{"new_sink_is_disabled", true, false, false, false},
                      sink_state_case_t{"suppressed", true, true, true, false},
                      sink_state_case_t{"unregistered", false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManualTick, SuppressingAndResumingStopsAndRestartsTicksFromTheDomainsLastTick)
{
    khost::manual_host_t host;
    recording_sink_t sink;
    host.domain().sink(sink.handle(), "sink");
    sink.tick_enable(true);

    host.tick(5);
    sink.tick_suppress(true);
    // The domain moves on to 9 although its sink is suppressed, and the resumed sink goes on from
    // there.
    host.tick(9);
    sink.tick_suppress(false);
    host.tick(12);
    sink.tick_disable();
    host.tick(20);

    // The second tick starts at 9, the domain's last tick, and not at 5, the end of the sink's own
    // last one: the stretch from 5 to 9 is not made up. The tick to 20 comes after the disabling
    // and shows only in the times checked below.
    EXPECT_EQ(sink.ticks, (std::vector<tick_t>{{0, 5, 5}, {9, 12, 12}}));
    EXPECT_EQ(host.time(), 20u);
    EXPECT_EQ(host.domain().last_tick(), 20u);
}

// One change of the upstream graph: sink `of` gets (add) or loses (remove) upstream `upstream`.
struct edge_t {
    char of;
    char upstream;
    // Left out, it means adding: {'B', 'A'} makes A an upstream of B, and {'B', 'A', false} takes
    // it away.
    bool add = true;
};

// Each letter names one sink. The edges are applied in the order listed, before the first tick,
// since whether an edge is accepted depends on those already there.
struct order_case_t {
    const char* name;
    std::string registration; // the sinks, in the order they are registered
    std::vector<edge_t> edges;
    std::string tick_order;
    int refusals; // log lines refusing an upstream
};
void PrintTo(const order_case_t& c, std::ostream* os) { *os << c.name; }

class ClockOrder : public ::testing::TestWithParam<order_case_t> {};

// Collects the log lines of the driver thread.
class capture_logger_t final : public kuc::logger_t {
public:
    void write(std::string_view text) noexcept override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

TEST_P(ClockOrder, TicksEachSinkAfterItsUpstreamsAndRefusesCycles)
{
    const order_case_t& c = GetParam();
    capture_logger_t log;
    // The logger belongs to the thread, so the earlier one must come back before `log` goes. The
    // inner scope ends the sinks and the host first, so `log` is still in place while they are
    // destroyed.
    kuc::logger_t* previous_logger = kuc::set_thread_logger(&log);
    {
        khost::manual_host_t host;
        std::vector<std::string> order;
        std::map<char, std::unique_ptr<recording_sink_t>> sinks;
        for (char name : c.registration) {
            auto sink = std::make_unique<recording_sink_t>(std::string(1, name), &order);
            host.domain().sink(sink->handle(), sink->name().c_str());
            sink->tick_enable(true);
            sinks[name] = std::move(sink);
        }
        for (const edge_t& e : c.edges) {
            if (e.add)
                sinks.at(e.of)->add_upstream(sinks.at(e.upstream)->handle());
            else
                sinks.at(e.of)->remove_upstream(sinks.at(e.upstream)->handle());
        }

        for (std::uint64_t t : {1, 2}) {
            order.clear();
            host.tick(t);
            std::string ticked;
            for (const std::string& name : order)
                ticked += name;
            EXPECT_EQ(ticked, c.tick_order) << "tick " << t;
        }
    }
    kuc::set_thread_logger(previous_logger);

    int refusals = 0;
    // Adds 1 for each line that contains the word, so the expected counts depend on the wording of
    // the log message.
    for (const std::string& line : log.lines)
        refusals += line.find("refused") != std::string::npos;
    EXPECT_EQ(refusals, c.refusals);
}

// In the last case B first gets A, so A may not get B: one refusal. Once A is removed from B, the
// same edge closes no cycle and is accepted, and B now ticks before A although A was registered
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockOrder,
    ::testing::Values(
        order_case_t{"no_upstreams_tick_in_registration_order", "CBA", {}, "CBA", 0},
        order_case_t{"chain", "CBA", {{'B', 'A'}, {'C', 'B'}}, "ABC", 0},
        order_case_t{"diamond", "DCBA", {{'D', 'B'}, {'D', 'C'}, {'B', 'A'}, {'C', 'A'}}, "ABCD", 0},
        order_case_t{"cycle_is_refused", "CBA", {{'B', 'A'}, {'C', 'B'}, {'A', 'C'}}, "ABC", 1},
        order_case_t{"self_upstream_is_refused", "BA", {{'A', 'A'}}, "BA", 1},
        order_case_t{"same_upstream_twice_is_kept_once", "BA", {{'B', 'A'}, {'B', 'A'}}, "AB", 0},
        order_case_t{"removed_upstream_no_longer_orders", "BA", {{'B', 'A'}, {'B', 'A', false}}, "BA", 0},
        order_case_t{"removal_reopens_a_refused_edge",
                     "AB",
                     {{'B', 'A'}, {'A', 'B'}, {'B', 'A', false}, {'A', 'B'}},
                     "BA",
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

// Records ticks on the threaded host's fast thread into fixed storage.
class threaded_recorder_t final : public kuw::clocksink_t {
public:
    // At the test's period of 500 us this lasts for about two seconds of ticks, and the fast
    // thread needs no allocation to record them.
    static constexpr std::size_t capacity = 4096;

    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override
    {
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n < capacity)
            ticks[n] = {from, to, kuw::tsd_time()};
        if (!kuw::tsd_on_fast_thread())
            off_fast_thread.store(true, std::memory_order_relaxed);
        // Published last: the release pairs with the test's acquire load, so a reader that sees n
        // + 1 also sees entry n. Only the fast thread is expected to write, so the load above can
        // be relaxed. The count goes on past the capacity, which lets the test notice an overflow.
        count.store(n + 1, std::memory_order_release);
    }

    std::array<tick_t, capacity> ticks{};
    std::atomic<std::size_t> count{0};
    std::atomic<bool> off_fast_thread{false};
};

TEST(ThreadedTick, TicksAChainFromZeroOnTheFastThreadUntilStopped)
{
    khost::threaded_host_t host({.period_us = 500, .log_file = nullptr});
    threaded_recorder_t sink;
    recording_sink_t never; // registered, but never enabled
    host.domain().sink(sink.handle(), "recorder");
    host.domain().sink(never.handle(), "disabled");
    sink.tick_enable(true);
    host.start();

    ASSERT_TRUE(khost_test::eventually([&] { return sink.count.load(std::memory_order_acquire) >= 20; }));
    host.stop();
    const std::size_t count = sink.count.load(std::memory_order_acquire);
    const std::uint64_t stopped_at = host.time();

    // Must end the test on failure, because the loop below reads `count` entries and ticks past
    // the capacity were counted but not stored.
    ASSERT_LE(count, threaded_recorder_t::capacity);
    EXPECT_FALSE(sink.off_fast_thread.load());
    EXPECT_EQ(sink.ticks[0].from, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const tick_t& t = sink.ticks[i];
        EXPECT_LT(t.from, t.to) << "tick " << i;
        // Real time runs on while a tick is delivered, so the time read inside the callback may be
        // later than `to`; on the manual host the two are equal.
        EXPECT_GE(t.host_time, t.to) << "tick " << i;
        if (i > 0) {
            EXPECT_EQ(t.from, sink.ticks[i - 1].to) << "tick " << i;
        }
    }
    EXPECT_LE(sink.ticks[count - 1].to, stopped_at);
    EXPECT_TRUE(never.ticks.empty());

    // No tick after stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The sleep spans ten periods of 500 us, enough for a clock that still ran to raise the count.
    EXPECT_EQ(sink.count.load(std::memory_order_acquire), count);
}

} // namespace

// Fast calls: where they run, what they return, and when they run in each mode.
#include "host/runtime/khost_manual.h"
#include "host/runtime/khost_threaded.h"
#include "runtime_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Returns: the thread that runs fast calls now.
std::thread::id fast_thread_id()
{
    // Can be captured by reference and read without a lock, because the fast call returns only
    // after its function has run.
    std::thread::id id;
    kuw::fastcall([&] { id = std::this_thread::get_id(); });
    return id;
}

TEST(ThreadedFastcall, CallsFromManyThreadsAllRunOnTheFastThreadAndReturnTheirResults)
{
    khost::threaded_host_t host({.log_file = nullptr});
    host.start();
    const std::thread::id fast_id = fast_thread_id();
    ASSERT_NE(fast_id, std::this_thread::get_id());

    // `served` is a plain integer on purpose: calls run one at a time on the fast thread, so no
    // increment is lost. Calls running side by side could make the final count fall short.
    struct shared_t {
        std::thread::id fast_id;
        std::uint64_t served = 0; // touched by the fast thread only
        std::atomic<int> off_fast_thread{0};
    } shared{fast_id};
    struct call_t {
        shared_t* shared;
        int x;
    };
    const kuw::fastcall_fn_t fn = [](void* a, void* b) -> int {
        call_t& call = *static_cast<call_t*>(a);
        ++call.shared->served;
        if (std::this_thread::get_id() != call.shared->fast_id || !kuw::tsd_on_fast_thread())
            call.shared->off_fast_thread.fetch_add(1, std::memory_order_relaxed);
        // The result depends on both arguments: caller 2 in round 5 expects 5 * 3 + 2 = 17.
        return call.x * 3 + *static_cast<int*>(b);
    };

    constexpr int threads = 8;
    constexpr int calls = 400;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&, t] {
            int offset = t;
            for (int i = 0; i < calls; ++i) {
                // Both arguments live on the caller's stack, which works because the caller waits
                // here until the fast thread has finished with them.
                call_t call{&shared, i};
                if (kuw::tsd_fastcall(fn, &call, &offset) != i * 3 + t)
                    wrong.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (std::thread& c : callers)
        c.join();
    host.stop();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(shared.off_fast_thread.load(), 0);
    // 8 threads with 400 calls each make 3200. The callers are joined and the host is stopped, so
    // nothing changes the count while it is read.
    EXPECT_EQ(shared.served, std::uint64_t(threads) * calls);
}

TEST(ThreadedFastcall, CallsWakeTheFastThreadWithoutWaitingForATick)
{
    // With an hour's period no tick comes during the test: the calls complete only because they
    // wake the fast thread.
    khost::threaded_host_t host({.period_us = 3'600'000'000ull, .log_file = nullptr});
    khost_test::recording_sink_t sink;
    host.domain().sink(sink.handle(), "hourly");
    // The sink is ready to be ticked, so its empty record at the end shows that no tick helped the
    // calls along.
    sink.tick_enable(true);
    host.start();

    // Runs on a thread of its own, so that the test can give up waiting after a minute if a call
    // gets stuck.
    auto calls = std::async(std::launch::async, [] {
        int served = 0;
        // Each call adds 1 only if it ran on the fast thread, so the sum of 200 checks the place
        // as well as the completion.
        for (int i = 0; i < 200; ++i)
            served += kuw::fastcall([] { return kuw::tsd_on_fast_thread() ? 1 : 0; });
        return served;
    });
    const bool finished = calls.wait_for(60s) == std::future_status::ready;
    host.stop(); // releases the calls if they were stuck
    EXPECT_TRUE(finished);
    EXPECT_EQ(calls.get(), 200);
    EXPECT_TRUE(sink.ticks.empty());
}

struct mode_case_t {
    const char* name;
    bool threaded;
};
void PrintTo(const mode_case_t& c, std::ostream* os) { *os << c.name; }

class FastcallInBothModes : public ::testing::TestWithParam<mode_case_t> {
protected:
    void SetUp() override
    {
        if (GetParam().threaded) {
            auto host = std::make_unique<khost::threaded_host_t>(khost::threaded_options_t{.log_file = nullptr});
            host->start();
            host_ = std::move(host);
        } else {
            // The manual host is bound to the thread that constructs it, so the test's own thread
            // becomes the driver.
            manual_ = new khost::manual_host_t;
            host_.reset(manual_);
        }
    }

    // Effects: waits for done, serving fast calls meanwhile when the host is manual.
    template <class T>
    bool serve_until(std::future<T>& done)
    {
        // Polls on every round, as the other thread may not have queued its call yet when the
        // first poll comes. The wait of 0 s only asks for the state, so this thread is free to
        // serve.
        return khost_test::eventually([&] {
            if (manual_)
                manual_->poll();
            return done.wait_for(0s) == std::future_status::ready;
        });
    }

    std::unique_ptr<khost::host_t> host_;
    // Points into host_, which owns the host. Null in threaded mode, so it also tells the tests
    // which mode they run in.
    khost::manual_host_t* manual_ = nullptr;
};

// Three levels of fast calls; every level records the thread it ran on.
std::vector<std::thread::id> nested_calls()
{
    // Filled on the fast thread while the caller waits in the outermost call, so it needs no lock.
    std::vector<std::thread::id> ran_on;
    kuw::fastcall([&] {
        ran_on.push_back(std::this_thread::get_id());
        kuw::fastcall([&] {
            ran_on.push_back(std::this_thread::get_id());
            kuw::fastcall([&] { ran_on.push_back(std::this_thread::get_id()); });
        });
    });
    return ran_on;
}

TEST_P(FastcallInBothModes, NestedCallsFromAnotherThreadRunInlineOnTheFastThread)
{
    auto done = std::async(std::launch::async, nested_calls);
    ASSERT_TRUE(serve_until(done));
    const std::vector<std::thread::id> ran_on = done.get();

    // The manual host's fast thread is this one, the driver; the threaded host has to be asked
    // through a fast call.
    const std::thread::id fast_id = manual_ ? std::this_thread::get_id() : fast_thread_id();
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, fast_id));
}

TEST_P(FastcallInBothModes, CallsMadeOnTheFastThreadRunInlineThere)
{
    // On the fast thread itself (the driver, or inside a fast call) nothing is queued, so this
    // returns without anyone polling.
    std::vector<std::thread::id> ran_on;
    std::thread::id outer;
    auto run = [&] {
        outer = std::this_thread::get_id();
        ran_on = nested_calls();
    };
    // The driver is already on the fast thread and calls directly. In threaded mode an outer fast
    // call brings `run` there first, so that the nested calls start on the fast thread.
    if (manual_)
        run();
    else
        kuw::fastcall(run);
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, outer));
    EXPECT_FALSE(host_->has_pending());
}

INSTANTIATE_TEST_SUITE_P(Modes, FastcallInBothModes,
                         ::testing::Values(mode_case_t{"manual", false}, mode_case_t{"threaded", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct serve_case_t {
    const char* name;
    bool by_tick;
};
void PrintTo(const serve_case_t& c, std::ostream* os) { *os << c.name; }

class ManualFastcall : public ::testing::TestWithParam<serve_case_t> {};

TEST_P(ManualFastcall, CallFromAnotherThreadWaitsUntilTheDriverServesIt)
{
    khost::manual_host_t host;
    // Atomic because this thread reads it while the caller is still running. `result` is read only
    // after the join and can be plain.
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    int result = 0;
    std::thread caller([&] {
        result = kuw::fastcall([&] {
            ran.store(true);
            ran_on = std::this_thread::get_id();
            return 7;
        });
    });

    // Waits for the call to be queued first; otherwise `ran` could be false merely because the
    // caller had not got that far.
    EXPECT_TRUE(khost_test::eventually([&] { return host.has_pending(); }));
    EXPECT_FALSE(ran.load());
    if (GetParam().by_tick)
        host.tick(5);
    else
        host.poll();
    // Returns only once the call has been served, so it must come after the tick or the poll.
    caller.join();

    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(host.has_pending());
}

INSTANTIATE_TEST_SUITE_P(Serving, ManualFastcall,
                         ::testing::Values(serve_case_t{"poll", false}, serve_case_t{"tick", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

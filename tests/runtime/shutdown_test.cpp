// Hosts without a fast thread: before start, after stop (with callers racing the stop), and a
// manual host destroyed while a call waits. No caller may be left waiting.
#include "host/runtime/khost_manual.h"
#include "host/runtime/khost_threaded.h"
#include "runtime_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct race_case_t {
    const char* name;
    // Out of 6 * 300 = 1800 calls in total; 0 lets stop start at once, perhaps before a caller has
    // made its first call.
    int calls_before_stop; // of all the callers' calls, how many complete before stop starts
};
void PrintTo(const race_case_t& c, std::ostream* os) { *os << c.name; }

class ThreadedStop : public ::testing::TestWithParam<race_case_t> {};

TEST_P(ThreadedStop, CallersRacingWithStopAllReturnServedOneAtATimeOnTheFastThread)
{
    constexpr int threads = 6;
    constexpr int calls = 300;
    khost::threaded_host_t host({.log_file = nullptr});
    host.start();

    // A plain integer on purpose: if two callers ever ran their calls at the same time, increments
    // could be lost and the exact total checked at the end would be missed.
    std::uint64_t served = 0; // only ever touched by whoever acts as the fast thread
    std::atomic<int> off_fast_thread{0};
    std::atomic<int> wrong{0};
    std::atomic<int> completed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < calls; ++i) {
                // For i = 4 the inner call gives 5 and the outer 10, so a result lost or handed to
                // the wrong caller shows as a mismatch.
                const int result = kuw::fastcall([&] {
                    ++served;
                    if (!kuw::tsd_on_fast_thread())
                        off_fast_thread.fetch_add(1, std::memory_order_relaxed);
                    // The nested call is made while its caller holds the fast thread's role, so it
                    // has to run in place; queued behind the outer call, it would wait for itself.
                    return 2 * kuw::fastcall([&] { return i + 1; });
                });
                if (result != 2 * (i + 1))
                    wrong.fetch_add(1, std::memory_order_relaxed);
                completed.fetch_add(1, std::memory_order_relaxed);
            }
        });

    // EXPECT, not ASSERT: returning here would destroy joinable threads, which terminates the
    // program.
    EXPECT_TRUE(khost_test::eventually([&] { return completed.load() >= GetParam().calls_before_stop; }));
    host.stop();
    // The joins also order every caller's writes before the plain read of served below.
    for (std::thread& c : callers)
        c.join();

    EXPECT_EQ(completed.load(), threads * calls);
    EXPECT_EQ(served, std::uint64_t(threads) * calls);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(off_fast_thread.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(StopPoints, ThreadedStop,
                         ::testing::Values(race_case_t{"at_once", 0}, race_case_t{"early", 200},
                                           race_case_t{"late", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

struct idle_case_t {
    const char* name;
    // False leaves the host as constructed, true takes it through start and stop; calls must
    // behave alike in both.
    bool started_and_stopped;
};
void PrintTo(const idle_case_t& c, std::ostream* os) { *os << c.name; }

class ThreadedHostWithoutFastThread : public ::testing::TestWithParam<idle_case_t> {};

TEST_P(ThreadedHostWithoutFastThread, CallsRunOnTheCallerActingAsTheFastThread)
{
    khost::threaded_host_t host({.log_file = nullptr});
    if (GetParam().started_and_stopped) {
        host.start();
        host.stop();
    }

    std::vector<std::thread::id> ran_on;
    bool on_fast_thread_inside = false;
    kuw::fastcall([&] {
        on_fast_thread_inside = kuw::tsd_on_fast_thread();
        ran_on.push_back(std::this_thread::get_id());
        kuw::fastcall([&] { ran_on.push_back(std::this_thread::get_id()); });
    });

    EXPECT_TRUE(on_fast_thread_inside);
    // Two entries, the outer call's and the nested one's, both with the id of the test's own
    // thread.
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(2, std::this_thread::get_id()));
    // The role lasts only as long as the outer call.
    EXPECT_FALSE(kuw::tsd_on_fast_thread());
}

INSTANTIATE_TEST_SUITE_P(States, ThreadedHostWithoutFastThread,
                         ::testing::Values(idle_case_t{"before_start", false}, idle_case_t{"after_stop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadedHostLifecycle, StartAfterStopAndStopFromAFastCallAreRefused)
{
    // Turns a refusal into an exception the test can catch. Declared before the host, it is
    // destroyed after it, so the handler is still installed while the host's destructor runs.
    khost_test::throwing_abort_t throwing;
    khost::threaded_host_t host({.log_file = nullptr});
    // Before start a fast call runs on this thread, which then counts as the fast thread.
    EXPECT_THROW(kuw::fastcall([&] { host.stop(); }), khost_test::assertion_error_t);
    EXPECT_THROW(kuw::fastcall([&] { host.start(); }), khost_test::assertion_error_t);

    // The two refusals above must have left the host startable.
    host.start();
    host.stop();
    host.stop(); // idempotent
    EXPECT_THROW(host.start(), khost_test::assertion_error_t);
    EXPECT_EQ(kuw::fastcall([] { return 3; }), 3);
}

TEST(ManualHostDestruction, RunsTheCallStillWaiting)
{
    // Held by pointer so that the test can destroy the host while the caller is still blocked in
    // its call.
    auto host = std::make_unique<khost::manual_host_t>();
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    std::thread caller([&] {
        kuw::fastcall([&] {
            ran_on = std::this_thread::get_id();
            ran.store(true);
        });
    });
    // Without this wait the host could be gone before the call was queued, and the case would not
    // be exercised.
    EXPECT_TRUE(khost_test::eventually([&] { return host->has_pending(); }));
    host.reset();
    caller.join();

    EXPECT_TRUE(ran.load());
    // The pending call is run by the thread that destroys the host, not by the one that made it.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

} // namespace

// Tests of the calling thread's host (kuw::tsd_*): the "host" assertion of a fast call without a
// host, a thread's binding taking precedence over the process default and staying with its
// thread, fast calls handing over their function, arguments and result (also through the
// closure form kuw::fastcall), and, on a manual host, inline and nested calls on the fast
// thread, calls from another thread running on the fast thread, and the host time.
#include "kuw/kuw_tsd.h"

#include "host/runtime/khost_manual.h"
#include "tests/support/assertion_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A host that runs fast calls on the calling thread and counts them.
class counting_host_t : public kuw::host_context_t {
public:
    explicit counting_host_t(std::uint64_t now) : now_(now) {}
    int calls = 0;

    int fastcall(kuw::fastcall_fn_t fn, void* a, void* b) override
    {
        ++calls;
        return fn(a, b);
    }
    std::uint64_t time() const override { return now_; }
    bool on_fast_thread() const override { return true; }

private:
    std::uint64_t now_;
};

int add(void* a, void* b) { return *static_cast<int*>(a) + *static_cast<int*>(b); }

TEST(kuw_tsd_test, fast_call_without_a_host_asserts_host)
{
    ASSERT_EQ(kuw::tsd_context(), nullptr);
    int x = 1, y = 2;
    EXPECT_EQ(kg_test::assertion_of([&] { kuw::tsd_fastcall(add, &x, &y); }), "assertion failure: host");
    bool ran = false;
    EXPECT_EQ(kg_test::assertion_of([&] { kuw::fastcall([&] { ran = true; }); }), "assertion failure: host");
    EXPECT_FALSE(ran);
    EXPECT_EQ(kuw::tsd_time(), 0u);
    EXPECT_FALSE(kuw::tsd_on_fast_thread());
}

TEST(kuw_tsd_test, binding_takes_precedence_over_the_default_and_stays_with_its_thread)
{
    counting_host_t bound(10), fallback(20);
    EXPECT_EQ(kuw::tsd_set_default(&fallback), nullptr);
    EXPECT_EQ(kuw::tsd_context(), &fallback);
    EXPECT_EQ(kuw::tsd_bind(&bound), nullptr);
    EXPECT_EQ(kuw::tsd_context(), &bound);
    EXPECT_EQ(kuw::tsd_time(), 10u);

    kuw::host_context_t* seen_elsewhere = nullptr;
    std::thread([&] { seen_elsewhere = kuw::tsd_context(); }).join();
    EXPECT_EQ(seen_elsewhere, &fallback);

    EXPECT_EQ(kuw::tsd_bind(nullptr), &bound);
    EXPECT_EQ(kuw::tsd_context(), &fallback);
    EXPECT_EQ(kuw::tsd_set_default(nullptr), &fallback);
    EXPECT_EQ(kuw::tsd_context(), nullptr);
}

TEST(kuw_tsd_test, fast_call_hands_over_function_arguments_and_result)
{
    counting_host_t host(0);
    kuw::tsd_bind(&host);
    int x = 40, y = 2;
    EXPECT_EQ(kuw::tsd_fastcall(add, &x, &y), 42);
    int touched = 0;
    EXPECT_EQ(kuw::fastcall([&] { touched = 7; }), 0);
    EXPECT_EQ(kuw::fastcall([&] { return touched * 3; }), 21);
    EXPECT_EQ(kuw::fastcall([] { return true; }), 1);
    EXPECT_EQ(touched, 7);
    EXPECT_EQ(host.calls, 4);
    kuw::tsd_bind(nullptr);
}

TEST(kuw_tsd_manual_host_test, fast_thread_calls_run_inline_and_may_nest)
{
    khost::manual_host_t host;
    EXPECT_TRUE(kuw::tsd_on_fast_thread());
    int depth = 0;
    const int result = kuw::fastcall([&] {
        ++depth;
        return kuw::fastcall([&] { return ++depth * 10; });
    });
    EXPECT_EQ(result, 20);
    EXPECT_FALSE(host.has_pending());
}

TEST(kuw_tsd_manual_host_test, host_time_is_the_last_tick)
{
    khost::manual_host_t host;
    EXPECT_EQ(kuw::tsd_time(), 0u);
    host.tick(1500);
    EXPECT_EQ(kuw::tsd_time(), 1500u);
    std::uint64_t elsewhere = 0;
    std::thread([&] { elsewhere = kuw::tsd_time(); }).join(); // through the default host
    EXPECT_EQ(elsewhere, 1500u);
}

TEST(kuw_tsd_manual_host_test, call_from_another_thread_runs_on_the_fast_thread_and_returns_its_result)
{
    khost::manual_host_t host;
    const std::thread::id driver = std::this_thread::get_id();
    std::thread::id ran_on;
    bool caller_on_fast_thread = true;
    std::atomic<int> result{0};
    std::thread caller([&] {
        caller_on_fast_thread = kuw::tsd_on_fast_thread();
        result.store(kuw::fastcall([&] {
            ran_on = std::this_thread::get_id();
            return 5;
        }));
    });
    while (result.load() == 0)
        host.poll();
    caller.join();
    EXPECT_EQ(result.load(), 5);
    EXPECT_EQ(ran_on, driver);
    EXPECT_FALSE(caller_on_fast_thread);
}

} // namespace

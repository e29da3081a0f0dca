// Which host a thread reaches: the default host (the most recent live one) and the bindings
// that the hosts make.
#include "host/runtime/khost_manual.h"
#include "host/runtime/khost_threaded.h"
#include "kucross/kuc_log.h"
#include "runtime_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using khost_test::unbound_context;

// A host context that is none of ours: it runs fast calls inline.
class outside_context_t final : public kuw::host_context_t {
public:
    int fastcall(kuw::fastcall_fn_t fn, void* a, void* b) override { return fn(a, b); }
    std::uint64_t time() const override { return 0; }
    bool on_fast_thread() const override { return true; }
};

// Says which of two live hosts is destroyed first; both orders must end at the same default.
struct order_case_t {
    const char* name;
    bool newest_first;
};
void PrintTo(const order_case_t& c, std::ostream* os) { *os << c.name; }

class DefaultHost : public ::testing::TestWithParam<order_case_t> {};

TEST_P(DefaultHost, IsTheMostRecentLiveHostAndFallsBackWhenHostsGo)
{
    outside_context_t outside;
    // Puts a known context beneath the hosts, so that there is something to fall back to when both
    // are gone. The earlier default comes back at the end, since `outside` lives only as long as
    // this test.
    kuw::host_context_t* previous = kuw::tsd_set_default(&outside);
    {
        // The hosts are not started here: being constructed is enough to become the default.
        auto first = std::make_unique<khost::threaded_host_t>(khost::threaded_options_t{.log_file = nullptr});
        EXPECT_EQ(unbound_context(), first.get());
        auto second = std::make_unique<khost::threaded_host_t>(khost::threaded_options_t{.log_file = nullptr});
        EXPECT_EQ(unbound_context(), second.get());

        if (GetParam().newest_first) {
            second.reset();
            EXPECT_EQ(unbound_context(), first.get());
            first.reset();
        } else {
            // The older host goes from beneath the newer one, which must stay the default. When
            // the newer one goes too, the fallback has to pass over the dead host and reach
            // `outside`.
            first.reset();
            EXPECT_EQ(unbound_context(), second.get());
            second.reset();
        }
        EXPECT_EQ(unbound_context(), &outside);
    }
    kuw::tsd_set_default(previous);
}

INSTANTIATE_TEST_SUITE_P(DestructionOrders, DefaultHost,
                         ::testing::Values(order_case_t{"newest_first", true}, order_case_t{"oldest_first", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManualHostBinding, BindsTheDriverAndGivesItsEarlierBindingBack)
{
    outside_context_t outside;
    // Binds this thread to a known context first, so that the check after the scope can tell a
    // restored binding from a cleared one.
    kuw::host_context_t* previous = kuw::tsd_bind(&outside);
    {
        khost::manual_host_t host;
        EXPECT_EQ(kuw::tsd_context(), &host);
        EXPECT_TRUE(kuw::tsd_on_fast_thread());
        EXPECT_EQ(unbound_context(), &host);
    }
    EXPECT_EQ(kuw::tsd_context(), &outside);
    kuw::tsd_bind(previous);
}

TEST(ThreadedHostBinding, FastThreadAndDrainThreadAreBoundToTheirHost)
{
    khost_test::recording_file_t log_file;
    khost::threaded_host_t host({.log_file = log_file.file()});
    host.start();
    // A later host is the default now: only a binding leads the threads to the first one.
    khost::threaded_host_t later({.log_file = nullptr});
    ASSERT_EQ(unbound_context(), &later);

    kuw::host_context_t* fast_context = nullptr;
    // Captures nothing, so that it converts to a plain function pointer; the place for the result
    // comes in through `a`.
    const auto on_fast_thread = [](void* a, void*) -> int {
        *static_cast<kuw::host_context_t**>(a) = kuw::tsd_context();
        kuc::log(kuc::msg_t() << "from the fast thread");
        return 0;
    };
    // Called on the host itself, because the default now leads to `later`. The call returns after
    // the function has run, so the local can be read at once.
    host.fastcall(on_fast_thread, &fast_context, nullptr);
    EXPECT_EQ(fast_context, &host);

    // The drain thread, not this one, writes the line.
    EXPECT_TRUE(khost_test::eventually([&] { return host.logger().written() == 1; }));
    EXPECT_EQ(log_file.writer_context(), &host);
    host.stop();
    EXPECT_EQ(log_file.text(), "from the fast thread\n");

    host.bind_this_thread();
    EXPECT_EQ(kuw::tsd_context(), &host);
    // Unbinds this thread before the host is destroyed, so that no later test finds a binding to a
    // dead host.
    kuw::tsd_bind(nullptr);
}

} // namespace

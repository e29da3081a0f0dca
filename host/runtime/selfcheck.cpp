// khost-selfcheck: a short run of a threaded host. It starts the fast thread, ticks a clock
// sink for about 200 ms while two threads make fast calls, then prints what happened and exits
// 0 when every tick continued the previous one and every call ran on the fast thread with the
// right result.
#include "host/runtime/khost_threaded.h"
#include "kucross/kuc_log.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_tsd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

// Counts its ticks and the ticks that did not start where the previous one ended.
class tick_counter_t final : public kuw::clocksink_t {
public:
    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override // [fast thread]
    {
        if (from != last_to_)
            ++gaps_;
        last_to_ = to;
        ticks_.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<std::uint64_t> ticks_{0};
    std::uint64_t last_to_ = 0; // fast thread, read after stop
    std::uint64_t gaps_ = 0;    // fast thread, read after stop
};

// One calling thread's record.
struct caller_t {
    std::uint64_t calls = 0;
    std::uint64_t wrong = 0; // calls off the fast thread or with a wrong result
    std::chrono::nanoseconds max_round_trip{0};
};

void call_until(std::atomic<bool>& running, caller_t& caller)
{
    while (running.load(std::memory_order_relaxed)) {
        const int argument = static_cast<int>(caller.calls % 1000);
        const auto begin = std::chrono::steady_clock::now();
        const int result = kuw::fastcall([&] { return kuw::tsd_on_fast_thread() ? argument * 2 + 1 : -1; });
        const auto round_trip = std::chrono::steady_clock::now() - begin;
        caller.max_round_trip = std::max<std::chrono::nanoseconds>(caller.max_round_trip, round_trip);
        if (result != argument * 2 + 1)
            ++caller.wrong;
        ++caller.calls;
    }
}

} // namespace

int main()
{
    khost::threaded_host_t host;
    tick_counter_t clock;
    host.domain().sink(clock.handle(), "selfcheck");
    clock.tick_enable(true);

    host.start();
    kuw::fastcall([] { kuc::log(kuc::msg_t() << "selfcheck: the fast thread logs through its own logger"); });

    std::atomic<bool> running{true};
    caller_t callers[2];
    std::thread first(call_until, std::ref(running), std::ref(callers[0]));
    std::thread second(call_until, std::ref(running), std::ref(callers[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    running.store(false, std::memory_order_relaxed);
    first.join();
    second.join();
    const std::uint64_t host_time = host.time();
    host.stop();

    const std::uint64_t ticks = clock.ticks_.load(std::memory_order_relaxed);
    std::uint64_t calls = 0;
    std::uint64_t wrong = 0;
    std::chrono::nanoseconds max_round_trip{0};
    for (const caller_t& c : callers) {
        calls += c.calls;
        wrong += c.wrong;
        max_round_trip = std::max(max_round_trip, c.max_round_trip);
    }
    std::printf("khost-selfcheck: host time %llu us, %llu ticks (last at %llu us, %llu not continuing the previous one)\n",
                static_cast<unsigned long long>(host_time), static_cast<unsigned long long>(ticks),
                static_cast<unsigned long long>(clock.last_to_), static_cast<unsigned long long>(clock.gaps_));
    std::printf("khost-selfcheck: %llu fast calls from 2 threads (%llu / %llu), %llu wrong, max round trip %.1f us\n",
                static_cast<unsigned long long>(calls), static_cast<unsigned long long>(callers[0].calls),
                static_cast<unsigned long long>(callers[1].calls), static_cast<unsigned long long>(wrong),
                std::chrono::duration<double, std::micro>(max_round_trip).count());
    std::printf("khost-selfcheck: log lines %llu written, %llu dropped\n",
                static_cast<unsigned long long>(host.logger().written()),
                static_cast<unsigned long long>(host.logger().dropped()));

    const bool ok = ticks > 0 && clock.gaps_ == 0 && callers[0].calls > 0 && callers[1].calls > 0 && wrong == 0;
    std::printf("khost-selfcheck: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

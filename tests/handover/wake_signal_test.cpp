// A waiter wakes for a notification made after it read its ticket, whenever it comes (before
// it sleeps, or while it does), every waiter wakes for one, and without one the wait ends at its
// deadline.
#include "host/handover/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kg_handover {
namespace {

using namespace std::chrono_literals;
using clock_t = wake_signal_t::clock_t;

// Long enough that a test never reaches it unless a wake-up was missed.
constexpr auto never = 60s;

TEST(wake_signal, a_notification_after_the_ticket_is_not_missed)
{
    wake_signal_t signal;
    const std::uint32_t ticket = signal.ticket();
    signal.notify(); // before the wait: it returns at once
    EXPECT_TRUE(signal.wait_until(ticket, clock_t::now() + never));
    EXPECT_NE(signal.ticket(), ticket);
}

TEST(wake_signal, a_waiter_sleeping_wakes_for_a_notification_from_another_thread)
{
    wake_signal_t signal;
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t ticket = signal.ticket();
        std::thread notifier([&] { signal.notify(); });
        EXPECT_TRUE(signal.wait_until(ticket, clock_t::now() + never)) << round;
        notifier.join();
    }
}

TEST(wake_signal, one_notification_wakes_every_waiter)
{
    wake_signal_t signal;
    const std::uint32_t ticket = signal.ticket();
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (signal.wait_until(ticket, clock_t::now() + never))
                woken.fetch_add(1);
        });
    signal.notify();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(wake_signal, without_a_notification_the_wait_ends_at_its_deadline)
{
    wake_signal_t signal;
    const auto deadline = clock_t::now() + 20ms;
    EXPECT_FALSE(signal.wait_until(signal.ticket(), deadline));
    EXPECT_GE(clock_t::now(), deadline);
    EXPECT_FALSE(signal.wait_until(signal.ticket(), clock_t::now() - 1s)) << "a deadline gone by";
}

} // namespace
} // namespace kg_handover

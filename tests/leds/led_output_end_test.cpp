// An LED output at the run's end: one whose device stalls is given up at the deadline that the
// run gives all its sinks: its stalled send and the ones after it fail at once, its outcome
// counts them with exit status 1, and its thread is joined all the same; one whose device is
// still warming up (not stalled) is waited for that much longer, and ends all off.
#include "host/leds/led_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kg_leds {
namespace {

using namespace std::chrono_literals;

// A strip that takes every frame until one lights the first key, then stalls on the next send
// until cancelled (20 s at most, so that a failing test ends), and then fails every send at
// once.
class stalling_device_t final : public led_device_t {
public:
    bool takes_pixels() const noexcept override { return true; }
    bool needs_refresh() const noexcept override { return false; }
    std::string send(std::span<const kg_colour::rgb_t>, std::span<const std::uint8_t> codes) override
    {
        if (!lit.load()) {
            lit.store(!codes.empty() && codes[0] == 1);
            return {};
        }
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!cancelled.load() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        return "cancelled";
    }
    void cancel() noexcept override { cancelled.store(true); }

    std::atomic<bool> lit{false}; // the frame lighting the first key was taken
    std::atomic<bool> cancelled{false};
};

TEST(led_output_end, a_stalled_device_is_given_up_at_the_deadline_and_says_so)
{
    led_controls_t controls;
    auto device = std::make_unique<stalling_device_t>();
    stalling_device_t& stalling = *device;
    led_output_t output("adalight:/dev/ttyUSB0", std::move(device), 3, led_layout_t{}, kg_colour::default_palette(),
                        1000, 1.0, controls);
    output.start();
    output.frame({1, {1, 0, 0}});
    for (int i = 0; i < 60000 && !stalling.lit.load(); ++i) // the lit frame out
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(stalling.lit.load());
    output.finish({});
    const auto deadline = std::chrono::steady_clock::now() + 50ms;
    EXPECT_FALSE(output.wait_finished(deadline));
    EXPECT_TRUE(stalling.cancelled.load());
    const kg_frames::sink_outcome_t outcome = output.outcome();
    EXPECT_EQ(outcome.status, 1);
    // The final state and all off, tried and failed; before them, the lit frame and (when the
    // output's thread started before the frame came) the dark one of its start, sent.
    EXPECT_TRUE(outcome.failure.starts_with("adalight:/dev/ttyUSB0: 2 of ")) << outcome.failure;
    EXPECT_TRUE(outcome.failure.ends_with(" frames could not be sent (the first: cancelled)")) << outcome.failure;
}

// A strip that is not ready until ready_at (a board that greets after its restart): a send
// before then waits for it, as such a device waits for its greeting.
class warming_device_t final : public led_device_t {
public:
    explicit warming_device_t(std::chrono::steady_clock::time_point ready_at) : ready_at_(ready_at) {}
    bool takes_pixels() const noexcept override { return true; }
    bool needs_refresh() const noexcept override { return false; }
    std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t>) override
    {
        std::this_thread::sleep_until(ready_at_);
        all_off.store(std::all_of(pixels.begin(), pixels.end(), [](kg_colour::rgb_t p) { return p == kg_colour::rgb_t{}; }));
        sends.fetch_add(1);
        return {};
    }
    std::chrono::steady_clock::time_point ready_by() const noexcept override { return ready_at_; }

    std::atomic<int> sends{0};
    std::atomic<bool> all_off{false}; // the last frame sent was all off

private:
    std::chrono::steady_clock::time_point ready_at_;
};

TEST(led_output_end, a_device_still_warming_up_is_waited_for_past_the_deadline_and_ends_all_off)
{
    led_controls_t controls;
    auto device = std::make_unique<warming_device_t>(std::chrono::steady_clock::now() + 300ms);
    warming_device_t& warming = *device;
    led_output_t output("adalight:/dev/ttyACM0", std::move(device), 3, led_layout_t{}, kg_colour::default_palette(),
                        1000, 1.0, controls);
    output.start();
    output.frame({1, {1, 0, 0}});
    output.finish({});
    EXPECT_TRUE(output.wait_finished(std::chrono::steady_clock::now() + 20ms));
    EXPECT_GE(warming.sends.load(), 2);
    EXPECT_TRUE(warming.all_off.load());
    EXPECT_EQ(output.outcome().status, 0) << output.outcome().failure;
}

} // namespace
} // namespace kg_leds

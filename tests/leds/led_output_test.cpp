// An LED output sends at its pace and never for the consumer: the pacing rules as a table (no
// fixed grid), the brightness and fade arithmetic, and an output on a recording device: the
// newest state and then all off at the end (at once after a run played as fast as possible), a
// device that blocks holding up only itself, brightness and fades changed or played out while
// it runs, failures counted.
#include "host/leds/led_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kg_leds {
namespace {

using namespace std::chrono_literals;
using clock_type = send_pacer_t::clock_t;

TEST(send_pacer, sends_a_change_at_its_turn_and_the_state_again_after_a_second_where_needed)
{
    const clock_type::time_point t0{};
    struct step_t {
        int ms;
        bool changed;
        bool due;
    };
    const struct {
        const char* name;
        bool refresh;
        std::vector<step_t> steps; // at ms, with or without a change: due or not (and sent when due)
    } cases[] = {
        {"the first change goes at once", false, {{0, false, false}, {0, true, true}}},
        {"a change waits for its turn",
         false,
         {{0, true, true}, {50, true, false}, {99, true, false}, {100, true, true}}},
        {"no change, no send", false, {{0, true, true}, {100, false, false}, {5000, false, false}}},
        {"a frame sent late for its turn does not put the next turn off",
         false,
         {{0, true, true}, {105, true, true}, {199, true, false}, {200, true, true}, {301, true, true}}},
        {"a change after a quiet spell goes at once, on no grid",
         false,
         {{0, true, true}, {250, true, true}, {349, true, false}, {350, true, true}, {1234, true, true}}},
        {"the state again a second after the last send", true,
         {{0, true, true}, {999, false, false}, {1000, false, true}, {1500, false, false}, {2000, false, true}}},
        {"nothing again before a first send", true, {{5000, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send_pacer_t pacer(10, c.refresh);
        for (const step_t& step : c.steps) {
            const clock_type::time_point now = t0 + std::chrono::milliseconds(step.ms);
            EXPECT_EQ(pacer.due(now, step.changed), step.due) << "at " << step.ms << " ms";
            if (step.due)
                pacer.sent(now);
        }
    }
    send_pacer_t pacer(10, true);
    EXPECT_EQ(pacer.next(false), clock_type::time_point::max());
    pacer.sent(t0);
    EXPECT_EQ(pacer.next(true), t0 + 100ms);
    EXPECT_EQ(pacer.next(false), t0 + 1s);
    EXPECT_EQ(send_pacer_t(10, false).next(false), clock_type::time_point::max());
}

TEST(led_colours, scale_by_the_brightness_and_fade_linearly_in_each_channel)
{
    EXPECT_EQ(scaled({255, 128, 1}, 50), (kg_colour::rgb_t{128, 64, 1}));
    EXPECT_EQ(scaled({255, 128, 1}, 100), (kg_colour::rgb_t{255, 128, 1}));
    EXPECT_EQ(scaled({255, 128, 1}, 0), (kg_colour::rgb_t{0, 0, 0}));
    EXPECT_EQ(faded({200, 100, 3}, 0ms, 1000), (kg_colour::rgb_t{200, 100, 3}));
    EXPECT_EQ(faded({200, 100, 3}, 250ms, 1000), (kg_colour::rgb_t{150, 75, 2}));
    EXPECT_EQ(faded({200, 100, 3}, 500ms, 1000), (kg_colour::rgb_t{100, 50, 2}));
    EXPECT_EQ(faded({200, 100, 3}, 1000ms, 1000), (kg_colour::rgb_t{0, 0, 0}));
    EXPECT_EQ(faded({200, 100, 3}, 5s, 1000), (kg_colour::rgb_t{0, 0, 0}));
    EXPECT_EQ(faded({200, 100, 3}, 0ms, 0), (kg_colour::rgb_t{0, 0, 0}));
}

// A strip device that records every frame it is sent and can be told to block or to fail.
// Thread: send on the output's thread; the rest on the test's, under the mutex.
class recording_device_t final : public led_device_t {
public:
    bool takes_pixels() const noexcept override { return true; }
    bool needs_refresh() const noexcept override { return false; }

    std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t>) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !blocking_; });
        frames_.emplace_back(pixels.begin(), pixels.end());
        changed_.notify_all();
        return failing_ ? "refused" : "";
    }

    void block(bool on)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            blocking_ = on;
        }
        changed_.notify_all();
    }
    void fail() { const std::lock_guard<std::mutex> lock(mutex_); failing_ = true; }

    // Returns: whether what became true of the frames within 10 s.
    bool wait_for(const std::function<bool(const std::vector<std::vector<kg_colour::rgb_t>>&)>& what)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return what(frames_); });
    }
    // Returns: whether a send began within 10 s.
    bool wait_entered(unsigned count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
    }
    std::vector<std::vector<kg_colour::rgb_t>> frames()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocking_ = false;
    bool failing_ = false;
    unsigned entered_ = 0;
    std::vector<std::vector<kg_colour::rgb_t>> frames_;
};

constexpr kg_colour::rgb_t off{}, red{255, 0, 0}, blue{0, 0, 255};

// An output of three keys on three LEDs at 1000 frames a second, to a recording device.
class led_output_run : public ::testing::Test {
protected:
    led_output_run()
    {
        auto device = std::make_unique<recording_device_t>();
        device_ = device.get();
        output_.emplace("test", std::move(device), 3, led_layout_t{}, kg_colour::default_palette(), 1000, 1, controls_);
    }

    led_controls_t controls_;
    recording_device_t* device_ = nullptr;
    std::optional<led_output_t> output_;
};

bool has(const std::vector<std::vector<kg_colour::rgb_t>>& frames, const std::vector<kg_colour::rgb_t>& frame)
{
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

TEST_F(led_output_run, sends_only_states_of_the_run_and_ends_with_the_final_one_then_all_off)
{
    output_->start();
    output_->frame({10, {1, 0, 3}});
    output_->frame({20, {0, 3, 0}});
    output_->finish({});
    ASSERT_TRUE(output_->wait_finished(std::chrono::steady_clock::now() + 60s));
    const std::vector<std::vector<kg_colour::rgb_t>> frames = device_->frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2], (std::vector<kg_colour::rgb_t>{off, blue, off}));
    EXPECT_EQ(frames.back(), (std::vector<kg_colour::rgb_t>{off, off, off}));
    const std::vector<std::vector<kg_colour::rgb_t>> states = {{off, off, off}, {red, off, blue}, {off, blue, off}};
    for (const std::vector<kg_colour::rgb_t>& frame : frames)
        EXPECT_TRUE(has(states, frame));
    EXPECT_EQ(output_->outcome().summary, "test: " + std::to_string(frames.size()) + " frames sent");
    EXPECT_EQ(output_->outcome().status, 0);
}

TEST(led_output, ends_a_run_played_as_fast_as_possible_without_waiting_for_its_turns)
{
    // At one frame a second, a paced end would wait a second for each of its two frames.
    led_controls_t controls;
    auto device = std::make_unique<recording_device_t>();
    recording_device_t& sent = *device;
    led_output_t output("test", std::move(device), 3, led_layout_t{}, kg_colour::default_palette(), 1, 1, controls);
    output.start();
    output.frame({0, {1, 0, 0}});
    ASSERT_TRUE(sent.wait_for([](const auto& frames) { return has(frames, {red, off, off}); }));
    output.frame({1, {0, 0, 3}});
    const auto begin = std::chrono::steady_clock::now();
    kg_frames::run_end_t end;
    end.fast = true;
    output.finish(end);
    ASSERT_TRUE(output.wait_finished(std::chrono::steady_clock::now() + 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    const std::vector<std::vector<kg_colour::rgb_t>> frames = sent.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[frames.size() - 2], (std::vector<kg_colour::rgb_t>{off, off, blue}));
    EXPECT_EQ(frames.back(), (std::vector<kg_colour::rgb_t>{off, off, off}));
}

TEST(led_output, corrects_the_pixels_for_gamma_after_the_brightness)
{
    // Red and blue at 50 % are 128; gamma 2 makes that round(255 * (128 / 255)^2) = 64 (before
    // the brightness it would have made 128).
    led_controls_t controls;
    controls.brightness = 50;
    auto device = std::make_unique<recording_device_t>();
    recording_device_t& sent = *device;
    led_output_t output("test", std::move(device), 3, led_layout_t{}, kg_colour::default_palette(), 1000, 2, controls);
    output.start();
    output.frame({0, {1, 0, 3}});
    kg_frames::run_end_t end;
    end.fast = true;
    output.finish(end);
    ASSERT_TRUE(output.wait_finished(std::chrono::steady_clock::now() + 60s));
    const std::vector<std::vector<kg_colour::rgb_t>> frames = sent.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2], (std::vector<kg_colour::rgb_t>{{64, 0, 0}, off, {0, 0, 64}}));
}

TEST_F(led_output_run, a_device_that_blocks_holds_up_only_itself_and_gets_the_newest_state)
{
    device_->block(true);
    output_->start();
    ASSERT_TRUE(device_->wait_entered(1)); // the output's thread waits in its first send
    // The consumer's calls return while the device blocks: they only leave the newest frame.
    for (std::uint8_t i = 0; i < 200; ++i)
        output_->frame({i, {std::uint8_t(i % 2 + 1), 0, 0}});
    output_->frame({200, {0, 0, 3}});
    device_->block(false);
    output_->finish({});
    ASSERT_TRUE(output_->wait_finished(std::chrono::steady_clock::now() + 60s));
    const std::vector<std::vector<kg_colour::rgb_t>> frames = device_->frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_LE(frames.size(), 5u); // the start, at most the newest once more, the final, all off
    EXPECT_EQ(frames[frames.size() - 2], (std::vector<kg_colour::rgb_t>{off, off, blue}));
    EXPECT_EQ(frames.back(), (std::vector<kg_colour::rgb_t>{off, off, off}));
}

TEST_F(led_output_run, takes_a_brightness_set_while_it_runs)
{
    output_->start();
    output_->frame({0, {1, 0, 0}});
    ASSERT_TRUE(device_->wait_for([](const auto& frames) { return has(frames, {red, off, off}); }));
    controls_.brightness.store(50);
    EXPECT_TRUE(device_->wait_for([](const auto& frames) { return has(frames, {{128, 0, 0}, off, off}); }));
    output_->finish({});
    ASSERT_TRUE(output_->wait_finished(std::chrono::steady_clock::now() + 60s));
}

TEST_F(led_output_run, fades_a_key_that_goes_dark_through_darker_shades_of_its_colour)
{
    controls_.fade_ms.store(2000);
    output_->start();
    output_->frame({0, {0, 0, 3}});
    ASSERT_TRUE(device_->wait_for([](const auto& frames) { return has(frames, {off, off, blue}); }));
    const std::size_t lit = device_->frames().size();
    output_->frame({1, {0, 0, 0}});
    EXPECT_TRUE(device_->wait_for([](const auto& frames) {
        const kg_colour::rgb_t last = frames.back().back();
        return last.b > 0 && last.b < 200;
    }));
    output_->finish({});
    ASSERT_TRUE(output_->wait_finished(std::chrono::steady_clock::now() + 60s));
    const std::vector<std::vector<kg_colour::rgb_t>> frames = device_->frames();
    for (std::size_t i = lit; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][0], off);
        EXPECT_EQ(frames[i][2].r, 0);
        EXPECT_LE(frames[i][2].b, frames[i - 1][2].b) << "frame " << i;
    }
    EXPECT_EQ(frames.back(), (std::vector<kg_colour::rgb_t>{off, off, off}));
}

TEST_F(led_output_run, counts_failed_sends_and_tells_the_first_reason)
{
    device_->fail();
    output_->start();
    output_->frame({0, {1, 1, 1}});
    output_->finish({});
    ASSERT_TRUE(output_->wait_finished(std::chrono::steady_clock::now() + 60s));
    const std::size_t sends = device_->frames().size();
    const kg_frames::sink_outcome_t outcome = output_->outcome();
    EXPECT_EQ(outcome.summary, "test: 0 frames sent");
    EXPECT_EQ(outcome.failure, "test: " + std::to_string(sends) + " of " + std::to_string(sends) +
                                   " frames could not be sent (the first: refused)");
    EXPECT_EQ(outcome.status, 1);
}

} // namespace
} // namespace kg_leds

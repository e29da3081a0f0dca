// A threaded sink's thread takes the newest frame and progress, and at the run's end the sinks
// end together: finish hands the end over without waiting, so that every sink's thread runs its
// last work at once, and one that has not ended by the deadline is given up, its blocking work
// cancelled, and still joined.
#include "host/frames/threaded_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kg_frames {
namespace {

using namespace std::chrono_literals;

// Long enough that a test never reaches it unless the sinks wait for each other.
constexpr auto never = 60s;

// What the sinks of a case meet at: each end_work counts itself in and waits (at most `never`)
// until every sink has.
struct meeting_t {
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t in = 0, expected = 0;

    // Returns: whether every sink came in.
    bool arrive()
    {
        std::unique_lock lock(mutex);
        ++in;
        all_in.notify_all();
        return all_in.wait_for(lock, never, [this] { return in == expected; });
    }
};

// A sink whose last work meets the others' (meeting), or, without one, blocks until it is
// cancelled.
class test_sink_t final : public threaded_sink_t {
public:
    explicit test_sink_t(meeting_t* meeting) : meeting_(meeting) {}
    ~test_sink_t() override { stop_thread(); }

    std::atomic<std::uint64_t> last_frame{0}; // the time of the newest frame worked on
    bool met_everyone = false;
    bool saw_abandoned = false;
    std::atomic<bool> cancelled{false};

private:
    clock_t::time_point work(const update_t& update, clock_t::time_point) override
    {
        if (update.frame)
            last_frame.store(update.frame->time_us);
        return clock_t::time_point::max();
    }
    void end_work(const update_t& update, const run_end_t&) override
    {
        if (update.frame)
            last_frame.store(update.frame->time_us);
        if (meeting_) {
            met_everyone = meeting_->arrive();
            return;
        }
        // A device that never takes the data: only a cancel ends the wait.
        while (!cancelled.load() && sleep_until(clock_t::now() + 5ms)) {
        }
        saw_abandoned = abandoned();
    }
    void cancel_work() noexcept override { cancelled.store(true); }

    meeting_t* meeting_;
};

TEST(threaded_sink, works_on_the_newest_frame_and_ends_with_the_final_one)
{
    test_sink_t sink(nullptr);
    sink.start();
    for (std::uint64_t t = 1; t <= 1000; ++t)
        sink.frame({t, {std::uint8_t(t)}});
    sink.finish({});
    EXPECT_FALSE(sink.wait_finished(std::chrono::steady_clock::now() + 20ms)) << "this sink never ends by itself";
    // The last work runs on the sink's thread, which a loaded or emulated machine may not have
    // run yet: it is given time to, and then it must have had the final frame.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sink.last_frame.load() != 1000u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sink.last_frame.load(), 1000u) << "the final frame reaches the last work";
}

TEST(threaded_sink, sinks_run_their_last_work_together)
{
    constexpr std::size_t count = 16;
    meeting_t meeting;
    meeting.expected = count;
    std::vector<std::unique_ptr<test_sink_t>> sinks;
    for (std::size_t i = 0; i < count; ++i) {
        sinks.push_back(std::make_unique<test_sink_t>(&meeting));
        sinks.back()->start();
    }
    for (auto& sink : sinks)
        sink->finish({});
    const auto deadline = std::chrono::steady_clock::now() + never;
    for (auto& sink : sinks)
        EXPECT_TRUE(sink->wait_finished(deadline));
    for (auto& sink : sinks)
        EXPECT_TRUE(sink->met_everyone) << "a sink's last work waited for another's";
}

TEST(threaded_sink, a_sink_not_ended_by_the_deadline_is_given_up_cancelled_and_joined)
{
    test_sink_t stalled(nullptr);
    stalled.start();
    stalled.frame({7, {1}});
    stalled.finish({});
    const auto deadline = std::chrono::steady_clock::now() + 30ms;
    EXPECT_FALSE(stalled.wait_finished(deadline));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    EXPECT_TRUE(stalled.cancelled.load());
    EXPECT_TRUE(stalled.saw_abandoned) << "joined after its last work saw it was given up";
}

} // namespace
} // namespace kg_frames

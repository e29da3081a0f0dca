// 5. Note-to-LED latency on the threaded host, while 8 other threads call setters in a loop.
//
// An 88-key agent (keys mapped, channel colours set, an input event open) on a threaded host
// with a 1 ms clock. One key's note is switched on and off, one message at a time; a sample is
// the time from the moment the message has been written into the input queue (on the fast
// thread) to the moment the consumer of the agent's output sees a blob in which that key shows
// the new colour (on the fast thread too, so both ends read the same monotonic clock).
// Meanwhile 8 threads call set_key in a loop, each toggling a key of its own, so that every call
// hands a refresh and a blob to the fast thread.
//
// Two ways to write the message:
//   at the tick:    a clock sink upstream of the agent's writes it at the start of a tick, as
//                   `keyglow-host play` feeds its pieces: the sample is the fast thread's own
//                   path from the queue to the consumer, plus whatever stalls it.
//   between ticks:  an input thread writes it at a random moment through a fast call, as a MIDI
//                   driver would: the sample also holds the wait for the next tick (up to one
//                   period).
// The first warm_up samples are left out. Reported: p50, p99, p99.9 and max in microseconds, the
// setter calls the 8 threads made per second, and the intervals between ticks (p99.9 and max):
// a message written between ticks waits at most one interval for its tick.
#include "bench/bench_cases.h"
#include "bench/bench_graph.h"
#include "bench/latency_stats.h"
#include "host/runtime/khost_threaded.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_tsd.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace kgbench {

namespace {

using clock_t_ = std::chrono::steady_clock;

constexpr std::uint64_t period_us = 1000;
constexpr unsigned keys = 88;
constexpr unsigned probe_key = 40;
constexpr unsigned setter_threads = 8;
constexpr std::size_t warm_up = 100;
constexpr std::size_t measured = 10'000;
constexpr std::size_t total_samples = warm_up + measured;

// The key under watch: arms a sample when its message is written and completes it when a blob
// shows the key in the new colour. Every member is [fast thread] but count.
class probe_t final : public khost::blob_observer_t {
public:
    probe_t() : samples_us(total_samples) {}

    // Returns: whether no sample is in flight and more are wanted. [fast thread]
    bool ready() const noexcept { return !armed_ && count.load(std::memory_order_relaxed) < total_samples; }

    // Effects: writes the next message of the probe key into graph's input queue at host time
    // time, and starts the sample. [fast thread]
    void write(agent_graph_t& graph, std::uint64_t time) noexcept
    {
        const auto note = static_cast<std::uint8_t>(note_of_key(probe_key) - 1);
        if (lit_)
            graph.write_midi(time, 0x80, note, 0);
        else
            graph.write_midi(time, 0x90, note, 100);
        written_ = clock_t_::now();
        lit_ = !lit_;
        expected_ = lit_ ? static_cast<std::uint8_t>(colour_of_channel(1)) : 0;
        armed_ = true;
    }

    void blob_written(unsigned, const kuw::data_nb_t& datum) noexcept override
    {
        if (!armed_ || !datum.is_blob() || datum.blob_size() < probe_key || datum.blob_data()[probe_key - 1] != expected_)
            return;
        const std::size_t n = count.load(std::memory_order_relaxed);
        samples_us[n] = std::chrono::duration<double, std::micro>(clock_t_::now() - written_).count();
        armed_ = false;
        count.store(n + 1, std::memory_order_release);
    }

    std::vector<double> samples_us;
    std::atomic<std::size_t> count{0};

private:
    clock_t_::time_point written_{};
    bool lit_ = false;
    bool armed_ = false;
    std::uint8_t expected_ = 0;
};

// Runs upstream of the agent's clock sink. Records the interval from each tick to the next and,
// when it writes, writes the probe's next message at the start of every tick where
// none is in flight, so that the agent reads the message in the same tick.
class feeder_t final : public kuw::clocksink_t {
public:
    feeder_t(probe_t& probe, bool writes) : probe_(probe), writes_(writes), intervals_us_(max_ticks) {}
    ~feeder_t() override { tracked_invalidate(); }

    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override // [fast thread]
    {
        const std::size_t n = ticks_.load(std::memory_order_relaxed);
        if (from != 0 && n < max_ticks) {
            intervals_us_[n] = static_cast<double>(to - from);
            ticks_.store(n + 1, std::memory_order_release);
        }
        if (writes_ && graph_ && probe_.ready())
            probe_.write(*graph_, to);
    }

    // Returns: the intervals between the ticks so far, in microseconds.
    std::vector<double> intervals() const
    {
        const auto n = static_cast<std::ptrdiff_t>(ticks_.load(std::memory_order_acquire));
        return {intervals_us_.begin(), intervals_us_.begin() + n};
    }

    agent_graph_t* graph_ = nullptr; // set before ticking is enabled

private:
    static constexpr std::size_t max_ticks = 2 * total_samples + 10'000;

    probe_t& probe_;
    const bool writes_;
    std::vector<double> intervals_us_;
    std::atomic<std::size_t> ticks_{0};
};

// Effects: waits until the probe has count samples or stopped making progress for 5 s.
// Returns: whether it got them.
bool wait_for(const probe_t& probe, std::size_t count)
{
    auto last_progress = clock_t_::now();
    std::size_t seen = probe.count.load(std::memory_order_acquire);
    while (seen < count) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const std::size_t now_seen = probe.count.load(std::memory_order_acquire);
        if (now_seen != seen) {
            seen = now_seen;
            last_progress = clock_t_::now();
        } else if (clock_t_::now() - last_progress > std::chrono::seconds(5)) {
            return false;
        }
    }
    return true;
}

} // namespace

void note_to_led(benchmark::State& state)
{
    const bool between_ticks = state.range(0) != 0;
    khost::threaded_host_t host({.period_us = period_us, .log_file = nullptr});
    host.start();
    probe_t probe;
    feeder_t feeder(probe, !between_ticks);
    host.domain().sink(feeder.handle(), "feeder");
    bool complete = true;
    std::uint64_t setter_calls = 0;
    double seconds = 0;
    {
        agent_graph_t graph(host, keys, &probe, feeder.handle());
        graph.open_event();
        keyglow_plg::keyglow_t& agent = graph.agent();
        feeder.graph_ = &graph;

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> calls{0};
        std::vector<std::thread> setters;
        for (unsigned i = 0; i < setter_threads; ++i)
            setters.emplace_back([&agent, &stop, &calls, key = keys - i] {
                unsigned colour = 2;
                std::uint64_t made = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    agent.set_key(key, colour);
                    colour ^= 2;
                    ++made;
                }
                calls.fetch_add(made, std::memory_order_relaxed);
            });

        const auto start = clock_t_::now();
        feeder.tick_enable(true);
        for (auto _ : state) {
            if (!between_ticks) {
                complete = wait_for(probe, total_samples);
                continue;
            }
            std::mt19937 random(7);
            std::uniform_int_distribution<int> pause_us(0, 999);
            for (std::size_t n = 0; n < total_samples && complete; ++n) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
                kuw::fastcall([&] { probe.write(graph, kuw::tsd_time()); });
                complete = wait_for(probe, n + 1);
            }
        }
        feeder.tick_disable();
        seconds = std::chrono::duration<double>(clock_t_::now() - start).count();
        stop.store(true, std::memory_order_relaxed);
        for (std::thread& t : setters)
            t.join();
        setter_calls = calls.load();
    }
    host.stop();
    if (!complete) {
        state.SkipWithError("the consumer stopped seeing the probe key's blobs");
        return;
    }
    const std::vector<double> samples(probe.samples_us.begin() + warm_up, probe.samples_us.end());
    report_latency(state, samples, true);
    state.counters["setter_calls_per_s"] = static_cast<double>(setter_calls) / seconds;
    const std::vector<double> intervals = feeder.intervals();
    state.counters["tick_gap_p99.9_us"] = percentile(intervals, 0.999);
    state.counters["tick_gap_max_us"] = percentile(intervals, 1.0);
}

} // namespace kgbench

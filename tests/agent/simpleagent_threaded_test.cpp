// The agent core on a threaded host: host threads open wires (also replacing one of the same
// path), pump events and close wires while the fast thread ticks. Run under ThreadSanitizer (and
// AddressSanitizer) this shows that no tick, event or weak reference reaches a wire that is
// going; the records show that every datum reached process exactly once, in order.
#include "host/runtime/khost_threaded.h"
#include "kuw/kuw_tsd.h"
#include "tests/agent/agent_double.h"
#include "tests/agent/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kgtest::delivery_t;
using kgtest::input_t;
using kgtest::test_agent_t;

constexpr int thread_count = 4;
constexpr int round_count = 12;
constexpr int event_count = 3;
constexpr int data_count = 5;

// The value of datum k of event e in round r; its path tells the thread.
double value_of(int round, int event, int k) { return round * 1000 + event * 100 + k; }

// A started threaded host ticking every 200 us, an agent double on it whose output goes to a
// recording consumer, and a host-side root connected to the agent's cookie. The agent goes (if a
// test has not destroyed it) before the host stops.
class agent_threaded : public testing::Test {
protected:
    static khost::threaded_options_t options()
    {
        khost::threaded_options_t o;
        o.period_us = 200;
        o.log_file = nullptr;
        return o;
    }

    agent_threaded()
    {
        host.start();
        agent = std::make_unique<test_agent_t>(&host.domain(), consumer.cookie(), nullptr);
        input.connect(kuw::cookie_t(agent.get()));
    }

    void TearDown() override
    {
        agent.reset();
        host.stop();
    }

    khost::threaded_host_t host{options()};
    kgtest::consumer_root_t consumer;
    std::unique_ptr<test_agent_t> agent;
    kuw::root_ctl_t input;
};

TEST_F(agent_threaded, wires_open_pump_and_close_from_host_threads_while_the_fast_thread_ticks)
{
    // The host runs the callbacks of one root (and of the roots they reach) one at a time.
    std::mutex callbacks;

    std::vector<std::thread> workers;
    for (int t = 0; t < thread_count; ++t)
        workers.emplace_back([&, t] {
            const std::string path = "t" + std::to_string(t);
            for (int r = 0; r < round_count; ++r) {
                auto decoy = std::make_unique<input_t>(path);
                auto in = std::make_unique<input_t>(path);
                const auto connect = [&] {
                    std::lock_guard lock(callbacks);
                    if (r % 2)
                        input.connect_wire(&decoy->ctl, decoy->source.source());
                    input.connect_wire(&in->ctl, in->source.source()); // replaces the decoy's wire
                };
                // Every third round the wire comes while the source's first event is open.
                const bool open_first = r % 3 == 0;
                if (!open_first)
                    connect();
                for (int e = 0; e < event_count; ++e) {
                    in->source.start(unsigned(r * event_count + e + 1));
                    const std::uint64_t t0 = kuw::tsd_time();
                    for (int k = 0; k < data_count; ++k) {
                        in->source.write(1, kuw::makereal_nb(value_of(r, e, k), t0 + std::uint64_t(k)));
                        if (open_first && e == 0 && k == 1)
                            connect();
                        std::this_thread::yield();
                    }
                    in->source.end(t0 + data_count);
                }
                {
                    std::lock_guard lock(callbacks);
                    in->ctl.close();
                    decoy->ctl.close(); // unbound already when replaced
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    std::vector<delivery_t> deliveries;
    std::size_t listed = 1;
    bool suppressed = false;
    kuw::fastcall([&] {
        deliveries = agent->deliveries;
        listed = agent->tickers().size();
        suppressed = agent->tick_suppressed();
    });

    std::map<std::string, std::vector<double>> values;
    for (const delivery_t& d : deliveries)
        values[d.path].push_back(d.value);
    for (int t = 0; t < thread_count; ++t) {
        std::vector<double> expected;
        for (int r = 0; r < round_count; ++r)
            for (int e = 0; e < event_count; ++e)
                for (int k = 0; k < data_count; ++k)
                    expected.push_back(value_of(r, e, k));
        EXPECT_EQ(values["t" + std::to_string(t)], expected) << "thread " << t;
    }
    EXPECT_TRUE(agent->wires_.empty());
    EXPECT_EQ(listed, 0u);
    EXPECT_TRUE(suppressed);
    EXPECT_FALSE(agent->reached_after_invalidate);
    for (const kgtest::output_record_t& out : consumer.snapshot_all()) {
        EXPECT_TRUE(out.closed) << out.path;
        for (const kgtest::out_event_t& event : out.events)
            EXPECT_TRUE(event.ended) << out.path << " seq " << event.seq;
    }
}

// A host thread keeps starting and ending events on a source while another closes the source's
// wire, and at last destroys the agent: no event may reach a wire whose output is already shut
// down (that would be an invariant failure, "ptr_").
TEST_F(agent_threaded, wires_close_and_the_agent_goes_while_their_sources_pump_events)
{
    constexpr int rounds = 30;
    std::vector<std::unique_ptr<input_t>> kept; // the last round's input outlives the agent
    for (int r = 0; r < rounds; ++r) {
        auto in = std::make_unique<input_t>("pumped");
        input.connect_wire(&in->ctl, in->source.source());
        std::atomic<bool> stop{false};
        std::thread pump([&] {
            for (unsigned seq = 1; !stop.load(std::memory_order_relaxed); ++seq) {
                in->source.start(seq);
                in->source.write(1, kuw::makereal_nb(seq, kuw::tsd_time()));
                in->source.end(kuw::tsd_time());
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (r + 1 < rounds)
            in->ctl.close();
        else
            agent.reset();
        stop.store(true, std::memory_order_relaxed);
        pump.join();
        kept.push_back(std::move(in));
    }

    EXPECT_EQ(agent, nullptr);
    for (const kgtest::output_record_t& out : consumer.snapshot_all())
        EXPECT_TRUE(out.closed) << out.path;
}

} // namespace

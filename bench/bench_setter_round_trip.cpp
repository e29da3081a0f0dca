// 4. A setter's round trip from another thread on the threaded host.
//
// An 88-key agent (keys mapped, channel colours set, an input event open) on a threaded host
// with a 1 ms clock and nothing else to do. The benchmark's thread is an ordinary host thread:
// each iteration times one setter call from entry to return, which hands the operation to the
// fast thread and waits for it. Two setters: one that stores what the agent holds already
// (set_midi_prio(1): the pure hand-over), and one that changes a cell (set_key, alternately 2
// and 0: the hand-over plus a refresh and a blob). Reported: p50, p99 and max, in microseconds.
#include "bench/bench_cases.h"
#include "bench/bench_graph.h"
#include "bench/latency_stats.h"
#include "host/runtime/khost_threaded.h"

#include <chrono>
#include <vector>

namespace kgbench {

void setter_round_trip(benchmark::State& state)
{
    const bool changes = state.range(0) != 0;
    khost::threaded_host_t host({.period_us = 1000, .log_file = nullptr});
    host.start();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    {
        agent_graph_t graph(host, 88);
        graph.open_event();
        keyglow_plg::keyglow_t& agent = graph.agent();
        unsigned colour = 2;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            if (changes)
                agent.set_key(44, colour);
            else
                agent.set_midi_prio(1);
            const auto end = std::chrono::steady_clock::now();
            samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            colour ^= 2;
        }
    }
    host.stop();
    report_latency(state, samples, false);
}

} // namespace kgbench

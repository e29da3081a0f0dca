// 2. A refresh of the LED matrix that changes one cell, for several key counts.
//
// An agent of N keys (keys mapped, channel colours set, an input event open) on the manual
// host; each iteration is one set_key on the driver, which is the fast thread, so the setter
// runs inline: it stores the key's direct colour, alternately 2 and 0, and the agent recomputes
// the whole matrix, finds the one cell that changed and sends the matrix as a blob to the
// consumer. Reported: the time per refresh (the benchmark's time) and per key.
#include "bench/bench_cases.h"
#include "bench/bench_graph.h"
#include "host/runtime/khost_manual.h"
#include "kucross/kuc_log.h"

#include <chrono>

namespace kgbench {

void refresh_one_cell(benchmark::State& state)
{
    const auto keys = static_cast<unsigned>(state.range(0));
    discard_logger_t discarding;
    kuc::logger_t* const previous = kuc::set_thread_logger(&discarding);
    khost::manual_host_t host;
    std::uint64_t blobs = 0;
    std::chrono::steady_clock::duration elapsed{};
    {
        agent_graph_t graph(host, keys);
        graph.open_event();
        keyglow_plg::keyglow_t& agent = graph.agent();
        const unsigned key = keys / 2 + 1;
        unsigned colour = 2;
        const std::uint64_t blobs_before = graph.blobs();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            agent.set_key(key, colour);
            colour ^= 2;
        }
        elapsed = std::chrono::steady_clock::now() - start;
        blobs = graph.blobs() - blobs_before;
    }
    kuc::set_thread_logger(previous);

    const double refreshes = static_cast<double>(state.iterations());
    state.counters["ns_per_key"] = std::chrono::duration<double, std::nano>(elapsed).count() / (refreshes * keys);
    state.counters["blobs_per_refresh"] = static_cast<double>(blobs) / refreshes;
}

} // namespace kgbench

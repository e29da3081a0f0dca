// 1. One MIDI note message through one wire on the manual host.
//
// An 88-key agent with its keys mapped and its channel colours set has one input event open.
// Each iteration writes one MIDI message into the input queue and ticks the host, so the
// message goes the whole way: the clock tick, the wire's pump, the decoding with its four log
// lines, the note's keys, the refresh of the LED matrix and the blob to the consumer. The
// messages alternate a note on and its note off, walking over the keys and channels, so every
// message changes exactly one key. The agent's log lines go either into the host's non-blocking
// logger (drained by its own thread into /dev/null, as the threaded host's fast thread logs) or
// into a logger that discards them, which shows what the logging costs.
#include "bench/bench_cases.h"
#include "bench/bench_graph.h"
#include "host/runtime/khost_logger.h"
#include "host/runtime/khost_manual.h"
#include "kucross/kuc_log.h"

#include <cstdio>

namespace kgbench {

namespace {

constexpr unsigned keys = 88;

} // namespace

void note_message(benchmark::State& state)
{
    const bool discard = state.range(0) != 0;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    if (!devnull) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    khost::manual_host_t host;
    khost::nb_logger_t nb_logger(devnull);
    discard_logger_t discarding;
    if (!discard)
        nb_logger.start(&host);
    kuc::logger_t* const previous = kuc::set_thread_logger(discard ? static_cast<kuc::logger_t*>(&discarding) : &nb_logger);
    std::uint64_t blobs = 0;
    {
        agent_graph_t graph(host, keys);
        graph.open_event();
        std::uint64_t now = host.time();
        std::uint64_t message = 0;
        for (auto _ : state) {
            const unsigned step = static_cast<unsigned>(message >> 1);
            const std::uint8_t note = static_cast<std::uint8_t>(note_of_key(step % keys + 1) - 1);
            const std::uint8_t channel = static_cast<std::uint8_t>(step % 16);
            if (message & 1)
                graph.write_midi(++now, 0x80 | channel, note, 0);
            else
                graph.write_midi(++now, 0x90 | channel, note, 100);
            host.tick(now);
            ++message;
        }
        blobs = graph.blobs();
    }
    kuc::set_thread_logger(previous);
    nb_logger.stop();
    std::fclose(devnull);

    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["blobs_per_msg"] = static_cast<double>(blobs) / static_cast<double>(state.iterations());
    if (!discard) {
        const double lines = static_cast<double>(nb_logger.written() + nb_logger.dropped());
        state.counters["log_lines_per_msg"] = lines / static_cast<double>(state.iterations());
        state.counters["log_dropped_pct"] = lines ? 100.0 * static_cast<double>(nb_logger.dropped()) / lines : 0;
    }
}

} // namespace kgbench

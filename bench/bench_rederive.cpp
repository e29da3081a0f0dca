// 3. The full re-derivation of the key colours: set_transpose.
//
// An 88-key agent (keys mapped, channel colours set, an input event open) on the manual host,
// with S notes sounding (note ons sent through the wire: S distinct note and channel pairs) and
// D direct notes set (notes 1 to D, colour 2). Each iteration is one set_transpose on the
// driver, inline, alternately 12 and 0 semitones: both derived maps are cleared and rebuilt
// from the sounding notes and the direct notes, and the matrix is refreshed and sent.
#include "bench/bench_cases.h"
#include "bench/bench_graph.h"
#include "host/runtime/khost_manual.h"
#include "kucross/kuc_log.h"


namespace kgbench {

namespace {

constexpr unsigned keys = 88;

} // namespace

void rederive(benchmark::State& state)
{
    const auto sounding = static_cast<unsigned>(state.range(0));
    const auto direct = static_cast<unsigned>(state.range(1));
    discard_logger_t discarding;
    kuc::logger_t* const previous = kuc::set_thread_logger(&discarding);
    khost::manual_host_t host;
    {
        agent_graph_t graph(host, keys);
        graph.open_event();
        keyglow_plg::keyglow_t& agent = graph.agent();
        std::uint64_t now = host.time();
        for (unsigned i = 0; i < sounding; ++i) {
            const auto note = static_cast<std::uint8_t>(note_of_key(i % keys + 1) - 1);
            const auto channel = static_cast<std::uint8_t>(i / keys);
            graph.write_midi(++now, 0x90 | channel, note, 100);
            host.tick(now);
        }
        for (unsigned note = 1; note <= direct; ++note)
            agent.set_note(note, 2);
        int semitones = 12;
        for (auto _ : state) {
            agent.set_transpose(semitones);
            semitones ^= 12;
        }
    }
    kuc::set_thread_logger(previous);
}

} // namespace kgbench

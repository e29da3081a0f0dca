// 7. Loading a long MIDI file: the 10 MB single-track file of 2.6 million messages
// (long_midi_file.h), written once to a temporary file, loaded by kg_midi::load_midi_file in
// every iteration: reading the file, walking its events and timing them into the sequence.
// Reported: the time a load, the messages and megabytes (10^6 bytes) a second.
#include "bench/bench_cases.h"
#include "bench/long_midi_file.h"
#include "host/midi/midi_file.h"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace kgbench {

void load_midi(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("keyglow-bench-long-" + std::to_string(getpid()) + ".mid");
    write_long_midi_file(file);
    const auto bytes = static_cast<double>(fs::file_size(file));
    std::size_t messages = 0;
    for (auto _ : state) {
        const kg_midi::midi_sequence_t piece = kg_midi::load_midi_file(file);
        messages = piece.messages.size();
        benchmark::DoNotOptimize(piece.messages.data());
    }
    fs::remove(file);
    if (messages != long_file_messages)
        state.SkipWithError(("loaded " + std::to_string(messages) + " messages, not " +
                             std::to_string(long_file_messages)).c_str());
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace kgbench

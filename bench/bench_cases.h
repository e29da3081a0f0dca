// The benchmarks of keyglow-bench, one function per benchmark; bench_main.cpp registers them
// in this order with their arguments. Each file bench_<name>.cpp holds one of them and states
// what it measures. Nothing here asserts a time: the figures are for reading.
#pragma once

#include <benchmark/benchmark.h>

namespace kgbench {

// 1. One MIDI note message through one wire on the manual host. range(0): 0 = the agent's log
//    lines go into the host's non-blocking logger, 1 = into a logger that discards them.
void note_message(benchmark::State& state);

// 2. A refresh that changes one cell. range(0): the key count.
void refresh_one_cell(benchmark::State& state);

// 3. The full re-derivation (set_transpose). range(0): sounding notes, range(1): direct notes.
void rederive(benchmark::State& state);

// 4. A setter's round trip from another thread on the threaded host. range(0): 0 = a setter
//    that stores what the agent holds already, 1 = one that changes a cell.
void setter_round_trip(benchmark::State& state);

// 5. Note-to-LED latency on the threaded host under setter load. range(0): 0 = the datum is
//    written at a tick by a clock sink upstream of the agent, 1 = written between ticks by an
//    input thread's fast call.
void note_to_led(benchmark::State& state);

// 6. keyglow-host play --fast over a long MIDI file. range(0): 0 = 16 channels and 100,000
//    notes, 1 = the 10 MB single-track file of 2.6 million messages (long_midi_file.h).
void play_fast(benchmark::State& state);

// 7. Loading the 10 MB single-track file of 2.6 million messages (long_midi_file.h).
void load_midi(benchmark::State& state);

// 8. keyglow-host script over a scenario made from a 16-track piece: 41,344 note messages and
//    24,971 ticks.
void script_run(benchmark::State& state);

// 9a. One DDP output's work for one frame of 88 keys at 2 LEDs a key: palette, layout, encoding
//     and the UDP send.
void ddp_frame(benchmark::State& state);

// 9b. What an LED output adds to the consumer thread for one frame.
void consumer_frame(benchmark::State& state);

// 10. The web page's event streams while a piece plays: frames served to each client and the
//     cost of the feed's calls on the consumer thread. range(0): event-stream clients.
void web_events(benchmark::State& state);

// 11. A note's light out: a MIDI message written to the live input to the DDP packet that shows
//     it, on loopback, through the run's loop and an LED output. range(0): --fps, range(1):
//     0 = isolated notes, 1 = a dense stream.
void note_in_to_packet(benchmark::State& state);

// 12. A practice's step: from the key that completes a chord to the frame in which that chord
//     is dark and the next one lit. range(0): 0 = the engine's and the agent's work on the
//     manual host, 1 = in real time, from the MIDI input's inbox to the consumer.
void practice_step(benchmark::State& state);

} // namespace kgbench

// keyglow-bench: the benchmarks of the agent and its host, in the order of the table in the
// README's "Performance" section. `make bench` builds and runs it; Google Benchmark's own
// options (--benchmark_filter=..., --benchmark_format=json) apply.
#include "bench/bench_cases.h"

// Registers each benchmark under a numbered name, then lets Google Benchmark parse the options and
// run those the filter selects. The numbers passed to Arg, Args and ArgsProduct reach the
// benchmark function as state.range(0) and state.range(1), so they must match the meanings given
// in bench_cases.h.
int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("1_note_message/nb_logger", kgbench::note_message)->Arg(0);
    RegisterBenchmark("1_note_message/discarding_logger", kgbench::note_message)->Arg(1);
    RegisterBenchmark("2_refresh_one_cell", kgbench::refresh_one_cell)->ArgName("keys")->Arg(25)->Arg(88)->Arg(128)->Arg(1024);
    // The product of the two lists gives 3 x 2 = 6 runs, from sounding 0 with direct 0 to sounding
    // 100 with direct 128.
    RegisterBenchmark("3_rederive_set_transpose", kgbench::rederive)
        ->ArgNames({"sounding", "direct"})
        ->ArgsProduct({{0, 10, 100}, {0, 128}});
    RegisterBenchmark("4_setter_round_trip/unchanged", kgbench::setter_round_trip)
        ->Arg(0)->Iterations(20'000)->UseRealTime()->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("4_setter_round_trip/changes_a_cell", kgbench::setter_round_trip)
        ->Arg(1)->Iterations(20'000)->UseRealTime()->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("5_note_to_led/written_at_the_tick", kgbench::note_to_led)
        ->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    // The single iteration is required: it collects all 10,100 samples itself, and a second would
    // store past the end of the probe's sample vector.
    RegisterBenchmark("5_note_to_led/written_between_ticks", kgbench::note_to_led)
        ->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("6_play_fast/16ch_100k_notes", kgbench::play_fast)
        ->Arg(0)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("6_play_fast/10MB_single_track_2.6M_messages", kgbench::play_fast)
        ->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    // Without UseRealTime, the messages and megabytes a second are computed from CPU time, not
    // elapsed time.
    RegisterBenchmark("7_load_midi/10MB_single_track_2.6M_messages", kgbench::load_midi)
        ->Iterations(5)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("8_script/16_tracks_41k_messages", kgbench::script_run)
        ->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("9a_led_output/ddp_88_keys_2_leds_a_key", kgbench::ddp_frame)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("9b_led_output/consumer_thread_per_frame", kgbench::consumer_frame)->Unit(benchmark::kNanosecond);
    RegisterBenchmark("10_web_events", kgbench::web_events)
        ->ArgName("clients")->Arg(0)->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    // Args passes fps and dense as pairs. One iteration plays a whole stream; another would clear
    // the packets received so far while keeping the earlier changes, spoiling their samples.
    RegisterBenchmark("11_note_in_to_packet", kgbench::note_in_to_packet)
        ->ArgNames({"fps", "dense"})
        ->Args({60, 0})->Args({1000, 0})->Args({60, 1})->Args({1000, 1})
        ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

    RegisterBenchmark("12_practice_step/the_work", kgbench::practice_step)
        ->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("12_practice_step/in_real_time", kgbench::practice_step)
        ->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

    // Initialize removes the options it recognises from argv, so whatever the next check finds is
    // unknown, and a mistyped option ends the program with 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

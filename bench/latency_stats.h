// Latency figures of a benchmark: percentiles of a set of samples, reported as counters.
//
// The benchmarks that time single operations (a setter's round trip, a note's way to the LEDs)
// collect one sample per operation in microseconds and report the nearest-rank percentiles and
// the maximum as Google Benchmark counters, so they appear in the table next to the time.
// Thread: set-up code; not for the fast thread (sorting allocates).
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace kgbench {

// Returns: the nearest-rank q-quantile (0 < q <= 1) of samples; 0 for no samples.
double percentile(std::vector<double> samples, double q);

// Effects: sets the counters p50_us, p99_us, (with p999) p99.9_us and max_us of state from
// samples (microseconds), and "samples".
void report_latency(benchmark::State& state, const std::vector<double>& samples_us, bool p999);

} // namespace kgbench

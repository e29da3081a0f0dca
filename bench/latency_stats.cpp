/*
 * Selects each percentile from its own copy of the samples, so the caller's vector keeps its
 * order.
 */
#include "bench/latency_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kgbench {

double percentile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    // Ten samples at q 0.99 give rank 10, index 9; the clamp keeps rank 0 from wrapping below
    // zero.
    const std::size_t index = std::clamp<std::size_t>(rank, 1, samples.size()) - 1;
    // A full sort is not needed: only the element at index must land in its sorted place.
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

void report_latency(benchmark::State& state, const std::vector<double>& samples_us, bool p999)
{
    state.counters["samples"] = static_cast<double>(samples_us.size());
    state.counters["p50_us"] = percentile(samples_us, 0.50);
    state.counters["p99_us"] = percentile(samples_us, 0.99);
    if (p999)
        state.counters["p99.9_us"] = percentile(samples_us, 0.999);
    state.counters["max_us"] = percentile(samples_us, 1.0);
}

} // namespace kgbench

/*
 * Lists an owned sink among the borrowed ones, in one order.
 */
#include "host/run/run_sinks.h"

namespace kg_run {

void run_sinks_t::add(std::unique_ptr<kg_frames::frame_sink_t> sink)
{
    sinks_.push_back(sink.get());
    owned_.push_back(std::move(sink));
}

} // namespace kg_run

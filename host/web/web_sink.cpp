/*
 * Forwards a run's frames and progress to the feed, remembering the last frame's time for the
 * closing frame.
 */
#include "host/web/web_sink.h"

#include <algorithm>

namespace kg_web {

void web_sink_t::frame(const kg_frames::led_frame_t& frame)
{
    last_time_us_ = frame.time_us;
    feed_.publish_frame(frame.time_us, frame.matrix.data(), frame.matrix.size());
}

void web_sink_t::poll(const kg_frames::run_status_t& status) { feed_.publish_position(status.elapsed_us, status.total_us); }

void web_sink_t::finish(const kg_frames::run_end_t& end)
{
    // The max keeps the closing frame from being dated before the last one.
    feed_.publish_frame(std::max(last_time_us_, end.end_host_time), nullptr, 0);
    feed_.publish_position(end.status.elapsed_us, end.status.total_us);
    feed_.end();
}

} // namespace kg_web

// The web page as one more frame sink of a run.
//
// kg_web::web_sink_t hands the session's frames and progress to a web_feed_t, from which the
// web server's event streams take the newest: the consumer thread only copies a matrix into the
// feed's slot (web_feed.h), and never waits for a page.
//
// Thread: every member is [consumer thread], as frame_sink_t's.
#pragma once

#include "host/frames/frame_sink.h"
#include "host/web/web_feed.h"

namespace kg_web {

// Contract: feed must outlive the sink. Takes the newest frame (wants_every_frame is false).
class web_sink_t final : public kg_frames::frame_sink_t {
public:
    explicit web_sink_t(web_feed_t& feed) : feed_(feed) {}

    void frame(const kg_frames::led_frame_t& frame) override;
    void poll(const kg_frames::run_status_t& status) override;
    // Effects: publishes the final dark frame (every key unlit, as the LED outputs end) and the
    // last position, then tells the pages that the run has ended; their streams send it before
    // the server stops (web_server_t::stop).
    void finish(const kg_frames::run_end_t& end) override;

private:
    web_feed_t& feed_;
    std::uint64_t last_time_us_ = 0;
};

} // namespace kg_web

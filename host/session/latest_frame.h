// The hand-over of only the newest LED frame from the fast thread to the thread that shows it.
//
// kg_session::latest_frame_t is a latest-value slot (kg_handover::latest_slot_t) for the newest
// LED frame, its three buffers allocated once, at construction, for a fixed key count. Neither
// side ever waits for the other, the producer never allocates, and however far the consumer
// falls behind, what it takes is the newest frame published: the frames in between are
// overwritten, as a view that shows only the current state wants.
#pragma once

#include "host/frames/led_frame.h"
#include "host/handover/latest_slot.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kg_session {

class latest_frame_t {
public:
    // Effects: three buffers of key_count bytes each. Allocates.
    explicit latest_frame_t(std::size_t key_count);

    // Effects: makes the bytes (cut or zero-padded to the key count), at time_us, the newest
    // frame. Thread: the producer (the [fast thread]); wait-free, no allocation.
    void publish(std::uint64_t time_us, const unsigned char* bytes, std::size_t size) noexcept;

    // Effects: copies the newest frame into out when one was published since the last take.
    // Returns: whether one was. Thread: the consumer; allocates only while out's matrix has
    // less room than the key count.
    bool take(kg_frames::led_frame_t& out);

    std::uint64_t published() const noexcept { return slot_.published(); }

private:
    kg_handover::latest_slot_t<kg_frames::led_frame_t> slot_;
};

} // namespace kg_session

// LED frames: the agent's output as `keyglow-host play` records it.
//
// Each blob that the agent writes is the whole LED matrix, one colour code per key (byte i is
// key i+1, 0 = unlit). A frame pairs that matrix with the host time at which it was received.
#pragma once

#include <cstdint>
#include <vector>

namespace kg_frames {

struct led_frame_t {
    uint64_t time_us = 0;         // host time of the blob, in microseconds
    std::vector<uint8_t> matrix;  // one colour code per key, key 1 first
};

} // namespace kg_frames

// LED strips over the network in the Distributed Display Protocol (DDP), version 1, over UDP.
//
// A frame of pixels goes out as packets of at most ddp_max_data bytes (480 RGB pixels), each a
// 10-byte header and its data:
//   byte 0     flags: 0x40 (version 1), | 0x01 (push) on the frame's last packet
//   byte 1     sequence number, 1 to 15 and round again, one a packet (0 would mean unused)
//   byte 2     data type 0x0B: RGB, 8 bits a channel
//   byte 3     destination id 1: the display
//   bytes 4-7  the offset of the packet's data in the frame, in bytes, big-endian
//   bytes 8-9  the length of its data, big-endian
// A controller shows the frame when the push packet arrives. The default port is 4048.
//
// ddp_encoder_t builds the packets (pure; tested alone); make_ddp_device resolves the output's
// host and gives the device that sends them. Thread: the encoder and the device are for one
// thread at a time (the output's thread); make_ddp_device is set-up code.
#pragma once

#include "host/leds/led_options.h"
#include "host/leds/led_output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kg_leds {

inline constexpr std::size_t ddp_header_size = 10;
inline constexpr std::size_t ddp_max_data = 1440;

class ddp_encoder_t {
public:
    // Effects: packets becomes the frame's packets, in order (its vectors are reused).
    void encode(std::span<const kg_colour::rgb_t> pixels, std::vector<std::vector<std::uint8_t>>& packets);

private:
    std::uint8_t sequence_ = 0; // of the last packet
};

// Returns: the device of a ddp:// output. Throws output_setup_error when its host
// does not resolve or no socket opens.
std::unique_ptr<led_device_t> make_ddp_device(const output_target_t& target);

} // namespace kg_leds

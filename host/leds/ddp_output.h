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
// ddp_encoder_t builds the packets (pure; tested alone); ddp_scheme is the kind's row of the
// table of outputs (output_scheme.h): ddp://HOST[:PORT], and a device that resolves the host and
// sends the packets. Thread: the encoder and the device are for one thread at a time (a
// [sink thread]); the scheme's factory is set-up code.
#pragma once

#include "host/leds/led_output.h"
#include "host/leds/output_scheme.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kg_leds {

inline constexpr std::size_t ddp_header_size = 10;
inline constexpr std::uint16_t ddp_default_port = 4048;
inline constexpr std::size_t ddp_max_data = 1440;

class ddp_encoder_t {
public:
    // Effects: packets becomes the frame's packets, in order (its vectors are reused).
    void encode(std::span<const kg_colour::rgb_t> pixels, std::vector<std::vector<std::uint8_t>>& packets);

private:
    std::uint8_t sequence_ = 0; // of the last packet
};

// The address of a ddp:// output.
struct ddp_address_t final : output_address_t {
    std::string host; // a name or a numeric address
    std::uint16_t port = ddp_default_port;
};

// ddp://HOST[:PORT]. Its factory throws output_setup_error when the host does not resolve or no
// socket opens.
extern const output_scheme_t ddp_scheme;

} // namespace kg_leds

// LED strips over the network in ANSI E1.31 (streaming ACN), data packets over UDP.
//
// A frame of pixels goes out as one data packet a universe: 170 RGB pixels (510 slots) a
// universe, from the output's first universe on. A packet is the standard 126-byte header and
// the slots:
//   root layer     preamble size 0x0010, post-amble size 0, the packet identifier
//                  "ASC-E1.17\0\0\0", flags and length (0x7000 | bytes from here on), vector
//                  0x00000004 (E1.31 data), the sender's CID (a random UUID per run)
//   framing layer  flags and length, vector 0x00000002 (data packet), source name "keyglow"
//                  (64 bytes, NUL-padded), priority 100, synchronisation address 0, the
//                  universe's sequence number (one a packet, round at 256), options 0, universe
//   DMP layer      flags and length, vector 0x02 (set property), address and data type 0xA1,
//                  first property address 0, address increment 1, property value count (the
//                  slots plus the start code), start code 0
// then the slots (R, G, B of each pixel). Multi-byte fields are big-endian. The default port
// is 5568; host "multicast" sends each universe to 239.255.{universe high byte}.{low byte}.
//
// sacn_encoder_t builds the packets (pure; tested alone); make_sacn_device resolves the
// output's host and gives the device that sends them. Thread: the encoder and the device are
// for one thread at a time (the output's thread); make_sacn_device is set-up code.
#pragma once

#include "host/leds/led_options.h"
#include "host/leds/led_output.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kg_leds {

inline constexpr std::size_t sacn_header_size = 126;
inline constexpr std::size_t sacn_pixels_per_universe = 170;

// Returns: the universes that leds pixels take.
constexpr std::size_t sacn_universes(std::size_t leds) noexcept
{
    return (leds + sacn_pixels_per_universe - 1) / sacn_pixels_per_universe;
}

// Returns: a random version-4 UUID, for a sender's CID.
std::array<std::uint8_t, 16> random_cid();

class sacn_encoder_t {
public:
    // Effects: an encoder for universes first_universe on, of sender cid.
    sacn_encoder_t(unsigned first_universe, const std::array<std::uint8_t, 16>& cid);

    // Effects: packets becomes the frame's packets, one a universe in order (its vectors are
    // reused). Precondition: the universes fit below 64000.
    void encode(std::span<const kg_colour::rgb_t> pixels, std::vector<std::vector<std::uint8_t>>& packets);

private:
    unsigned first_universe_;
    std::array<std::uint8_t, 16> cid_;
    std::vector<std::uint8_t> sequences_; // by universe: of its last packet
};

// Returns: the device of a sacn:// output of leds LEDs. Throws output_setup_error when its host
// does not resolve, no socket opens, or the strip needs universes past 63999.
std::unique_ptr<led_device_t> make_sacn_device(const output_target_t& target, std::size_t leds);

} // namespace kg_leds

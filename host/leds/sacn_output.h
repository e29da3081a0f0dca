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
//                  universe's sequence number (one a packet, round at 256), options (0, or
//                  0x40, Stream_Terminated, on the packets that end the stream), universe
//   DMP layer      flags and length, vector 0x02 (set property), address and data type 0xA1,
//                  first property address 0, address increment 1, property value count (the
//                  slots plus the start code), start code 0
// then the slots (R, G, B of each pixel). Multi-byte fields are big-endian. The default port
// is 5568; host "multicast" sends each universe to 239.255.{universe high byte}.{low byte}.
// When the run ends, the last frame (all off) goes out three times more with Stream_Terminated
// set, as the standard asks of a source that stops, so that receivers let go of the universes
// at once instead of holding the last frame until their timeout.
//
// sacn_encoder_t builds the packets (pure; tested alone); sacn_scheme is the kind's row of the
// table of outputs (output_scheme.h): sacn://HOST[:PORT][/UNIVERSE], and a device that resolves
// the host and sends the packets. Thread: the encoder and the device are for one thread at a
// time (the [sink thread]); the scheme's factory is set-up code.
#pragma once

#include "host/leds/led_output.h"
#include "host/leds/output_scheme.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
    // reused), with Stream_Terminated set when terminated. Precondition: the universes fit below
    // 64000.
    void encode(std::span<const kg_colour::rgb_t> pixels, std::vector<std::vector<std::uint8_t>>& packets,
                bool terminated = false);

private:
    unsigned first_universe_;
    std::array<std::uint8_t, 16> cid_;
    std::vector<std::uint8_t> sequences_; // by universe: of its last packet
};

inline constexpr std::uint16_t sacn_default_port = 5568;
inline constexpr unsigned sacn_max_universe = 63999;

// The address of a sacn:// output.
struct sacn_address_t final : output_address_t {
    std::string host;        // a name, a numeric address, or "multicast"
    std::uint16_t port = sacn_default_port;
    unsigned universe = 1;   // the first universe, 1 to sacn_max_universe
};

// sacn://HOST[:PORT][/UNIVERSE]. Its factory throws output_setup_error when the host does not
// resolve, no socket opens, or the strip needs universes past sacn_max_universe.
extern const output_scheme_t sacn_scheme;

} // namespace kg_leds

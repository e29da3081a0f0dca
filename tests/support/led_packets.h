// Decoders of the LED outputs' packets for the tests, written from the protocols' layouts (not
// from the encoders): DDP and E1.31 datagrams and Adalight messages. Each checks, as GoogleTest
// failures, every header field that is the same in every packet, and returns the fields that
// vary with the packet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kg_test {

struct ddp_packet_t {
    bool push = false;
    unsigned sequence = 0;
    std::uint32_t offset = 0;      // in bytes
    std::vector<std::uint8_t> data; // length as the header says
};

// Returns: the packet in bytes, checking flags 0x40 (| 0x01), data type 0x0B, destination 1, a
// length that matches the datagram and of at most 1440 bytes, a sequence number from 1 to 15.
ddp_packet_t decode_ddp(const std::vector<std::uint8_t>& bytes);

struct sacn_packet_t {
    unsigned universe = 0;
    unsigned sequence = 0;
    bool terminated = false; // the option Stream_Terminated
    std::array<std::uint8_t, 16> cid{};
    std::vector<std::uint8_t> slots; // after the start code
};

// Returns: the packet in bytes, checking the root layer (preamble, post-amble, identifier,
// flags and length, vector 4), the framing layer (flags and length, vector 2, source name
// "keyglow", priority 100, synchronisation address 0, no option but Stream_Terminated), the
// DMP layer (flags and length, vector 2, type 0xA1, first address 0, increment 1, value count,
// start code 0), at most 510 slots (whole pixels), and a version-4 CID.
sacn_packet_t decode_sacn(const std::vector<std::uint8_t>& bytes);

// Returns: the messages of an Adalight stream, each its RGB bytes, checking each header ("Ada",
// count - 1 high and low, checksum high ^ low ^ 0x55) and that the stream holds whole messages;
// rest is set to the bytes after the last whole message.
std::vector<std::vector<std::uint8_t>> decode_adalight(const std::vector<std::uint8_t>& stream,
                                                       std::vector<std::uint8_t>& rest);

} // namespace kg_test

/*
 * Turns raw packet bytes back into fields, reporting malformed content through GoogleTest as it
 * goes. The two datagram decoders return a default packet when the fixed header is incomplete;
 * past that point their checks are non-fatal, so one bad packet can report several mismatches and
 * still yield its fields. The stream decoder instead consumes message after message and hands back
 * the unconsumed tail.
 */
#include "tests/support/led_packets.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kg_test {
namespace {

// Reads the high byte first: 0x05, 0xA0 gives 0x05A0 = 1440. There is no bounds check, so callers
// test the packet's size beforehand.
unsigned be16(const std::vector<std::uint8_t>& b, std::size_t at) { return unsigned(b[at]) << 8 | b[at + 1]; }
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(be16(b, at)) << 16 | be16(b, at + 2);
}

} // namespace

ddp_packet_t decode_ddp(const std::vector<std::uint8_t>& bytes)
{
    ddp_packet_t packet;
    // The fixed header takes 10 bytes, and every index below 10 relies on this return.
    if (bytes.size() < 10) {
        ADD_FAILURE() << "a DDP packet of " << bytes.size() << " bytes";
        return packet;
    }
    EXPECT_TRUE(bytes[0] == 0x40 || bytes[0] == 0x41) << "flags " << unsigned(bytes[0]);
    packet.push = bytes[0] & 0x01;
    packet.sequence = bytes[1];
    EXPECT_GE(packet.sequence, 1u);
    EXPECT_LE(packet.sequence, 15u);
    EXPECT_EQ(bytes[2], 0x0B) << "data type";
    EXPECT_EQ(bytes[3], 0x01) << "destination";
    packet.offset = be32(bytes, 4);
    const unsigned length = be16(bytes, 8);
    EXPECT_EQ(length, bytes.size() - 10);
    EXPECT_LE(length, 1440u);
    // Three bytes a pixel, so the 1440-byte maximum is 480 whole pixels.
    EXPECT_EQ(length % 3, 0u);
    packet.data.assign(bytes.begin() + 10, bytes.end());
    return packet;
}

sacn_packet_t decode_sacn(const std::vector<std::uint8_t>& bytes)
{
    sacn_packet_t packet;
    // The slots start at byte 126, right after the start code; a packet of exactly 126 bytes
    // passes and has no slots.
    if (bytes.size() < 126) {
        ADD_FAILURE() << "an E1.31 packet of " << bytes.size() << " bytes";
        return packet;
    }
    const std::size_t size = bytes.size();
    EXPECT_EQ(be16(bytes, 0), 0x0010u) << "preamble size";
    EXPECT_EQ(be16(bytes, 2), 0x0000u) << "post-amble size";
    EXPECT_EQ(std::memcmp(&bytes[4], "ASC-E1.17\0\0\0", 12), 0) << "packet identifier";
    // The top four bits hold the flags 0x7 and the lower twelve the length counted from this field
    // to the end: with 510 slots the packet has 636 bytes, 636 - 16 = 620 = 0x26C, so the field is
    // 0x726C.
    EXPECT_EQ(be16(bytes, 16), 0x7000u | (size - 16)) << "root flags and length";
    EXPECT_EQ(be32(bytes, 18), 0x00000004u) << "root vector";
    std::copy(bytes.begin() + 22, bytes.begin() + 38, packet.cid.begin());
    EXPECT_EQ(packet.cid[6] >> 4, 4) << "CID version";
    EXPECT_EQ(packet.cid[8] >> 6, 2) << "CID variant";
    EXPECT_EQ(be16(bytes, 38), 0x7000u | (size - 38)) << "framing flags and length";
    EXPECT_EQ(be32(bytes, 40), 0x00000002u) << "framing vector";
    // One byte more than the 64-byte field, so the name stays terminated even if the field has no
    // zero.
    char name[65] = {};
    std::memcpy(name, &bytes[44], 64);
    EXPECT_STREQ(name, "keyglow");
    for (std::size_t i = 44 + std::strlen(name); i < 108; ++i)
        EXPECT_EQ(bytes[i], 0) << "source name padding at " << i;
    EXPECT_EQ(bytes[108], 100) << "priority";
    EXPECT_EQ(be16(bytes, 109), 0u) << "synchronisation address";
    packet.sequence = bytes[111];
    EXPECT_EQ(bytes[112] & ~0x40, 0) << "options other than Stream_Terminated";
    packet.terminated = (bytes[112] & 0x40) != 0;
    packet.universe = be16(bytes, 113);
    EXPECT_GE(packet.universe, 1u);
    EXPECT_LE(packet.universe, 63999u);
    EXPECT_EQ(be16(bytes, 115), 0x7000u | (size - 115)) << "DMP flags and length";
    EXPECT_EQ(bytes[117], 0x02) << "DMP vector";
    EXPECT_EQ(bytes[118], 0xA1) << "address and data type";
    EXPECT_EQ(be16(bytes, 119), 0u) << "first property address";
    EXPECT_EQ(be16(bytes, 121), 1u) << "address increment";
    EXPECT_EQ(be16(bytes, 123), size - 125) << "property value count";
    EXPECT_EQ(bytes[125], 0) << "start code";
    EXPECT_LE(size - 126, 510u);
    EXPECT_EQ((size - 126) % 3, 0u);
    packet.slots.assign(bytes.begin() + 126, bytes.end());
    return packet;
}

std::vector<std::vector<std::uint8_t>> decode_adalight(const std::vector<std::uint8_t>& stream,
                                                       std::vector<std::uint8_t>& rest)
{
    std::vector<std::vector<std::uint8_t>> messages;
    std::size_t at = 0;
    // at moves only past messages known to be whole, so it never exceeds the size and this
    // unsigned subtraction cannot wrap.
    while (stream.size() - at >= 6) {
        if (stream[at] != 'A' || stream[at + 1] != 'd' || stream[at + 2] != 'a') {
            ADD_FAILURE() << "no Adalight header at byte " << at;
            break;
        }
        const unsigned high = stream[at + 3], low = stream[at + 4];
        EXPECT_EQ(stream[at + 5], high ^ low ^ 0x55) << "checksum at byte " << at;
        // The header carries the pixel count less one: high 0 and low 1 mean 2 pixels, 6 bytes,
        // with checksum 0 ^ 1 ^ 0x55 = 0x54.
        const std::size_t bytes = 3 * ((high << 8 | low) + 1);
        // The body is still incomplete; at stays on the header, so rest keeps header and partial
        // body together.
        if (stream.size() - at - 6 < bytes)
            break;
        messages.emplace_back(stream.begin() + std::ptrdiff_t(at + 6), stream.begin() + std::ptrdiff_t(at + 6 + bytes));
        at += 6 + bytes;
    }
    rest.assign(stream.begin() + std::ptrdiff_t(at), stream.end());
    return messages;
}

} // namespace kg_test

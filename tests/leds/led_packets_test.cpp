// The strip outputs' encoders, read back by the protocols' decoders: DDP packets that tile a
// long strip with the push on the last, E1.31 universes of 170 pixels with their own sequence
// numbers, Adalight headers with the count and checksum.
#include "host/leds/adalight_output.h"
#include "host/leds/ddp_output.h"
#include "host/leds/sacn_output.h"
#include "tests/support/led_packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace kg_leds {
namespace {

// Pixels whose bytes tell where they are: pixel i is (i, i >> 8, 7).
std::vector<kg_colour::rgb_t> numbered_pixels(std::size_t count)
{
    std::vector<kg_colour::rgb_t> pixels(count);
    // The low byte alone would repeat every 256 pixels; with the high byte in green, positions
    // stay distinct up to 65536 pixels. Pixel 300 is (44, 1, 7), so a packet cut at the wrong
    // pixel shows in its data.
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = {std::uint8_t(i), std::uint8_t(i >> 8), 7};
    return pixels;
}

// Gives the expected payload, three bytes a pixel in the order red, green, blue. The range first
// to first + count must lie within pixels, as the indexing is unchecked.
std::vector<std::uint8_t> bytes_of(const std::vector<kg_colour::rgb_t>& pixels, std::size_t first, std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = first; i < first + count; ++i)
        bytes.insert(bytes.end(), {pixels[i].r, pixels[i].g, pixels[i].b});
    return bytes;
}

TEST(ddp_encoder, tiles_the_strip_in_packets_of_480_pixels_and_pushes_on_the_last)
{
    const std::vector<kg_colour::rgb_t> pixels = numbered_pixels(1000);
    // Kept across the frames because it carries the sequence number on from one to the next.
    ddp_encoder_t encoder;
    std::vector<std::vector<std::uint8_t>> packets;
    unsigned expected_sequence = 0;
    // Eight frames of three packets make 24, enough for the sequence to pass 15 and start again at
    // 1 with the sixteenth packet.
    for (int frame = 0; frame < 8; ++frame) {
        encoder.encode(pixels, packets);
        // The same vector is passed in for each frame, so a count that stays 3 also shows that old
        // packets are replaced, not added to.
        ASSERT_EQ(packets.size(), 3u);
        const std::size_t firsts[] = {0, 480, 960}, counts[] = {480, 480, 40};
        for (std::size_t p = 0; p < 3; ++p) {
            const kg_test::ddp_packet_t packet = kg_test::decode_ddp(packets[p]);
            // Runs 1 to 15 and back to 1, never giving 0: 14 becomes 15, and 15 % 15 + 1 is 1.
            expected_sequence = expected_sequence % 15 + 1;
            EXPECT_EQ(packet.sequence, expected_sequence) << "frame " << frame << " packet " << p;
            EXPECT_EQ(packet.push, p == 2);
            // Offsets are in bytes, not pixels: 0, 1440 and 2880.
            EXPECT_EQ(packet.offset, 3 * firsts[p]);
            EXPECT_EQ(packet.data, bytes_of(pixels, firsts[p], counts[p]));
        }
    }
}

TEST(ddp_encoder, sends_a_short_strip_in_one_pushed_packet)
{
    ddp_encoder_t encoder;
    std::vector<std::vector<std::uint8_t>> packets;
    encoder.encode(numbered_pixels(2), packets);
    ASSERT_EQ(packets.size(), 1u);
    const kg_test::ddp_packet_t packet = kg_test::decode_ddp(packets[0]);
    EXPECT_TRUE(packet.push);
    EXPECT_EQ(packet.offset, 0u);
    EXPECT_EQ(packet.data, (std::vector<std::uint8_t>{0, 0, 7, 1, 0, 7}));
}

TEST(sacn_encoder, sends_170_pixels_a_universe_each_with_its_own_sequence_number)
{
    const std::vector<kg_colour::rgb_t> pixels = numbered_pixels(400);
    const std::array<std::uint8_t, 16> cid = random_cid();
    sacn_encoder_t encoder(5, cid);
    std::vector<std::vector<std::uint8_t>> packets;
    // 300 frames take the one-byte sequence past its end: frame 255 carries 255, frame 256 carries
    // 0.
    for (unsigned frame = 1; frame <= 300; ++frame) {
        encoder.encode(pixels, packets);
        ASSERT_EQ(packets.size(), 3u);
        // A universe has 512 slots, and 170 pixels fill 510 of them; one more would need 513, so
        // no pixel is split between universes.
        const std::size_t counts[] = {170, 170, 60};
        for (std::size_t u = 0; u < 3; ++u) {
            const kg_test::sacn_packet_t packet = kg_test::decode_sacn(packets[u]);
            EXPECT_EQ(packet.universe, 5 + u);
            // All three universes carry the same number in a frame; one counter shared between
            // them would give 1, 2, 3 in the first.
            EXPECT_EQ(packet.sequence, frame % 256) << "frame " << frame;
            EXPECT_EQ(packet.cid, cid);
            EXPECT_FALSE(packet.terminated);
            EXPECT_EQ(packet.slots, bytes_of(pixels, 170 * u, counts[u]));
        }
    }
}

TEST(sacn_encoder, marks_every_universe_of_a_frame_that_ends_the_stream_and_goes_on_counting)
{
    const std::vector<kg_colour::rgb_t> pixels(200);
    sacn_encoder_t encoder(1, random_cid());
    std::vector<std::vector<std::uint8_t>> packets;
    encoder.encode(pixels, packets);
    // The vector now holds only this second frame, hence two packets below, each with sequence 2.
    encoder.encode(pixels, packets, true);
    ASSERT_EQ(packets.size(), 2u);
    for (std::size_t u = 0; u < 2; ++u) {
        const kg_test::sacn_packet_t packet = kg_test::decode_sacn(packets[u]);
        EXPECT_TRUE(packet.terminated) << "universe " << u + 1;
        EXPECT_EQ(packet.sequence, 2u);
        EXPECT_EQ(packet.slots, bytes_of(pixels, 170 * u, u == 0 ? 170 : 30));
    }
}

TEST(random_cid, is_a_version_4_uuid_new_each_time)
{
    const std::array<std::uint8_t, 16> a = random_cid(), b = random_cid();
    // Two equal results from 122 random bits are too unlikely to make this check flaky.
    EXPECT_NE(a, b);
    // The version is the high half of byte 6; the variant is the top two bits of byte 8, binary
    // 10.
    EXPECT_EQ(a[6] >> 4, 4);
    EXPECT_EQ(a[8] >> 6, 2);
}

TEST(encode_adalight, writes_the_header_with_the_count_less_one_and_its_checksum)
{
    // One LED gives a count field of 0, and 300 needs its high byte as well.
    for (const std::size_t count : {std::size_t(1), std::size_t(3), std::size_t(300), adalight_max_leds}) {
        SCOPED_TRACE(count);
        const std::vector<kg_colour::rgb_t> pixels = numbered_pixels(count);
        std::vector<std::uint8_t> message;
        encode_adalight(pixels, message);
        std::vector<std::uint8_t> rest;
        const std::vector<std::vector<std::uint8_t>> decoded = kg_test::decode_adalight(message, rest);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0], bytes_of(pixels, 0, count));
        // Nothing may be left over after the one message, so its length must agree with its
        // header.
        EXPECT_TRUE(rest.empty());
    }
    std::vector<std::uint8_t> message;
    encode_adalight(numbered_pixels(300), message);
    // Checks the raw bytes apart from the decoder: 300 - 1 = 299 is 0x012B, high byte first, and
    // the checksum comes to 0x7F.
    EXPECT_EQ(std::vector<std::uint8_t>(message.begin(), message.begin() + 6),
              (std::vector<std::uint8_t>{'A', 'd', 'a', 0x01, 0x2B, 0x01 ^ 0x2B ^ 0x55}));
}

} // namespace
} // namespace kg_leds

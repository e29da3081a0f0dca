/*
 * Sends frames of pixels to a network display as UDP packets. The host is resolved once, when the
 * device is made; each send then has the encoder cut the frame into packets and passes them to the
 * socket in order. The encoder keeps its sequence number from frame to frame, so one encoder must
 * serve the whole stream.
 */
#include "host/leds/ddp_output.h"

#include "host/leds/target_text.h"
#include "host/leds/udp_socket.h"

#include <algorithm>

namespace kg_leds {
namespace {

class ddp_device_t final : public led_device_t {
public:
    explicit ddp_device_t(const output_target_t& target)
        : to_(resolve_udp(target.text, target.address_as<ddp_address_t>().host, target.address_as<ddp_address_t>().port)),
          socket_(target.text, to_.family())
    {
    }

    bool takes_pixels() const noexcept override { return true; }
    bool needs_refresh() const noexcept override { return true; }

    std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t>) override
    {
        encoder_.encode(pixels, packets_);
        std::string first_error;
        // A failed packet does not stop the rest, so the last one, which carries the push flag, is
        // still tried. Only the first error is reported.
        for (const std::vector<std::uint8_t>& packet : packets_) {
            std::string error = socket_.send_to(to_, packet.data(), packet.size());
            if (first_error.empty())
                first_error = std::move(error);
        }
        return first_error;
    }

private:
    // Must stay declared before socket_, whose construction asks it for the address family.
    udp_address_t to_;
    udp_socket_t socket_;
    ddp_encoder_t encoder_;
    std::vector<std::vector<std::uint8_t>> packets_;
};

void put32(std::uint8_t* at, std::uint32_t v)
{
    at[0] = std::uint8_t(v >> 24);
    at[1] = std::uint8_t(v >> 16);
    at[2] = std::uint8_t(v >> 8);
    at[3] = std::uint8_t(v);
}

} // namespace

void ddp_encoder_t::encode(std::span<const kg_colour::rgb_t> pixels, std::vector<std::vector<std::uint8_t>>& packets)
{
    const std::size_t bytes = pixels.size() * 3;
    // Rounds up: 481 pixels are 1443 bytes and make 2 packets, the second with offset 1440 and
    // length 3. An empty frame still makes one packet, a bare header with push set.
    const std::size_t count = std::max<std::size_t>(1, (bytes + ddp_max_data - 1) / ddp_max_data);
    packets.resize(count);
    for (std::size_t p = 0; p < count; ++p) {
        const std::size_t offset = p * ddp_max_data;
        const std::size_t length = std::min(ddp_max_data, bytes - offset);
        std::vector<std::uint8_t>& packet = packets[p];
        packet.resize(ddp_header_size + length);
        // Runs 1 to 15 and then back to 1, skipping 0.
        sequence_ = std::uint8_t(sequence_ % 15 + 1);
        packet[0] = std::uint8_t(0x40 | (p + 1 == count ? 0x01 : 0x00));
        packet[1] = sequence_;
        packet[2] = 0x0B;
        packet[3] = 0x01;
        put32(&packet[4], std::uint32_t(offset));
        packet[8] = std::uint8_t(length >> 8);
        packet[9] = std::uint8_t(length);
        std::uint8_t* data = &packet[ddp_header_size];
        // Offsets fall on whole pixels only because ddp_max_data is a multiple of 3; keep it so.
        for (std::size_t i = offset / 3; i < (offset + length) / 3; ++i) {
            *data++ = pixels[i].r;
            *data++ = pixels[i].g;
            *data++ = pixels[i].b;
        }
    }
}

namespace {

std::shared_ptr<const output_address_t> parse_ddp(std::string_view rest, std::string_view text, std::string_view label)
{
    auto address = std::make_shared<ddp_address_t>();
    const host_port_t host = parse_host_port(rest, ddp_default_port, text, label);
    address->host = host.host;
    address->port = host.port;
    return address;
}

std::unique_ptr<led_device_t> make_ddp(const output_target_t& target, const output_context_t&)
{
    return std::make_unique<ddp_device_t>(target);
}

} // namespace

const output_scheme_t ddp_scheme = {"ddp://", "ddp://HOST[:PORT]", "DDP controller (port 4048)", true, parse_ddp,
                                    make_ddp};

} // namespace kg_leds

/*
 * Decodes what a UDP receiver collected into LED colours and compares or prints them. Each look at
 * the strip goes through last_ddp_frame, so an earlier datagram never counts once a later one is
 * there.
 */
#include "tests/support/ddp_strip.h"

#include "tests/support/led_packets.h"

#include <cstdio>

namespace kg_test {

std::string ddp_out(const udp_receiver_t& receiver) { return "ddp://127.0.0.1:" + std::to_string(receiver.port()); }

std::vector<std::uint8_t> last_ddp_frame(const std::vector<datagram_t>& datagrams)
{
    return datagrams.empty() ? std::vector<std::uint8_t>{} : decode_ddp(datagrams.back().bytes).data;
}

std::string lit_leds(const std::vector<std::uint8_t>& rgb, unsigned first_note)
{
    std::string text;
    char hex[8];
    // Three bytes make one LED, and an incomplete triple at the end is ignored. With first_note
    // 60, the bytes 0 0 0 255 0 0 give "61=ff0000".
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (rgb[i] || rgb[i + 1] || rgb[i + 2]) {
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", rgb[i], rgb[i + 1], rgb[i + 2]);
            text += (text.empty() ? "" : " ") + std::to_string(first_note + i / 3) + "=" + hex;
        }
    return text;
}

bool wait_for_ddp_frame(const udp_receiver_t& receiver, const std::vector<std::uint8_t>& rgb,
                        std::chrono::milliseconds timeout)
{
    return receiver.wait_until(
        [&](const std::vector<datagram_t>& datagrams) { return !datagrams.empty() && last_ddp_frame(datagrams) == rgb; },
        timeout);
}

} // namespace kg_test

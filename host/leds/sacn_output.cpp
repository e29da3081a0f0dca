/*
 * Streams frames of pixels as E1.31 packets over UDP. Set-up works out how many universes the
 * strip takes and fills one destination for each; send then has the encoder rebuild the packets
 * and sends packet u to destination u. The encoder keeps a sequence number for each universe
 * between frames, so one encoder must serve the whole stream, its ending included. The last pixels
 * are kept because end_stream gets none.
 */
#include "host/leds/sacn_output.h"

#include "host/leds/target_text.h"
#include "host/leds/udp_socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace kg_leds {
namespace {

// Writes the low 16 bits of v, high byte first: 0x1234 becomes 0x12, 0x34.
void put16(std::uint8_t* at, std::size_t v)
{
    at[0] = std::uint8_t(v >> 8);
    at[1] = std::uint8_t(v);
}

void put32(std::uint8_t* at, std::uint32_t v)
{
    put16(at, v >> 16);
    put16(at + 2, v & 0xFFFF);
}

class sacn_device_t final : public led_device_t {
public:
    // Delegates so that the address is already in its own type when encoder_ is initialised from
    // its universe.
    sacn_device_t(const output_target_t& target, std::size_t leds)
        : sacn_device_t(target.text, target.address_as<sacn_address_t>(), leds)
    {
    }

    sacn_device_t(const std::string& text, const sacn_address_t& target, std::size_t leds)
        : encoder_(target.universe, random_cid())
    {
        const std::size_t universes = sacn_universes(leds);
        // Checks the last universe, not just the first: 400 LEDs take 3 universes, so a start at
        // 63997 ends on 63999 and fits, while 63998 is refused.
        if (target.universe + universes - 1 > sacn_max_universe)
            throw output_setup_error(text + ": " + std::to_string(leds) + " LEDs take " +
                                     std::to_string(universes) + " universes from universe " +
                                     std::to_string(target.universe) + ", past the last, " +
                                     std::to_string(sacn_max_universe));
        if (target.host == "multicast") {
            for (std::size_t u = 0; u < universes; ++u) {
                const unsigned universe = target.universe + unsigned(u);
                sockaddr_in group{};
                group.sin_family = AF_INET;
                group.sin_port = htons(target.port);
                group.sin_addr.s_addr = htonl((239u << 24) | (255u << 16) | universe);
                udp_address_t to;
                std::memcpy(&to.address, &group, sizeof group);
                to.length = sizeof group;
                to_.push_back(to);
            }
        } else {
            // The host is resolved once and each universe goes to that same address; receivers
            // tell them apart by the universe number in the packet.
            to_.assign(universes, resolve_udp(text, target.host, target.port));
        }
        // Opened last because the socket's address family is that of the first destination.
        socket_.emplace(text, to_.front().family());
    }

    bool takes_pixels() const noexcept override { return true; }
    // Receivers give up a source that stays silent past their timeout, so an unchanged frame has
    // to be repeated.
    bool needs_refresh() const noexcept override { return true; }

    std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t>) override
    {
        // Kept before sending, so end_stream repeats this frame even if its packets failed.
        last_.assign(pixels.begin(), pixels.end());
        encoder_.encode(pixels, packets_);
        return send_packets();
    }

    void end_stream() override
    {
        // Encodes again on each round to give each repeat a fresh sequence number: after 41 come
        // 42, 43 and 44. Errors are dropped, as the stream is ending anyway.
        for (int i = 0; i < terminating_packets; ++i) {
            encoder_.encode(last_, packets_, true);
            send_packets();
        }
    }

private:
    // How many times a source that stops sends its last packets with Stream_Terminated.
    static constexpr int terminating_packets = 3;

    // Returns: empty when every packet went out, otherwise the first reason why not.
    std::string send_packets()
    {
        // A failed packet does not hold back the other universes. packets_ must not outnumber to_,
        // so a frame may not need more universes than the strip given at set-up.
        std::string first_error;
        for (std::size_t u = 0; u < packets_.size(); ++u) {
            std::string error = socket_->send_to(to_[u], packets_[u].data(), packets_[u].size());
            if (first_error.empty())
                first_error = std::move(error);
        }
        return first_error;
    }

    sacn_encoder_t encoder_;
    std::vector<udp_address_t> to_; // by universe
    std::optional<udp_socket_t> socket_;
    std::vector<std::vector<std::uint8_t>> packets_;
    std::vector<kg_colour::rgb_t> last_; // the pixels of the last frame sent
};

} // namespace

std::array<std::uint8_t, 16> random_cid()
{
    std::random_device random;
    std::array<std::uint8_t, 16> cid{};
    for (std::uint8_t& byte : cid)
        byte = std::uint8_t(random());
    // Keeps the random low bits and sets the fixed high ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    cid[6] = std::uint8_t((cid[6] & 0x0F) | 0x40); // version 4
    cid[8] = std::uint8_t((cid[8] & 0x3F) | 0x80); // the RFC 4122 variant
    return cid;
}

sacn_encoder_t::sacn_encoder_t(unsigned first_universe, const std::array<std::uint8_t, 16>& cid)
    : first_universe_(first_universe), cid_(cid)
{
}

void sacn_encoder_t::encode(std::span<const kg_colour::rgb_t> pixels, std::vector<std::vector<std::uint8_t>>& packets,
                            bool terminated)
{
    static constexpr char identifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
    static constexpr char source_name[] = "keyglow";
    // An empty frame still makes one packet.
    const std::size_t universes = std::max<std::size_t>(1, sacn_universes(pixels.size()));
    packets.resize(universes);
    // Numbers of universes already in use survive the resize; new ones start from 0.
    sequences_.resize(universes, 0);
    for (std::size_t u = 0; u < universes; ++u) {
        const std::size_t first = u * sacn_pixels_per_universe;
        // The last universe takes what is left: for 400 pixels, u = 2 starts at pixel 340 and has
        // 60 pixels, 180 slots and a packet of 306 bytes.
        const std::size_t count = std::min(sacn_pixels_per_universe, pixels.size() - first);
        const std::size_t slots = 3 * count;
        std::vector<std::uint8_t>& p = packets[u];
        // Zeroes the whole packet, which also clears the last frame's bytes and supplies the NUL
        // padding after the source name.
        p.assign(sacn_header_size + slots, 0);
        // Root layer.
        put16(&p[0], 0x0010);
        put16(&p[2], 0x0000);
        std::memcpy(&p[4], identifier, sizeof identifier);
        // Each layer's length runs from its own length field to the packet's end. A full packet of
        // 636 bytes gives 620 here, so 0x726C; the layers at 38 and 115 give 0x7256 and 0x7209.
        put16(&p[16], 0x7000 | (p.size() - 16));
        put32(&p[18], 0x00000004);
        std::copy(cid_.begin(), cid_.end(), &p[22]);
        // Framing layer.
        put16(&p[38], 0x7000 | (p.size() - 38));
        put32(&p[40], 0x00000002);
        std::memcpy(&p[44], source_name, sizeof source_name);
        p[108] = 100;
        put16(&p[109], 0);
        // Incremented before use, so a universe's first packet carries 1; the byte wraps from 255
        // to 0.
        p[111] = ++sequences_[u];
        p[112] = terminated ? 0x40 : 0; // options: Stream_Terminated
        put16(&p[113], first_universe_ + u);
        // DMP layer.
        put16(&p[115], 0x7000 | (p.size() - 115));
        p[117] = 0x02;
        p[118] = 0xA1;
        put16(&p[119], 0x0000);
        put16(&p[121], 0x0001);
        put16(&p[123], slots + 1);
        p[125] = 0; // start code
        std::uint8_t* data = &p[sacn_header_size];
        for (std::size_t i = first; i < first + count; ++i) {
            *data++ = pixels[i].r;
            *data++ = pixels[i].g;
            *data++ = pixels[i].b;
        }
    }
}

namespace {

std::shared_ptr<const output_address_t> parse_sacn(std::string_view rest, std::string_view text, std::string_view label)
{
    auto address = std::make_shared<sacn_address_t>();
    // The universe is cut off first, so that the host parser sees just "HOST[:PORT]". Without a
    // slash the address keeps universe 1.
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        address->universe = target_number<unsigned>(rest.substr(slash + 1), 1, sacn_max_universe, label, "universe ");
        rest = rest.substr(0, slash);
    }
    const host_port_t host = parse_host_port(rest, sacn_default_port, text, label);
    address->host = host.host;
    address->port = host.port;
    return address;
}

std::unique_ptr<led_device_t> make_sacn(const output_target_t& target, const output_context_t& context)
{
    return std::make_unique<sacn_device_t>(target, context.leds);
}

} // namespace

const output_scheme_t sacn_scheme = {"sacn://", "sacn://HOST[:PORT][/UNIVERSE]",
                                     "E1.31 controller (port 5568,\nuniverse 1; HOST multicast)", true, parse_sacn,
                                     make_sacn};

} // namespace kg_leds

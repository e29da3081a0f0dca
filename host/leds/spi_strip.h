// LED strips driven from an SPI controller: the chip types, their colour orders and SPI rates,
// and the bytes a frame of pixels becomes on the wire.
//
// Two families of chips:
//  - One-wire chips (WS2812, SK6812, SK6812 RGBW) read a single data line (MOSI) on which the
//    width of each high pulse is a bit. Every data bit goes out as a fixed pattern of SPI bits,
//    most significant bit first, each SPI bit lasting 1/rate; the pattern's leading ones are
//    the pulse and its zeros the low time after it:
//      WS2812       3 SPI bits a bit, 0 = 100, 1 = 110, at 2.4 MHz: 0.42 us high then 0.83 us
//                   low for a 0, 0.83 then 0.42 for a 1 (the chip wants 0.40/0.85 and 0.80/0.45)
//      SK6812(-RGBW) 4 SPI bits a bit, 0 = 1000, 1 = 1100, at 3.2 MHz: 0.31/0.94 us and
//                   0.63/0.63 (the chip wants 0.30/0.90 and 0.60/0.60)
//    every width to within the chips' 150 ns. A rate is accepted when all four widths stay
//    within that tolerance (spi_rates). After the pixels comes the reset gap, the line held low
//    (zero bytes) long enough for the chips to latch the frame: 300 us for WS2812 (the later
//    parts need 280), 100 us for SK6812 (80). A frame must go out in one transfer: a pause in
//    the middle as long as the reset gap latches the half sent, and the rest starts the strip
//    again.
//  - Clocked chips (APA102, SK9822) take a bit on each rising edge of SCLK (SPI mode 0) at any
//    rate up to some MHz: a start frame of 32 zero bits; for each LED the byte 0b111 followed by
//    its 5-bit brightness, then its three colours; for SK9822 a frame of 32 zero bits that
//    latches the colours; then the end frame, zero bits enough to clock the data through the
//    whole strip (each LED delays it by half a clock: one byte for every 16 LEDs). The
//    brightness field is kept full (31): the output's brightness and gamma are in the colour
//    values, and on APA102 a lower field adds a slow PWM that flickers. Pauses do not matter,
//    so a frame may go out in several transfers.
// Colours go in the strip's colour order, by default the chip's own: G, R, B for WS2812 and
// SK6812, G, R, B, W for SK6812 RGBW, and B, G, R on the wire for APA102 and SK9822. An RGBW
// strip lights its white LED with the part of the colour common to R, G and B: W = min(R, G, B),
// taken off each of them.
//
// Pure functions and values, [any thread]; encode_spi_frame allocates only when out must grow.
#pragma once

#include "host/colour/palette.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kg_leds {

enum class strip_type_t { ws2812, sk6812, sk6812_rgbw, apa102, sk9822 };

// Returns: the type that name ("ws2812", "sk6812", "sk6812-rgbw", "apa102", "sk9822") names,
// or none.
std::optional<strip_type_t> strip_type_named(std::string_view name);
// Returns: the type's name, as strip_type_named takes it.
const char* strip_type_name(strip_type_t type) noexcept;
// Returns: "ws2812, sk6812, sk6812-rgbw, apa102 or sk9822", for messages.
std::string strip_type_names();

// Returns: whether the chips take a clock line (APA102, SK9822): a frame may be split.
bool strip_clocked(strip_type_t type) noexcept;
// Returns: the colours of one LED: 4 for SK6812 RGBW, otherwise 3.
unsigned strip_channels(strip_type_t type) noexcept;

// The order of the colours on the wire: channel[i] is the i-th colour sent, 0 = R, 1 = G,
// 2 = B, 3 = W; count of them are used.
struct colour_order_t {
    std::array<std::uint8_t, 4> channel{0, 1, 2, 3};
    unsigned count = 3;
    friend bool operator==(const colour_order_t&, const colour_order_t&) = default;
};

// Returns: the chip's own order (see the file's comment).
colour_order_t default_colour_order(strip_type_t type);
// Returns: the order that text gives, letters R, G, B (and W for an RGBW strip) each once, in
// either case ("GRB", "bgr", "GRBW"). Throws std::invalid_argument, naming label, for
// anything else, or a count of letters that is not the strip's.
colour_order_t parse_colour_order(std::string_view text, strip_type_t type, std::string_view label);
// Returns: the order as letters, "GRB".
std::string colour_order_name(const colour_order_t& order);

// The SPI rates, in Hz, that a strip takes, and the one it gets when none is asked for.
struct spi_rates_t {
    unsigned min_hz, default_hz, max_hz;
};
// Returns: for one-wire chips the rates at which every pulse width of the patterns is within
// the chip's tolerance; for clocked chips 100 kHz to 12 MHz, 4 MHz by default.
spi_rates_t spi_rates(strip_type_t type) noexcept;

// One strip's encoding: its chip, colour order and SPI rate. Contract: order.count is
// strip_channels(type) and hz is within spi_rates(type).
struct spi_strip_t {
    strip_type_t type = strip_type_t::ws2812;
    colour_order_t order;
    unsigned hz = 0;
};

// Returns: the bytes of a frame of leds LEDs (encode_spi_frame's size).
std::size_t spi_frame_bytes(const spi_strip_t& strip, std::size_t leds) noexcept;

// Effects: out becomes the frame of pixels, reset gap or start and end frames included.
void encode_spi_frame(const spi_strip_t& strip, std::span<const kg_colour::rgb_t> pixels,
                      std::vector<std::uint8_t>& out);

} // namespace kg_leds

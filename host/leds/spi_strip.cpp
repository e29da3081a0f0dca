/*
 * Turns pixels into the bytes an SPI controller must send to an LED strip, and answers questions
 * about each chip type. One constant table holds a type's name, colour order and, for one-wire
 * chips, timings; a null timing pointer there is what selects the clocked path. A caller picks a
 * type and an order, takes a rate within spi_rates, then encodes. spi_frame_bytes and the two
 * encoders must agree on the layout, because the encoders write through a bare pointer into a
 * buffer of exactly that size. No state is kept between frames.
 */
#include "host/leds/spi_strip.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kg_leds {
namespace {

// A one-wire chip's data sheet: the high and low times of a 0 and of a 1, the tolerance of
// each, and the low time that latches a frame (with a margin); and the SPI patterns of its
// bits, bits SPI bits long, and the rate at which they are nearest those times.
struct one_wire_t {
    unsigned t0h_ns, t0l_ns, t1h_ns, t1l_ns, tolerance_ns, reset_ns;
    unsigned bits;
    // Right-aligned: the lowest bits bits are sent, and their ones come first so that the pulse
    // opens the bit.
    std::uint8_t zero, one;
    unsigned default_hz;
};

constexpr one_wire_t ws2812_wire{400, 850, 800, 450, 150, 300'000, 3, 0b100, 0b110, 2'400'000};
constexpr one_wire_t sk6812_wire{300, 900, 600, 600, 150, 100'000, 4, 0b1000, 0b1100, 3'200'000};

struct type_row_t {
    strip_type_t type;
    const char* name;
    const one_wire_t* wire; // none: clocked
    colour_order_t order;
};

// Each type needs a row here, since row_of answers a type without one with the first row. The
// number after each order tells how many of its four entries are sent.
constexpr type_row_t types[] = {
    {strip_type_t::ws2812, "ws2812", &ws2812_wire, {{1, 0, 2, 3}, 3}},
    {strip_type_t::sk6812, "sk6812", &sk6812_wire, {{1, 0, 2, 3}, 3}},
    {strip_type_t::sk6812_rgbw, "sk6812-rgbw", &sk6812_wire, {{1, 0, 2, 3}, 4}},
    {strip_type_t::apa102, "apa102", nullptr, {{2, 1, 0, 3}, 3}},
    {strip_type_t::sk9822, "sk9822", nullptr, {{2, 1, 0, 3}, 3}},
};

const type_row_t& row_of(strip_type_t type) noexcept
{
    for (const type_row_t& row : types)
        if (row.type == type)
            return row;
    return types[0];
}

constexpr spi_rates_t clocked_rates{100'000, 4'000'000, 12'000'000};
constexpr unsigned apa102_full_brightness = 31;
constexpr char channel_letters[] = "RGBW";

// The rates at which a pulse of k SPI bits lasts t_ns, within tolerance_ns.
void narrow(std::uint64_t k, std::uint64_t t_ns, std::uint64_t tolerance_ns, std::uint64_t& min_hz,
            std::uint64_t& max_hz) noexcept
{
    const std::uint64_t ns_per_s = 1'000'000'000;
    // t_ns must exceed tolerance_ns, or the unsigned difference wraps or becomes a zero divisor.
    // The smallest time in the tables, 300, leaves 150.
    const std::uint64_t longest = t_ns + tolerance_ns, shortest = t_ns - tolerance_ns;
    // The minimum rounds up and the maximum down, so both ends are themselves within tolerance.
    // One SPI bit for 400 ns, give or take 150, allows 1818182 to 4000000 Hz.
    min_hz = std::max(min_hz, (k * ns_per_s + longest - 1) / longest);
    max_hz = std::min(max_hz, k * ns_per_s / shortest);
}

unsigned ones(std::uint8_t pattern, unsigned bits) noexcept
{
    unsigned n = 0;
    for (unsigned i = 0; i < bits; ++i)
        n += (pattern >> i) & 1;
    return n;
}

std::size_t reset_bytes(const one_wire_t& wire, unsigned hz) noexcept
{
    // Rounded up, so the gap is never shorter than reset_ns. WS2812 at 2.4 MHz needs 300000 *
    // 2400000 / 8000000000 = 90 bytes; the product is far beyond 32 bits, hence the widening
    // before it.
    const std::uint64_t bits_per_byte_ns = 8ull * 1'000'000'000;
    return std::size_t((std::uint64_t(wire.reset_ns) * hz + bits_per_byte_ns - 1) / bits_per_byte_ns);
}

// One byte for each started group of 16 LEDs: 16 give 1, 17 give 2.
std::size_t end_frame_bytes(std::size_t leds) noexcept { return (leds + 15) / 16; }

// Effects: the colour values of p in order, white taken out for a fourth channel.
std::array<std::uint8_t, 4> wire_channels(kg_colour::rgb_t p, const colour_order_t& order) noexcept
{
    std::array<std::uint8_t, 4> rgbw{p.r, p.g, p.b, 0};
    if (order.count == 4) {
        // The minimum cannot take a colour below 0: 200, 150, 50 becomes 150, 100, 0 with white
        // 50.
        const std::uint8_t w = std::min({p.r, p.g, p.b});
        rgbw = {std::uint8_t(p.r - w), std::uint8_t(p.g - w), std::uint8_t(p.b - w), w};
    }
    std::array<std::uint8_t, 4> out{};
    for (unsigned i = 0; i < order.count; ++i)
        out[i] = rgbw[order.channel[i]];
    return out;
}

void encode_one_wire(const one_wire_t& wire, const spi_strip_t& strip, std::span<const kg_colour::rgb_t> pixels,
                     std::uint8_t* out) noexcept
{
    for (const kg_colour::rgb_t& p : pixels) {
        const std::array<std::uint8_t, 4> values = wire_channels(p, strip.order);
        for (unsigned c = 0; c < strip.order.count; ++c) {
            // Eight data bits of bits SPI bits each: bits bytes, most significant first.
            std::uint32_t word = 0;
            // With 4 SPI bits a bit the eight patterns fill the 32-bit word exactly, so longer
            // patterns would need a wider one. For WS2812 the value 0x80 becomes 110 and then
            // seven times 100, sent as D2 49 24.
            for (int bit = 7; bit >= 0; --bit)
                word = (word << wire.bits) | ((values[c] >> bit) & 1 ? wire.one : wire.zero);
            for (int byte = int(wire.bits) - 1; byte >= 0; --byte)
                *out++ = std::uint8_t(word >> (8 * byte));
        }
    }
    // The reset gap: the zero bytes that follow, already in out.
}

void encode_clocked(const spi_strip_t& strip, std::span<const kg_colour::rgb_t> pixels, std::uint8_t* out) noexcept
{
    out += 4; // start frame: zeros
    for (const kg_colour::rgb_t& p : pixels) {
        const std::array<std::uint8_t, 4> values = wire_channels(p, strip.order);
        *out++ = std::uint8_t(0xE0 | apa102_full_brightness);
        *out++ = values[0];
        *out++ = values[1];
        *out++ = values[2];
    }
    // The SK9822 latch frame and the end frame: zeros, already in out.
}

} // namespace

std::optional<strip_type_t> strip_type_named(std::string_view name)
{
    for (const type_row_t& row : types)
        if (name == row.name)
            return row.type;
    return std::nullopt;
}

const char* strip_type_name(strip_type_t type) noexcept { return row_of(type).name; }

std::string strip_type_names()
{
    std::string names;
    for (std::size_t i = 0; i < std::size(types); ++i) {
        if (i > 0)
            names += i + 1 == std::size(types) ? " or " : ", ";
        names += types[i].name;
    }
    return names;
}

bool strip_clocked(strip_type_t type) noexcept { return row_of(type).wire == nullptr; }

unsigned strip_channels(strip_type_t type) noexcept { return row_of(type).order.count; }

colour_order_t default_colour_order(strip_type_t type) { return row_of(type).order; }

colour_order_t parse_colour_order(std::string_view text, strip_type_t type, std::string_view label)
{
    const unsigned count = strip_channels(type);
    const std::string wanted = count == 4 ? "R, G, B and W" : "R, G and B";
    const auto refuse = [&] {
        throw std::invalid_argument(std::string(label) + " takes the letters " + wanted + " each once for " +
                                    strip_type_name(type) + " (its own order is " +
                                    colour_order_name(default_colour_order(type)) + "), not '" + std::string(text) +
                                    "'");
    };
    // Three checks together force a permutation: the length is count, each letter is among the
    // first count of channel_letters (so W is refused on a three-colour strip), and none repeats.
    if (text.size() != count)
        refuse();
    // With three colours channel[3] keeps its default 3, as in the table's rows, so a parsed "GRB"
    // compares equal to the WS2812 default.
    colour_order_t order;
    order.count = count;
    bool seen[4] = {};
    for (unsigned i = 0; i < count; ++i) {
        // toupper is undefined for negative values, which a plain char can have.
        const char letter = char(std::toupper(static_cast<unsigned char>(text[i])));
        const char* at = std::find(channel_letters, channel_letters + count, letter);
        if (at == channel_letters + count || seen[at - channel_letters])
            refuse();
        seen[at - channel_letters] = true;
        order.channel[i] = std::uint8_t(at - channel_letters);
    }
    return order;
}

std::string colour_order_name(const colour_order_t& order)
{
    std::string name;
    for (unsigned i = 0; i < order.count; ++i)
        name += channel_letters[order.channel[i]];
    return name;
}

spi_rates_t spi_rates(strip_type_t type) noexcept
{
    const one_wire_t* wire = row_of(type).wire;
    if (!wire)
        return clocked_rates;
    // Starts from every rate and lets each of the four widths narrow the range. For WS2812 the low
    // time of a 0 (2 bits, 850 ns) sets the top, 2857142 Hz, and the high time of a 1 (2 bits, 800
    // ns) the bottom, 2105264 Hz.
    std::uint64_t min_hz = 0, max_hz = ~std::uint64_t(0);
    const unsigned zero_high = ones(wire->zero, wire->bits), one_high = ones(wire->one, wire->bits);
    narrow(zero_high, wire->t0h_ns, wire->tolerance_ns, min_hz, max_hz);
    narrow(wire->bits - zero_high, wire->t0l_ns, wire->tolerance_ns, min_hz, max_hz);
    narrow(one_high, wire->t1h_ns, wire->tolerance_ns, min_hz, max_hz);
    narrow(wire->bits - one_high, wire->t1l_ns, wire->tolerance_ns, min_hz, max_hz);
    return {unsigned(min_hz), wire->default_hz, unsigned(max_hz)};
}

std::size_t spi_frame_bytes(const spi_strip_t& strip, std::size_t leds) noexcept
{
    // Sixty WS2812 LEDs at 2.4 MHz take 60 * 3 * 3 + 90 = 630 bytes. Sixty on an APA102 strip take
    // 4 + 240 + 4 = 248, whatever the rate.
    if (const one_wire_t* wire = row_of(strip.type).wire)
        return leds * strip.order.count * wire->bits + reset_bytes(*wire, strip.hz);
    const std::size_t latch = strip.type == strip_type_t::sk9822 ? 4 : 0;
    return 4 + 4 * leds + latch + end_frame_bytes(leds);
}

void encode_spi_frame(const spi_strip_t& strip, std::span<const kg_colour::rgb_t> pixels,
                      std::vector<std::uint8_t>& out)
{
    // Zeroes every byte, also in a reused buffer: the encoders skip the start frame, latch, end
    // frame and reset gap and rely on finding zeros there.
    out.assign(spi_frame_bytes(strip, pixels.size()), 0);
    if (const one_wire_t* wire = row_of(strip.type).wire)
        encode_one_wire(*wire, strip, pixels, out.data());
    else
        encode_clocked(strip, pixels, out.data());
}

} // namespace kg_leds

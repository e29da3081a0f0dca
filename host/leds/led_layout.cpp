/*
 * Works out once which run of keys each LED shows, then draws a frame by looking up those runs.
 * The constructor checks the strip's length before it sizes the vector, and drawing only reads the
 * finished map.
 */
#include "host/leds/led_layout.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kg_leds {
namespace {

// Leeway for positions that fall on a key's edge but for rounding (0.1 LEDs a key, and so on).
constexpr double edge = 1e-9;

} // namespace

led_map_t::led_map_t(const led_layout_t& layout, std::size_t keys) : keys_(keys)
{
    const double per_key = layout.leds_per_key;
    // Written as a negated test so that NaN, which fails every comparison, is refused as well.
    if (!(per_key > 0) || !std::isfinite(per_key))
        throw std::invalid_argument("the LEDs a key takes must be more than 0");
    const double default_leds = double(layout.offset) + std::ceil(double(keys) * per_key - edge);
    const double count = layout.leds != 0 ? double(layout.leds) : default_leds;
    if (count < 1 || count > double(max_leds))
        throw std::invalid_argument("the strip would have " + std::to_string(std::llround(count)) +
                                    " LEDs; at most " + std::to_string(max_leds) + " are allowed");
    leds_.resize(std::size_t(count));
    for (std::size_t i = 0; i < leds_.size(); ++i) {
        const std::size_t j = layout.reverse ? leds_.size() - 1 - i : i;
        // An LED skipped here or below keeps count 0, which render_strip draws black.
        if (j < layout.offset)
            continue;
        const double position = double(j - layout.offset);
        const double first = std::floor(position / per_key + edge);
        if (first >= double(keys))
            continue;
        double end = first + 1;
        // Below one LED a key, the run reaches to where the next LED begins: at 0.5, position 1
        // gives first 2 and end 4, so the LED shows keys 3 and 4.
        if (per_key < 1)
            end = std::min(double(keys), std::ceil((position + 1) / per_key - edge));
        leds_[i] = {std::uint32_t(first) + 1, std::uint32_t(end - first)};
    }
}

void render_strip(const led_map_t& map, std::span<const kg_colour::rgb_t> key_colours, std::span<kg_colour::rgb_t> pixels) noexcept
{
    constexpr kg_colour::rgb_t black{};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const led_keys_t keys = map.keys_of(i);
        kg_colour::rgb_t colour = black;
        for (std::uint32_t k = keys.first; k < keys.first + keys.count; ++k) {
            // Keys count from 1 and colours from 0, hence k - 1.
            if (key_colours[k - 1] != black) {
                colour = key_colours[k - 1];
                break;
            }
        }
        pixels[i] = colour;
    }
}

} // namespace kg_leds

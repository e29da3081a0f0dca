// Where the keys show on an LED strip.
//
// A kg_leds::led_layout_t says how a strip lies along the keys: its LED count, the LEDs a key
// takes (a real number: a 144-per-metre strip along a piano's 88 keys takes about 2), the
// index of the LED where key 1 begins, and whether the strip runs from the top key down. LED i
// shows key floor((i - offset) / leds_per_key) + 1 (counting i from the other end when
// reversed); LEDs before key 1 or past the last key stay off, and with leds_per_key at 1 or
// more every key owns at least one LED. With fewer LEDs than keys, an LED spans several keys
// and shows the first of them that is lit. The default LED count is offset +
// ceil(keys * leds_per_key): exactly the LEDs up to the last key's.
//
// led_layout_t is plain data (a set-up file may fill it as the command line does); led_map_t
// is its map for one key count, built once, and render_strip draws through it. Pure, [any
// thread].
#pragma once

#include "host/colour/palette.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kg_leds {

// The most LEDs a strip may have.
inline constexpr std::size_t max_leds = std::size_t(1) << 20;

struct led_layout_t {
    unsigned leds = 0;         // the strip's LED count; 0: the default (see the file's comment)
    double leds_per_key = 1;   // more than 0
    unsigned offset = 0;       // the LED where key 1 begins
    bool reverse = false;      // LED 0 is at the top key's end
    friend bool operator==(const led_layout_t&, const led_layout_t&) = default;
};

// The keys that one LED shows: keys first to first + count - 1 (1-based); count 0: none.
struct led_keys_t {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const led_keys_t&, const led_keys_t&) = default;
};

class led_map_t {
public:
    // Effects: the map of layout for keys keys. Throws std::invalid_argument when the strip
    // would have no LED or more than max_leds, or leds_per_key is not more than 0.
    led_map_t(const led_layout_t& layout, std::size_t keys);

    std::size_t leds() const noexcept { return leds_.size(); }
    std::size_t keys() const noexcept { return keys_; }
    // Returns: the keys that LED i shows. Precondition: i < leds().
    led_keys_t keys_of(std::size_t i) const noexcept { return leds_[i]; }

private:
    std::vector<led_keys_t> leds_;
    std::size_t keys_;
};

// Effects: pixels[i] becomes the colour of the first key of LED i whose colour in key_colours
// (one a key, key 1 first) is not black; black when there is none. Preconditions:
// key_colours.size() == map.keys(), pixels.size() == map.leds().
void render_strip(const led_map_t& map, std::span<const kg_colour::rgb_t> key_colours, std::span<kg_colour::rgb_t> pixels) noexcept;

} // namespace kg_leds
